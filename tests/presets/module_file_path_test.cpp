// Where para.bin and OrbelPanel.ini live.
#include "presets/module_file_path.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qz3::presets {
namespace {

TEST(ModuleFilePath, FolderChoice) {
  const std::string none = "\x01";  // marks an unset variable in the table below
  const struct {
    std::string panel_home, xdg, home;
    bool writable;
    std::string expected;
  } cases[] = {
      {"/p", "/x", "/h", true, "/p"},                      // the override beats everything
      {"/p", none, none, false, "/p"},                     //
      {"", "/x", "/h", true, "/opt/orbel"},                // empty override counts as unset
      {none, "/x", "/h", true, "/opt/orbel"},              // a writable program folder
      {none, "/x", "/h", false, "/x/qz3-panel"},           // an installed program
      {none, "", "/h", false, "/h/.config/qz3-panel"},     // empty XDG_CONFIG_HOME
      {none, "rel", "/h", false, "/h/.config/qz3-panel"},  // relative XDG_CONFIG_HOME
      {none, none, "/h", false, "/h/.config/qz3-panel"},   //
      {none, none, none, false, ".config/qz3-panel"},      // no home at all
  };
  for (const auto& c : cases) {
    PanelFolderInputs in;
    auto set = [&](std::optional<std::string>& v, const std::string& s) {
      if (s != none) v = s;
    };
    set(in.panel_home, c.panel_home);
    set(in.xdg_config_home, c.xdg);
    set(in.home, c.home);
    in.program_folder = "/opt/orbel";
    in.program_folder_writable = c.writable;
    EXPECT_EQ(ResolvePanelFolder(in), std::filesystem::path(c.expected))
        << c.panel_home << " " << c.xdg << " " << c.home << " " << c.writable;
  }
}

TEST(ModuleFilePath, EnvironmentOverrideNamesTheFile) {
  const char* saved = std::getenv("QZ3_PANEL_HOME");
  const std::string old = saved ? saved : "";
  setenv("QZ3_PANEL_HOME", "/tmp/qz3-home-test", 1);
  EXPECT_EQ(ModuleFilePath("para.bin"), std::filesystem::path("/tmp/qz3-home-test/para.bin"));
  EXPECT_EQ(ModuleFilePath("OrbelPanel.ini"),
            std::filesystem::path("/tmp/qz3-home-test/OrbelPanel.ini"));
  // Without the override a test binary in a writable build folder keeps its files beside it.
  unsetenv("QZ3_PANEL_HOME");
  const auto in = CurrentPanelFolderInputs();
  if (in.program_folder_writable) {
    EXPECT_EQ(ModuleFilePath("para.bin"), in.program_folder / "para.bin");
  }
  if (saved) setenv("QZ3_PANEL_HOME", old.c_str(), 1);
}

}  // namespace
}  // namespace qz3::presets
