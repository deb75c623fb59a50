// Instances of the real plug-in in one GL context share their programs; contexts do not. Driven
// through plugMain exactly as a host calls it, in debug contexts whose error messages fail the test.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/gl/EglContext.h"
#include "host/gl/FrameIO.h"
#include "host/gl/GLStateCheck.h"
#include "host/loader/PluginLibrary.h"
#include "tests/support/PluginParams.h"
#include "host/media/SynthDancer.h"
#include "tests/support/TestGL.h"

using namespace fxhost;

// The host's GL table (host/gl/HostGL.h, which cannot sit beside GLEW's header in one file), for
// FrameIO in the tests' own contexts.
namespace fxhost {
bool LoadHostGL(std::string* err);
}

namespace {

// The picture follows host time alone, so an instance's frames are the same whoever else runs.
const bool kDemoClock = setenv("FX_DEMO_CLOCK", "1", 1) == 0;

constexpr int kW = 160, kH = 90;
constexpr int kFrames = 5;

using qfxtest::ParamIndex;

// GL programs alive in the current context, as any host can count them.
int ProgramsAlive() {
  int n = 0;
  for (GLuint name = 1; name < 20000; ++name) n += glIsProgram(name) ? 1 : 0;
  return n;
}

// GL textures alive in the current context.
int TexturesAlive() {
  int n = 0;
  for (GLuint name = 1; name < 20000; ++name) n += glIsTexture(name) ? 1 : 0;
  return n;
}

using Settings = std::vector<std::pair<const char*, float>>;

// Settings that reach different programs and targets: the defaults; debris on the dancer's edge;
// the reduced size with the blit (a pooled target); the 3D studio with the motion reveal.
const Settings kSettings[] = {
    {},
    {{"Scope", 1.0f}, {"Material", 3.0f}, {"Debris", 1.0f}},
    {{"Render_Scale", 3.0f}, {"Density", 0.9f}},
    {{"Studio_3D", 1.0f}, {"Motion_Mode", 1.0f}, {"Inertia", 0.0f}},
};
constexpr int kSettingCount = int(sizeof kSettings / sizeof kSettings[0]);

// The plug-in's side of one GL context: the output, the input and the instances.
struct HostSide {
  FrameIO io;
  std::vector<std::unique_ptr<PluginInstance>> instances;

  bool Add(const PluginLibrary& lib, const Settings& settings) {
    std::string err;
    io.BindOutput();
    auto inst = std::make_unique<PluginInstance>(lib);
    if (!inst->Instantiate(kW, kH, &err)) {
      ADD_FAILURE() << err;
      return false;
    }
    for (const auto& s : settings) EXPECT_EQ(inst->SetParameter(ParamIndex(lib, s.first), s.second), kFFSuccess);
    instances.push_back(std::move(inst));
    return true;
  }
  // Frame `n` of instance `i`, read back.
  Image Frame(size_t i, int n) {
    std::string err;
    EXPECT_TRUE(io.UploadInput(SynthDancer(kW, kH, 0.5 + n / 30.0), false, &err)) << err;
    io.BindOutput();
    io.ClearOutput();
    PluginInstance& inst = *instances[i];
    inst.SetTime(1.0 + n / 30.0);
    TextureStruct* inputs[1] = {io.InputTexture()};
    EXPECT_EQ(inst.Process(inputs, 1, io.OutputFbo()), kFFSuccess);
    const std::string state = CheckDefaultState(io.OutputFbo(), io.Viewport());
    EXPECT_TRUE(state.empty()) << state;
    Image out;
    EXPECT_TRUE(io.ReadOutput(&out));
    return out;
  }
  void Remove(size_t i) {
    io.BindOutput();
    EXPECT_TRUE(instances[i]->Deinstantiate());
    instances.erase(instances.begin() + long(i));
  }
  void Release() {
    while (!instances.empty()) Remove(instances.size() - 1);
    io.Release();
  }
};

bool SamePicture(const Image& a, const Image& b) { return a.width == b.width && a.rgba == b.rgba; }

class ContextShare : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kDemoClock);
    QFX_REQUIRE_GL();
    std::string err;
    ASSERT_TRUE(LoadHostGL(&err)) << err;
    ASSERT_TRUE(lib.Load(QFX_PLUGIN_PATH, &err)) << err;
    ASSERT_TRUE(lib.Initialise(&err)) << err;
    ASSERT_TRUE(main.io.CreateOutput(kW, kH, &err)) << err;
    baseline = ProgramsAlive();
  }
  void TearDown() override {
    qfxtest::MakeMainCurrent();
    main.Release();
    lib.Unload();
  }

  // Every setting rendered by an instance alone in the main context: [setting][frame].
  std::vector<std::vector<Image>> RenderAlone() {
    std::vector<std::vector<Image>> alone(kSettingCount);
    for (int s = 0; s < kSettingCount; ++s) {
      if (!main.Add(lib, kSettings[s])) return {};
      for (int n = 0; n < kFrames; ++n) alone[s].push_back(main.Frame(0, n));
      main.Remove(0);
    }
    return alone;
  }

  PluginLibrary lib;
  HostSide main;
  int baseline = 0;
};

// Four instances made one after another hold one set of programs, and each renders, frame by frame
// among the others, exactly what it renders alone.
TEST_F(ContextShare, FourInstancesShareProgramsAndEachRendersWhatItRendersAlone) {
  const std::vector<std::vector<Image>> alone = RenderAlone();
  ASSERT_EQ(alone.size(), size_t(kSettingCount));
  EXPECT_EQ(ProgramsAlive(), baseline) << "the last instance to go deletes the programs";

  ASSERT_TRUE(main.Add(lib, kSettings[0]));
  const int afterOne = ProgramsAlive() - baseline;
  EXPECT_GT(afterOne, 10);
  for (int s = 1; s < kSettingCount; ++s) ASSERT_TRUE(main.Add(lib, kSettings[s]));
  EXPECT_EQ(ProgramsAlive() - baseline, afterOne) << "four instances, one set of programs";

  for (int n = 0; n < kFrames; ++n)
    for (int s = 0; s < kSettingCount; ++s)
      EXPECT_TRUE(SamePicture(main.Frame(size_t(s), n), alone[s][n])) << "setting " << s << ", frame " << n;
  main.Release();
  EXPECT_EQ(ProgramsAlive(), baseline);
}

// The fields' working targets (mask, blur, three flow targets, ring, inertia low-pass) are written
// before they are read in every frame, so one set serves every instance of the context: a second
// instance at the same size allocates only what it keeps from frame to frame, and each still
// renders what it renders alone (the test above interleaves their frames).
TEST_F(ContextShare, ASecondInstanceMakesOnlyTheTargetsItKeeps) {
  constexpr int kWorkingTargets = 7;
  std::string err;
  ASSERT_TRUE(main.io.UploadInput(SynthDancer(kW, kH, 0.5), false, &err)) << err;  // the host's input texture
  const int before = TexturesAlive();
  ASSERT_TRUE(main.Add(lib, kSettings[0]));
  main.Frame(0, 0);
  const int first = TexturesAlive() - before;
  ASSERT_TRUE(main.Add(lib, kSettings[0]));
  main.Frame(1, 0);
  const int second = TexturesAlive() - before - first;
  EXPECT_GT(second, 0);
  EXPECT_LE(second, first - kWorkingTargets) << "first instance " << first << " textures, second " << second;
  main.Remove(1);
  main.Remove(0);
  EXPECT_EQ(TexturesAlive(), before) << "the last holder releases the shared targets";
}

// The instance that compiled the programs goes first, mid-way: the others keep their pictures, and
// an instance made afterwards finds the programs still there.
TEST_F(ContextShare, AnInstanceTornDownMidwayLeavesTheOthersWorking) {
  const std::vector<std::vector<Image>> alone = RenderAlone();
  ASSERT_EQ(alone.size(), size_t(kSettingCount));
  ASSERT_TRUE(main.Add(lib, kSettings[0]));
  const int afterOne = ProgramsAlive() - baseline;
  ASSERT_TRUE(main.Add(lib, kSettings[1]));
  ASSERT_TRUE(main.Add(lib, kSettings[2]));
  for (int n = 0; n < 2; ++n)
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(SamePicture(main.Frame(i, n), alone[i][n])) << i << ", " << n;

  main.Remove(0);  // now [setting 1, setting 2]
  EXPECT_EQ(ProgramsAlive() - baseline, afterOne) << "programs stay with the instances left";
  for (int n = 2; n < kFrames; ++n)
    for (size_t i = 0; i < 2; ++i)
      EXPECT_TRUE(SamePicture(main.Frame(i, n), alone[i + 1][n])) << "setting " << i + 1 << ", frame " << n;

  ASSERT_TRUE(main.Add(lib, kSettings[3]));  // now [1, 2, 3]
  EXPECT_EQ(ProgramsAlive() - baseline, afterOne) << "a later instance shares what is left";
  for (int n = 0; n < kFrames; ++n) EXPECT_TRUE(SamePicture(main.Frame(2, n), alone[3][n])) << "frame " << n;
  main.Release();
  EXPECT_EQ(ProgramsAlive(), baseline);
}

// A second context compiles a set of its own, on its own thread at the same time as the first,
// and either goes without disturbing the other.
TEST_F(ContextShare, TwoContextsDoNotShareAndRunOnTwoThreads) {
  const std::vector<std::vector<Image>> alone = RenderAlone();
  ASSERT_EQ(alone.size(), size_t(kSettingCount));
  ASSERT_TRUE(main.Add(lib, kSettings[0]));
  ASSERT_TRUE(main.Add(lib, kSettings[1]));
  const int mainPrograms = ProgramsAlive() - baseline;

  qfxtest::ExtraContext extra;
  std::string err;
  ASSERT_TRUE(qfxtest::CreateExtraContext(extra, &err)) << err;
  HostSide other;
  int otherPrograms = 0, otherBaseline = 0;
  std::vector<Image> otherFrames, mainFrames;
  // Both contexts make instances and render at once, each on its own thread.
  std::thread worker([&] {
    qfxtest::MakeCurrent(extra);
    std::string e;
    otherBaseline = ProgramsAlive();
    if (!other.io.CreateOutput(kW, kH, &e) || !other.Add(lib, kSettings[1]) || !other.Add(lib, kSettings[2])) {
      ADD_FAILURE() << e;
    } else {
      otherPrograms = ProgramsAlive() - otherBaseline;
      for (int n = 0; n < kFrames; ++n) otherFrames.push_back(other.Frame(0, n));
    }
    EglContext::ReleaseCurrent();
  });
  for (int n = 0; n < kFrames; ++n) mainFrames.push_back(main.Frame(1, n));
  ASSERT_TRUE(main.Add(lib, kSettings[3]));
  worker.join();

  EXPECT_EQ(otherPrograms, mainPrograms) << "the second context compiled a whole set of its own";
  EXPECT_EQ(ProgramsAlive() - baseline, mainPrograms) << "and the first one still holds one";
  for (int n = 0; n < kFrames; ++n) {
    EXPECT_TRUE(SamePicture(mainFrames[size_t(n)], alone[1][n])) << "frame " << n;
    ASSERT_LT(size_t(n), otherFrames.size());
    EXPECT_TRUE(SamePicture(otherFrames[size_t(n)], alone[1][n])) << "frame " << n << " in the second context";
  }

  // The first context's instances go; the second context's still render.
  main.Release();
  EXPECT_EQ(ProgramsAlive(), baseline);
  qfxtest::MakeCurrent(extra);
  EXPECT_EQ(ProgramsAlive() - otherBaseline, otherPrograms);
  for (int n = 0; n < 2; ++n) EXPECT_TRUE(SamePicture(other.Frame(1, n), alone[2][n])) << "frame " << n;
  other.Release();
  qfxtest::MakeMainCurrent();
  qfxtest::DestroyExtraContext(extra);
}

}  // namespace
