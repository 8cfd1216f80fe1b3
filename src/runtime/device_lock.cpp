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

std::optional<LockHolder> ParseHolder(const std::string& text) {
  std::istringstream in(text);
  LockHolder holder;
  if (!(in >> holder.program >> holder.pid) || holder.pid <= 0) return std::nullopt;
  return holder;
}

std::string Hex64(uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

int OpenLockFile(const std::string& name, std::string* error) {
  const Result<std::string> dir = RuntimeDir();
  if (!dir) {
    *error = text::ErrorText(dir.error());
    return -1;
  }
  const std::string path = *dir + "/" + name;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) *error = "cannot open " + path + ": " + std::strerror(errno);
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

std::string InUseText(const std::optional<LockHolder>& holder) {
  if (!holder) return "in use by another program";
  return "in use by " + holder->program + " (pid " + std::to_string(holder->pid) + ")";
}

std::string LockNameFor(const std::string& device_uri) {
  if (!device_uri.starts_with(kVhidScheme)) return "usb-0416-1292.lock";
  // FNV-1a of the socket path: a fixed-length name whatever the path holds.
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : device_uri.substr(kVhidScheme.size())) {
    hash = (hash ^ static_cast<uint8_t>(c)) * 0x100000001b3ull;
  }
  return "vhid-" + Hex64(hash) + ".lock";
}

DeviceLock::Result DeviceLock::TryAcquire(const std::string& name, const std::string& program) {
  Result result;
  std::lock_guard guard(g_held_mutex);
  if (auto held = std::static_pointer_cast<File>(Held()[name].lock())) {
    result.lock.reset(new DeviceLock(std::move(held)));
    return result;
  }
  const int fd = OpenLockFile(name, &result.error);
  if (fd < 0) return result;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) {
      result.busy = true;
      result.holder = ParseHolder(ReadHolder(fd));
      result.error = InUseText(result.holder);
    } else {
      result.error = std::string("cannot lock the device: ") + std::strerror(error);
    }
    close(fd);
    return result;
  }
  const std::string me = (program.empty() ? std::string(program_invocation_short_name) : program) +
                         " " + std::to_string(getpid()) + "\n";
  // When this write fails the lock holds all the same; only its holder's name is missing.
  [[maybe_unused]] const bool named =
      ftruncate(fd, 0) == 0 && pwrite(fd, me.data(), me.size(), 0) == ssize_t(me.size());
  auto file = std::make_shared<File>(fd);
  Held()[name] = file;
  result.lock.reset(new DeviceLock(std::move(file)));
  return result;
}

}  // namespace qz3::runtime
