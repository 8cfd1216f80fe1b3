/*
 * Wake adds to an eventfd counter, and WaitForInput drains it with one read.
 */
#include "link/wake_poll.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace qz3::link {

int WaitForInput(int fd, int wake_fd, int timeout_ms) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  for (;;) {
    const int r = poll(fds, 2, timeout_ms);
    // After a signal, poll starts again with the full timeout.
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) return 0;
    break;
  }
  // A wake-up wins over pending input on fd, and that input stays for the next call.
  if (fds[1].revents & POLLIN) {
    uint64_t value = 0;
    [[maybe_unused]] const ssize_t ignored = read(wake_fd, &value, sizeof value);
    return 0;
  }
  return fds[0].revents;
}

void Wake(int wake_fd) {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = write(wake_fd, &one, sizeof one);
}

}  // namespace qz3::link
