// Hosts that log KHR_debug output show their users every message of high severity. The real
// plug-in's GL initialisation, compiling every program in a fresh context, gives none, of any type.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "host/gl/FrameIO.h"
#include "host/loader/PluginLibrary.h"
#include "tests/support/TestGL.h"

using namespace fxhost;

// The host's GL table (host/gl/HostGL.h, which cannot sit beside GLEW's header in one file), for
// FrameIO in the tests' own contexts.
namespace fxhost {
bool LoadHostGL(std::string* err);
}

namespace {

// Mesa reports a compiler's warnings only when it compiles: a program from its disk cache says
// nothing. Read when the first context is made.
const bool kNoShaderCache = setenv("MESA_SHADER_CACHE_DISABLE", "true", 1) == 0;

std::mutex g_lock;
std::vector<std::string> g_high;
int g_messages = 0;

void GLAPIENTRY Record(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length, const GLchar* text,
                       const void*) {
  std::lock_guard<std::mutex> guard(g_lock);
  ++g_messages;
  if (severity != GL_DEBUG_SEVERITY_HIGH) return;
  g_high.push_back("source " + std::to_string(source) + " type " + std::to_string(type) + " id " +
                   std::to_string(id) + ": " + std::string(text, length >= 0 ? size_t(length) : std::string(text).size()));
}

TEST(CompileMessages, GLInitialisationGivesNoHighSeverityMessage) {
  ASSERT_TRUE(kNoShaderCache);
  QFX_REQUIRE_GL();
  qfxtest::ExtraContext extra;  // fresh: no program of the plug-in's is there to share
  std::string err;
  ASSERT_TRUE(qfxtest::CreateExtraContext(extra, &err)) << err;
  qfxtest::MakeCurrent(extra);
  ASSERT_TRUE(LoadHostGL(&err)) << err;
  // Everything, of every source, type and severity, to this test's record.
  glDebugMessageCallback(Record, nullptr);
  glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE);
  // The record works: an inserted high-severity note arrives.
  glDebugMessageInsert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_OTHER, 3, GL_DEBUG_SEVERITY_HIGH, -1, "probe");
  {
    std::lock_guard<std::mutex> guard(g_lock);
    ASSERT_EQ(g_high.size(), 1u);
    g_high.clear();
  }

  PluginLibrary lib;
  ASSERT_TRUE(lib.Load(QFX_PLUGIN_PATH, &err)) << err;
  ASSERT_TRUE(lib.Initialise(&err)) << err;
  FrameIO io;
  ASSERT_TRUE(io.CreateOutput(64, 36, &err)) << err;
  io.BindOutput();
  PluginInstance inst(lib);
  ASSERT_TRUE(inst.Instantiate(64, 36, &err)) << err;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    std::string all;
    for (const std::string& m : g_high) all += "\n  " + m;
    EXPECT_TRUE(g_high.empty()) << "high-severity messages at GL initialisation:" << all;
    g_high.clear();
  }
  io.BindOutput();
  EXPECT_TRUE(inst.Deinstantiate());
  io.Release();
  lib.Unload();
  glDebugMessageCallback(nullptr, nullptr);
  qfxtest::MakeMainCurrent();
  qfxtest::DestroyExtraContext(extra);
}

}  // namespace
