/*
 * Turns the three quit signals into a Qt signal delivered on the event loop, through a socket
 * pair. The constructor publishes the write end in a global atomic, watches the read end with a
 * notifier, and installs the handler. The handler only writes the signal number as one byte.
 * OnReadable drains those bytes and emits received for each one.
 */
#include "ui/quit_signals.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>

namespace qz3::ui {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
std::atomic<int> g_write_fd{-1};

void OnSignal(int number) {
  // Only what is safe in a handler: one write on a non-blocking socket.
  const int saved = errno;
  const int fd = g_write_fd.load();
  if (fd >= 0) {
    const auto byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds_) != 0) {
    fds_[0] = fds_[1] = -1;
    return;
  }
  g_write_fd = fds_[1];
  notifier_ = new QSocketNotifier(fds_[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::OnReadable);
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int s : kSignals) sigaction(s, &action, nullptr);
}

QuitSignals::~QuitSignals() {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (const int s : kSignals) sigaction(s, &action, nullptr);
  // This is cleared after the default handling is restored, so the handler stops writing before
  // the descriptors close.
  g_write_fd = -1;
  delete notifier_;
  for (const int fd : fds_) {
    if (fd >= 0) ::close(fd);
  }
}

void QuitSignals::OnReadable() {
  unsigned char byte = 0;
  while (::read(fds_[0], &byte, 1) == 1) emit received(byte);
}

}  // namespace qz3::ui
