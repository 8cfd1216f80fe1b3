// Where para.bin and OrbelPanel.ini live.
#include "presets/module_file_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "../process_util.h"

namespace qz3::presets {
namespace {

TEST(ModuleFilePath, FolderChoice) {
  const std::string none = "\x01";  // marks an unset variable in the table below
  const std::string build = "/home/u/qz3/build/bin";
  const struct {
    std::string program;
    bool writable, portable;
    std::string panel_home, xdg, home;
    std::string expected;
  } cases[] = {
      // The override beats everything; an empty one counts as unset.
      {build, true, true, "/p", "/x", "/h", "/p"},
      {"/usr/bin", false, false, "/p", none, none, "/p"},
      {build, true, true, "", "/x", "/h", build},
      // A portable layout (marker or para.bin beside the program) that can be written.
      {build, true, true, none, "/x", "/h", build},
      {"/media/stick/qz3", true, true, none, none, "/h", "/media/stick/qz3"},
      // Writable but not portable, or portable but read-only: the user's folder.
      {build, true, false, none, "/x", "/h", "/x/qz3-panel"},
      {build, false, true, none, "/x", "/h", "/x/qz3-panel"},
      // A system folder never, even for root with a para.bin already lying there.
      {"/usr/bin", true, true, none, none, "/root", "/root/.config/qz3-panel"},
      {"/usr/local/bin", true, true, none, "/x", "/h", "/x/qz3-panel"},
      {"/opt/orbel", true, true, none, "/x", "/h", "/x/qz3-panel"},
      {"/", true, true, none, "/x", "/h", "/x/qz3-panel"},
      // XDG_CONFIG_HOME unset, empty or relative; no home at all.
      {"/usr/bin", false, false, none, none, "/h", "/h/.config/qz3-panel"},
      {"/usr/bin", false, false, none, "", "/h", "/h/.config/qz3-panel"},
      {"/usr/bin", false, false, none, "rel", "/h", "/h/.config/qz3-panel"},
      {"/usr/bin", false, false, none, none, none, ".config/qz3-panel"},
  };
  for (const auto& c : cases) {
    PanelFolderInputs in;
    auto set = [&](std::optional<std::string>& v, const std::string& s) {
      if (s != none) v = s;
    };
    set(in.panel_home, c.panel_home);
    set(in.xdg_config_home, c.xdg);
    set(in.home, c.home);
    in.program_folder = c.program;
    in.program_folder_writable = c.writable;
    in.program_folder_portable = c.portable;
    EXPECT_EQ(ResolvePanelFolder(in), std::filesystem::path(c.expected))
        << c.program << " writable " << c.writable << " portable " << c.portable << " home "
        << c.panel_home << " xdg " << c.xdg << " " << c.home;
  }
}

TEST(ModuleFilePath, PortableFolderIsMarkedByItsFiles) {
  const struct {
    const char* file;  // created in the folder; nullptr for none
    bool portable;
  } cases[] = {
      {nullptr, false},          {"qz3-panel.portable", true}, {"para.bin", true},
      {"OrbelPanel.ini", false}, {"qz3-panel", false},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    if (c.file) std::ofstream(dir.path() / c.file) << "";
    EXPECT_EQ(IsPortableFolder(dir.path()), c.portable) << (c.file ? c.file : "(empty)");
  }
}

TEST(ModuleFilePath, EnvironmentOverrideNamesTheFile) {
  const char* saved = std::getenv("QZ3_PANEL_HOME");
  const std::string old = saved ? saved : "";
  setenv("QZ3_PANEL_HOME", "/tmp/qz3-home-test", 1);
  EXPECT_EQ(ModuleFilePath("para.bin"), std::filesystem::path("/tmp/qz3-home-test/para.bin"));
  EXPECT_EQ(ModuleFilePath("OrbelPanel.ini"),
            std::filesystem::path("/tmp/qz3-home-test/OrbelPanel.ini"));
  // Without the override a test binary in the build tree, which carries the portable marker,
  // keeps its files beside it.
  unsetenv("QZ3_PANEL_HOME");
  const auto in = CurrentPanelFolderInputs();
  EXPECT_TRUE(in.program_folder_portable) << in.program_folder;
  if (in.program_folder_writable) {
    EXPECT_EQ(ModuleFilePath("para.bin"), in.program_folder / "para.bin");
  }
  if (saved) setenv("QZ3_PANEL_HOME", old.c_str(), 1);
}

}  // namespace
}  // namespace qz3::presets
