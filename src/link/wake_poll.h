// Waiting for input on a descriptor that another thread can cut short: the readers of the bus
// socket and of a hidraw node sleep here until a report comes or stopping signals an eventfd.
#pragma once

namespace qz3::link {

// Waits up to timeout_ms (-1: without limit) until `fd` has something to say or `wake_fd` (an
// eventfd) is signalled. Returns 0 on time-out or wake-up (the wake-up is consumed), -1 when
// poll() fails, otherwise the poll events of `fd` (POLLIN, POLLHUP, ...).
int WaitForInput(int fd, int wake_fd, int timeout_ms);

// Wakes a WaitForInput on `wake_fd`, from any thread. A wake-up that comes before the wait is
// kept for it.
void Wake(int wake_fd);

}  // namespace qz3::link
