// The real plug-in through the headless host with every main-target path and feature on: the GL
// state handed back after every call is the host's default state, and frames are drawn.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "host/RenderJob.h"

namespace fs = std::filesystem;

TEST(PluginGLState, EveryPathLeavesTheHostsDefaultState) {
  using Settings = std::vector<std::pair<std::string, std::string>>;
  const std::pair<const char*, Settings> cases[] = {
      {"defaults", {}},
      {"scaled", {{"Render_Scale", "50%"}}},
      {"debris", {{"Material", "Auto"}, {"Scope", "Person"}}},
      {"debris scaled", {{"Material", "Sparks"}, {"Scope", "Person"}, {"Render_Scale", "75%"}}},
      {"reveal and 3D", {{"Motion_Mode", "Motion"}, {"Scope", "Person"}, {"Studio_3D", "1"}, {"Volume_3D", "1"}}},
      {"luma key", {{"Scope", "Person"}, {"Mask_Source", "Luma Key"}, {"Edge_Smooth", "0"}}},
  };
  const fs::path dir = fs::path(QFX_TEST_OUTPUT_DIR) / "plugin_state";
  fs::remove_all(dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    fxhost::RenderOptions o;
    o.pluginPath = QFX_PLUGIN_PATH;
    o.input = "synth:dancer";
    o.output = (dir / (std::string(c.first) + "_%d.png")).string();
    for (char& ch : o.output)
      if (ch == ' ') ch = '_';
    o.width = 64;
    o.height = 36;
    o.frames = 4;
    o.pad = true;
    o.checkState = true;
    o.settings = c.second;
    fxhost::RenderResult r;
    EXPECT_TRUE(fxhost::RunRender(o, &r)) << r.error;
    EXPECT_EQ(r.written.size(), 4u);
    for (const auto& v : r.stateViolations) ADD_FAILURE() << v;
  }
}
