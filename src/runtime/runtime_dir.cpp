#include "runtime/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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

}  // namespace

Result<std::string> RuntimeDir() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg == '/') {
    const std::string path = std::string(xdg) + "/" + kFolderName;
    if (!PrivateFolder(path)) return path;
    // Not this user's runtime folder (one inherited through su, sudo or setpriv): the private
    // folder under the temporary directory serves, as where none is set.
  }
  const char* tmp = std::getenv("TMPDIR");
  const std::string base = tmp && *tmp == '/' ? tmp : "/tmp";
  const std::string path = base + "/" + kFolderName + "-" + std::to_string(geteuid());
  Error error = PrivateFolder(path);
  if (!error) return path;
  // Another user took the name first. Nobody else can write in the home folder, so the
  // program is not kept from running by it.
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return error;
  const std::string cache = std::string(home) + "/.cache";
  const std::string fallback = cache + "/" + kFolderName + "-run";
  if (mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) return error;
  if (Error fallback_error = PrivateFolder(fallback)) {
    // Both reasons count.
    return Error(ErrorKind::kSystem, fallback_error.number,
                 text::ErrorText(error) + "; " + fallback_error.context);
  }
  return fallback;
}

}  // namespace qz3::runtime
