// The fixture of tests that drive the real plug-in through plugMain as a host does: the library
// loaded and initialised in a headless context, an output and an instance for the test to make,
// all torn down in host order with the context current again, whatever the test left current.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "host/gl/EglContext.h"
#include "host/gl/FrameIO.h"
#include "host/loader/PluginLibrary.h"

namespace qfxtest {

class PluginHostFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(ctx.Create(&err)) << err;
    ASSERT_TRUE(lib.Load(QFX_PLUGIN_PATH, &err)) << err;
    ASSERT_TRUE(lib.Initialise(&err)) << err;
  }
  void TearDown() override {
    fxhost::EglContext::ReleaseCurrent();
    ctx.MakeCurrent();
    io.BindOutput();
    if (inst.Valid()) inst.Deinstantiate();
    io.Release();
    lib.Unload();
    ctx.Destroy();
  }
  // One frame at host time t into the bound output; the plug-in's answer.
  uint32_t Frame(fxhost::TextureStruct* input, double t) {
    inst.SetTime(t);
    fxhost::TextureStruct* inputs[1] = {input};
    return inst.Process(inputs, 1, io.OutputFbo());
  }

  fxhost::EglContext ctx;
  fxhost::PluginLibrary lib;
  fxhost::FrameIO io;
  fxhost::PluginInstance inst{lib};
};

}  // namespace qfxtest
