#include "runtime/device_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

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

// The same file at `path` and behind `fd`.
bool StillNamed(int fd, const std::string& path) {
  struct stat open_file {
  }, named{};
  return fstat(fd, &open_file) == 0 && lstat(path.c_str(), &named) == 0 &&
         open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

// The locks this process holds, by path. The entry of a lock that is going away stays until
// its file has been removed, so that a new take in this process waits for that instead of
// finding its own lock in the way.
std::mutex g_held_mutex;
std::map<std::string, std::weak_ptr<void>>& Held() {
  static std::map<std::string, std::weak_ptr<void>> held;
  return held;
}

}  // namespace

// One open, locked file; the lock ends when the last DeviceLock sharing it goes.
class DeviceLock::File {
 public:
  File(std::string path, int fd, int folder) : path_(std::move(path)), fd_(fd), folder_(folder) {}
  ~File() {
    std::lock_guard guard(g_held_mutex);
    // Removed while still locked: whoever opened the file before sees, once it has the lock,
    // that the path no longer names it and starts again, so no two takers ever hold two files
    // of one path.
    unlink(path_.c_str());
    close(fd_);
    if (folder_ >= 0) close(folder_);
    Held().erase(path_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

 private:
  std::string path_;
  int fd_;
  int folder_;
};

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
  const Result<std::string> dir = RuntimeDir();
  if (!dir) return Error(ErrorKind::kOpenLockFailed, 0, text::ErrorText(dir.error()));
  const std::string path = *dir + "/" + name;
  // Each round ends with the lock, with its holder, or starts again because the file went
  // away under it (its holder let go); a few rounds are plenty.
  for (int round = 0; round < 100; ++round) {
    std::unique_lock guard(g_held_mutex);
    if (const auto entry = Held().find(path); entry != Held().end()) {
      if (auto held = std::static_pointer_cast<File>(entry->second.lock())) {
        return std::unique_ptr<DeviceLock>(new DeviceLock(std::move(held)));
      }
      // Being let go on another thread of this process.
      guard.unlock();
      std::this_thread::yield();
      continue;
    }
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      return Error(ErrorKind::kOpenLockFailed, errno,
                   "cannot open " + path + ": " + std::strerror(errno));
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      if (error == EWOULDBLOCK && !StillNamed(fd, path)) {  // let go just now
        close(fd);
        continue;
      }
      Error why = error == EWOULDBLOCK
                      ? InUseBy(ReadHolder(fd))
                      : Error(ErrorKind::kOpenLockFailed, error,
                              std::string("cannot lock the device: ") + std::strerror(error));
      close(fd);
      return why;
    }
    if (!StillNamed(fd, path)) {  // the file of a holder that has let go since we opened it
      close(fd);
      continue;
    }
    const std::string me =
        (program.empty() ? std::string(program_invocation_short_name) : program) + " " +
        std::to_string(getpid()) + "\n";
    // When this write fails the lock holds all the same; only its holder's name is missing.
    [[maybe_unused]] const bool named =
        ftruncate(fd, 0) == 0 && pwrite(fd, me.data(), me.size(), 0) == ssize_t(me.size());
    // A shared lock on the folder keeps systemd-tmpfiles from cleaning it up while it is in
    // use; without one the device lock holds all the same.
    int folder = open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0 && flock(folder, LOCK_SH | LOCK_NB) != 0) {
      close(folder);
      folder = -1;
    }
    auto file = std::make_shared<File>(path, fd, folder);
    Held()[path] = file;
    return std::unique_ptr<DeviceLock>(new DeviceLock(std::move(file)));
  }
  return Error(ErrorKind::kOpenLockFailed, 0,
               "cannot lock the device: " + path + " keeps changing");
}

}  // namespace qz3::runtime
