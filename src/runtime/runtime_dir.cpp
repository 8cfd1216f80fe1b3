#include "runtime/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qz3::runtime {
namespace {

constexpr const char* kFolderName = "qz3-panel";

// Makes `path` (its parent must exist) or accepts it as it is, when it is a real folder owned
// by this user that nobody else may enter.
bool PrivateFolder(const std::string& path, std::string* error) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    *error = "cannot look at " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    *error = path + " is not a folder of this user";
    return false;
  }
  if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) {
    *error = "cannot make " + path + " private: " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

std::string RuntimeDir(std::string* error) {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg == '/') {
    const std::string path = std::string(xdg) + "/" + kFolderName;
    std::string xdg_error;
    if (PrivateFolder(path, &xdg_error)) return path;
    // Not this user's runtime folder (one inherited through su, sudo or setpriv): the private
    // folder under the temporary directory serves, as where none is set.
  }
  const char* tmp = std::getenv("TMPDIR");
  const std::string base = tmp && *tmp == '/' ? tmp : "/tmp";
  const std::string path = base + "/" + kFolderName + "-" + std::to_string(geteuid());
  if (PrivateFolder(path, error)) return path;
  // Another user took the name first. Nobody else can write in the home folder, so the
  // program is not kept from running by it.
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return {};
  const std::string cache = std::string(home) + "/.cache";
  const std::string fallback = cache + "/" + kFolderName + "-run";
  std::string fallback_error;
  if (mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) return {};
  if (!PrivateFolder(fallback, &fallback_error)) {
    *error += "; " + fallback_error;
    return {};
  }
  return fallback;
}

}  // namespace qz3::runtime
