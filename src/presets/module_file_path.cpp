/*
 * Chooses the folder for the panel's files. CurrentPanelFolderInputs gathers the environment, the
 * password database's home and the running program's folder; ResolvePanelFolder decides from those
 * facts alone, so tests can feed it any case. PanelFolder and ModuleFilePath gather again on every
 * call and cache nothing.
 */
#include "presets/module_file_path.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <iterator>
#include <string_view>
#include <system_error>
#include <vector>

namespace qz3::presets {
namespace {

std::optional<std::string> Env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::filesystem::path ProgramFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // An unreadable link gives an empty path, and an empty program folder is never writable,
  // portable or chosen.
  if (ec) return {};
  return exe.parent_path();
}

}  // namespace

bool IsSystemFolder(const std::filesystem::path& folder) {
  const std::filesystem::path normal = folder.lexically_normal();
  // An empty, relative or bare-root path counts as a system folder, so it is never used as a
  // portable folder.
  if (normal.empty() || !normal.is_absolute() || normal == normal.root_path()) return true;
  static constexpr std::string_view kSystem[] = {"/usr",   "/bin",    "/sbin", "/lib", "/lib32",
                                                 "/lib64", "/libx32", "/opt",  "/etc", "/var",
                                                 "/boot",  "/snap",   "/proc", "/sys", "/dev"};
  // Only the first component below the root is compared, e.g. "/usr/local/bin" gives "/usr" and is
  // refused, while "/home/u/app" gives "/home" and is accepted.
  const std::string top = (normal.root_path() / *std::next(normal.begin())).string();
  for (const std::string_view s : kSystem) {
    if (top == s) return true;
  }
  return false;
}

bool IsPortableFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  return std::filesystem::exists(folder / kPortableMarker, ec) ||
         std::filesystem::exists(folder / "para.bin", ec);
}

std::filesystem::path ResolvePanelFolder(const PanelFolderInputs& in) {
  if (in.panel_home && !in.panel_home->empty()) return *in.panel_home;
  // All four conditions must hold: a writable /opt/app holding the marker is still skipped.
  if (!in.program_folder.empty() && in.program_folder_portable && in.program_folder_writable &&
      !IsSystemFolder(in.program_folder)) {
    return in.program_folder;
  }
  // XDG base directories must be absolute; a relative value is to be ignored.
  if (in.xdg_config_home && !in.xdg_config_home->empty() &&
      std::filesystem::path(*in.xdg_config_home).is_absolute()) {
    return std::filesystem::path(*in.xdg_config_home) / "qz3-panel";
  }
  if (in.home && !in.home->empty()) {
    return std::filesystem::path(*in.home) / ".config" / "qz3-panel";
  }
  // No home at all: the working folder is the last place left.
  return std::filesystem::path(".config") / "qz3-panel";
}

PanelFolderInputs CurrentPanelFolderInputs() {
  PanelFolderInputs in;
  in.panel_home = Env("QZ3_PANEL_HOME");
  in.xdg_config_home = Env("XDG_CONFIG_HOME");
  in.home = Env("HOME");
  // An unset or empty HOME falls back to the password entry of the real user id.
  if (!in.home || in.home->empty()) {
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* found = nullptr;
    // If the buffer is too small or no entry exists, home stays unset or empty, and resolving ends
    // at the relative ".config" fallback.
    if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir) {
      in.home = std::string(found->pw_dir);
    }
  }
  in.program_folder = ProgramFolder();
  in.program_folder_writable =
      !in.program_folder.empty() && access(in.program_folder.c_str(), W_OK) == 0;
  in.program_folder_portable = !in.program_folder.empty() && IsPortableFolder(in.program_folder);
  return in;
}

std::filesystem::path PanelFolder() {
  return ResolvePanelFolder(CurrentPanelFolderInputs());
}

std::filesystem::path ModuleFilePath(std::string_view file_name) {
  return PanelFolder() / std::filesystem::path(file_name);
}

}  // namespace qz3::presets
