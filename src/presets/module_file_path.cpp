#include "presets/module_file_path.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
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
  if (ec) return {};
  return exe.parent_path();
}

}  // namespace

std::filesystem::path ResolvePanelFolder(const PanelFolderInputs& in) {
  if (in.panel_home && !in.panel_home->empty()) return *in.panel_home;
  if (!in.program_folder.empty() && in.program_folder_writable) return in.program_folder;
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
  if (!in.home || in.home->empty()) {
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir) {
      in.home = std::string(found->pw_dir);
    }
  }
  in.program_folder = ProgramFolder();
  in.program_folder_writable =
      !in.program_folder.empty() && access(in.program_folder.c_str(), W_OK) == 0;
  return in;
}

std::filesystem::path PanelFolder() {
  return ResolvePanelFolder(CurrentPanelFolderInputs());
}

std::filesystem::path ModuleFilePath(std::string_view file_name) {
  return PanelFolder() / std::filesystem::path(file_name);
}

}  // namespace qz3::presets
