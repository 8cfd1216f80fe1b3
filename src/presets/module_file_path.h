// Where the panel keeps its own files (para.bin, OrbelPanel.ini).
//
// Beside the program only in a portable layout: the program's folder already holds para.bin or
// the marker file qz3-panel.portable (a build tree gets one), is writable, and is no system
// folder (/usr, /opt, /etc, ...), so that a program run from /usr/bin, even by root, never writes
// there. Otherwise $XDG_CONFIG_HOME/qz3-panel/ ($HOME/.config/qz3-panel/ when that is unset).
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
  bool program_folder_portable = false;  // it holds para.bin or the portable marker
};

// The marker file that makes the program's folder the panel's folder.
inline constexpr const char* kPortableMarker = "qz3-panel.portable";

// True for the folders of the operating system and its packages, where the panel never writes.
bool IsSystemFolder(const std::filesystem::path& folder);
// True when `folder` holds para.bin or the portable marker.
bool IsPortableFolder(const std::filesystem::path& folder);

std::filesystem::path ResolvePanelFolder(const PanelFolderInputs& inputs);
PanelFolderInputs CurrentPanelFolderInputs();

// The panel's folder for this process. It may not exist yet: writing creates it.
std::filesystem::path PanelFolder();
// `file_name` in that folder.
std::filesystem::path ModuleFilePath(std::string_view file_name);

}  // namespace qz3::presets
