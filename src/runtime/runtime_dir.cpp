#include "runtime/runtime_dir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "text/error_text.h"

namespace qz3::runtime {
namespace {

constexpr const char* kFolderName = "qz3-panel";

// Makes `path` (its parent must exist) or accepts it as it is, when it is a real folder owned
// by this user that nobody else may enter.
Error PrivateFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return Error(ErrorKind::kSystem, errno, "cannot create " + path);
  }
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    return Error(ErrorKind::kSystem, errno, "cannot look at " + path);
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    return Error(ErrorKind::kSystem, 0, path + " is not a folder of this user");
  }
  if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) {
    return Error(ErrorKind::kSystem, errno, "cannot make " + path + " private");
  }
  return {};
}

// The home folder of this user as the password database has it.
std::string HomeOfUser() {
  std::vector<char> buffer(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir || *found->pw_dir != '/') {
    return {};
  }
  return found->pw_dir;
}

}  // namespace

Result<std::string> RuntimeDirUnder(const std::string& temp, const std::string& home) {
  const std::string path = temp + "/" + kFolderName + "-" + std::to_string(geteuid());
  Error error = PrivateFolder(path);
  if (!error) return path;
  // Another user took the name first. Nobody else can write in the home folder, so the
  // program is not kept from running by it.
  if (home.empty()) return error;
  const std::string cache = home + "/.cache";
  const std::string fallback = cache + "/" + kFolderName + "-run";
  if (mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) return error;
  if (Error fallback_error = PrivateFolder(fallback)) {
    // Both reasons count.
    return Error(ErrorKind::kSystem, fallback_error.number,
                 text::ErrorText(error) + "; " + fallback_error.context);
  }
  return fallback;
}

Result<std::string> RuntimeDir() {
  const char* moved = std::getenv(kRuntimeDirVariable);
  return RuntimeDirUnder(moved && *moved == '/' ? moved : "/tmp", HomeOfUser());
}

}  // namespace qz3::runtime
