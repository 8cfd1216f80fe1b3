#include "runtime/device_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>

#include "runtime/runtime_dir.h"
#include "text/error_text.h"

namespace qz3::runtime {
namespace {

constexpr std::string_view kVhidScheme = "vhid:";

std::string ReadHolder(int fd) {
  char text[256];
  const ssize_t n = pread(fd, text, sizeof text - 1, 0);
  return n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
}

}  // namespace

Error InUseBy(const std::string& text) {
  std::istringstream in(text);
  std::string program;
  long pid = 0;
  if (!(in >> program >> pid) || pid <= 0 || pid > INT32_MAX) return Error(ErrorKind::kOpenInUse);
  return Error(ErrorKind::kOpenInUse, static_cast<int>(pid), program);
}

namespace {

std::string Hex64(uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

Result<int> OpenLockFile(const std::string& name) {
  const Result<std::string> dir = RuntimeDir();
  if (!dir) return Error(ErrorKind::kOpenLockFailed, 0, text::ErrorText(dir.error()));
  const std::string path = *dir + "/" + name;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return Error(ErrorKind::kOpenLockFailed, errno,
                 "cannot open " + path + ": " + std::strerror(errno));
  }
  return fd;
}

}  // namespace

// One open, locked file; the lock ends when the last DeviceLock sharing it goes.
class DeviceLock::File {
 public:
  explicit File(int fd) : fd_(fd) {}
  ~File() {
    // The holder's name goes first, so that nobody reads it after the lock has gone.
    [[maybe_unused]] const int ignored = ftruncate(fd_, 0);
    close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

 private:
  int fd_;
};

namespace {

std::mutex g_held_mutex;
std::map<std::string, std::weak_ptr<void>>& Held() {
  static std::map<std::string, std::weak_ptr<void>> held;
  return held;
}

}  // namespace

std::string LockNameFor(const std::string& device_uri) {
  if (!device_uri.starts_with(kVhidScheme)) return "usb-0416-1292.lock";
  // FNV-1a of the socket path: a fixed-length name whatever the path holds.
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : device_uri.substr(kVhidScheme.size())) {
    hash = (hash ^ static_cast<uint8_t>(c)) * 0x100000001b3ull;
  }
  return "vhid-" + Hex64(hash) + ".lock";
}

Result<std::unique_ptr<DeviceLock>> DeviceLock::TryAcquire(const std::string& name,
                                                           const std::string& program) {
  std::lock_guard guard(g_held_mutex);
  if (auto held = std::static_pointer_cast<File>(Held()[name].lock())) {
    return std::unique_ptr<DeviceLock>(new DeviceLock(std::move(held)));
  }
  const Result<int> opened = OpenLockFile(name);
  if (!opened) return opened.error();
  const int fd = *opened;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    Error why = error == EWOULDBLOCK
                    ? InUseBy(ReadHolder(fd))
                    : Error(ErrorKind::kOpenLockFailed, error,
                            std::string("cannot lock the device: ") + std::strerror(error));
    close(fd);
    return why;
  }
  const std::string me = (program.empty() ? std::string(program_invocation_short_name) : program) +
                         " " + std::to_string(getpid()) + "\n";
  // When this write fails the lock holds all the same; only its holder's name is missing.
  [[maybe_unused]] const bool named =
      ftruncate(fd, 0) == 0 && pwrite(fd, me.data(), me.size(), 0) == ssize_t(me.size());
  auto file = std::make_shared<File>(fd);
  Held()[name] = file;
  return std::unique_ptr<DeviceLock>(new DeviceLock(std::move(file)));
}

}  // namespace qz3::runtime
