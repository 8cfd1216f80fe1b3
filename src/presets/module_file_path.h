// Where the panel keeps its own files (para.bin, OrbelPanel.ini).
//
// Beside the program when the program's folder is writable (a portable install or a build
// tree); otherwise $XDG_CONFIG_HOME/qz3-panel/ ($HOME/.config/qz3-panel/ when that is unset).
// QZ3_PANEL_HOME, when set and not empty, overrides both.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qz3::presets {

// What the choice depends on, gathered by PanelFolderInputs() or given by a test.
struct PanelFolderInputs {
  std::optional<std::string> panel_home;       // QZ3_PANEL_HOME
  std::optional<std::string> xdg_config_home;  // XDG_CONFIG_HOME
  std::optional<std::string> home;             // HOME, or the password database's home
  std::filesystem::path program_folder;        // the folder of the running program
  bool program_folder_writable = false;
};

std::filesystem::path ResolvePanelFolder(const PanelFolderInputs& inputs);
PanelFolderInputs CurrentPanelFolderInputs();

// The panel's folder for this process. It may not exist yet: writing creates it.
std::filesystem::path PanelFolder();
// `file_name` in that folder.
std::filesystem::path ModuleFilePath(std::string_view file_name);

}  // namespace qz3::presets
