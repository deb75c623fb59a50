// Our FFGL layer as a host sees it: metadata of the real plug-in and the handling of every kind
// of bad input, all through plugMain of a loaded library.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "host/gl/EglContext.h"
#include "host/gl/FrameIO.h"
#include "host/gl/GLStateCheck.h"
#include "host/loader/PluginLibrary.h"

using namespace fxhost;

namespace {

// Builds an FFMixed that carries a plain unsigned value. FFMixed is the FFGL union of UIntValue
// and PointerValue, so the pointer-wide storage is zeroed first and only the low 32 bits then
// carry v.
FFMixed U(uint32_t v) {
  FFMixed m;
  m.PointerValue = nullptr;
  m.UIntValue = v;
  return m;
}
// Wraps a pointer argument. The const_cast is needed only because the union's PointerValue field
// is a non-const void*.
FFMixed P(const void* p) {
  FFMixed m;
  m.PointerValue = const_cast<void*>(p);
  return m;
}
// Gives the bit pattern of a float as a uint32_t, the form in which FFGL passes float parameter
// values in UIntValue. memcpy is used instead of a pointer cast so the read is well defined.
uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}
// Calls that return pointers (names, displays, instances) can report failure either as null or as
// the fail code 0xFFFFFFFF held in the pointer. Both count as failure, so the tests do not depend
// on which one the plug-in uses.
bool FailedPointer(FFMixed m) {
  return m.PointerValue == nullptr || reinterpret_cast<uintptr_t>(m.PointerValue) == 0xFFFFFFFFu;
}

// One row of the metadata a parameter is expected to have. options stays empty for standard
// parameters; for option parameters, entry k must have the name options[k] and the value k.
struct ExpectedParam {
  const char* name;
  const char* label;
  uint32_t type;
  float def, min, max;
  std::vector<const char*> options;
};

// Built once, as a function-local static. Rows are in the plug-in's parameter index order, because
// the test compares params[i] with row i.
const std::vector<ExpectedParam>& TileShearParams() {
  static const std::vector<ExpectedParam> p = {
      {"Density", "Density", kTypeStandard, 0.5f, 0, 1, {}},
      {"Lines", "Lines", kTypeStandard, 0.6f, 0, 1, {}},
      {"Halftone", "Halftone", kTypeStandard, 0.5f, 0, 1, {}},
      {"Rate", "Rate", kTypeStandard, 1.0f, 0, 8, {}},
      {"Hue", "Hue", kTypeStandard, 0.8f, 0, 1, {}},
      {"Base", "Base", kTypeStandard, 0.8f, 0, 1, {}},
      {"Background", "Background", kTypeStandard, 0.0f, 0, 1, {}},
      {"Volume_3D", "Volume 3D", kTypeStandard, 0.0f, 0, 1, {}},
      {"Mix", "Mix", kTypeStandard, 1.0f, 0, 1, {}},
      {"Motion_Mode", "Motion Mode", kTypeOption, 0, 0, 1, {"No Motion", "Motion"}},
      {"Motion", "Motion", kTypeStandard, 1.0f, 0, 1, {}},
      {"Motion_Sens", "Motion Sens", kTypeStandard, 0.6f, 0, 1, {}},
      {"Motion_Decay", "Motion Decay", kTypeStandard, 0.92f, 0, 0.99f, {}},
      {"Studio_3D", "Studio 3D", kTypeStandard, 0.0f, 0, 1, {}},
      {"Debris", "Debris", kTypeStandard, 0.35f, 0, 1, {}},
      {"Collide", "Collide", kTypeStandard, 1.0f, 0, 1, {}},
      {"Ground", "Ground", kTypeStandard, 1.0f, 0, 1, {}},
      {"Material", "Material", kTypeOption, 0, 0, 11,
       {"None", "Auto", "Fragment", "Solid", "Leaf Paper", "Water", "Viscous", "Gas Fire", "Light", "Sparks",
        "Sand Dust", "Digital"}},
      {"Edge_Smooth", "Edge Smooth", kTypeStandard, 0.8f, 0, 1, {}},
      {"Inertia", "Inertia", kTypeStandard, 1.0f, 0, 2, {}},
      {"Scope", "Scope", kTypeOption, 0, 0, 1, {"Full Frame", "Person"}},
      {"Mask_Source", "Mask Source", kTypeOption, 0, 0, 1, {"Alpha (QuarnAlpha)", "Luma Key"}},
      {"Luma_Key", "Luma Key", kTypeStandard, 0.12f, 0, 1, {}},
      {"Render_Scale", "Render Scale", kTypeOption, 0, 0, 3, {"Auto", "Full", "75%", "50%"}},
  };
  return p;
}

}  // namespace

TEST(PluginMetadata, TileShearInformationRecordAndTwentyFourParameters) {
  PluginLibrary lib;
  std::string err;
  // Loading, then ReadInfo, then Initialise, then Capability and ReadParameters is the order this
  // test drives the library in. Each ASSERT ends the test on failure and prints err.
  ASSERT_TRUE(lib.Load(QFX_PLUGIN_PATH, &err)) << err;
  EXPECT_TRUE(lib.HasLogCallbackExport());
  PluginInfo info;
  ASSERT_TRUE(lib.ReadInfo(&info, &err)) << err;
  EXPECT_EQ(info.id, "K7TZ");
  EXPECT_EQ(info.name, "Quarn TileShear");
  EXPECT_EQ(info.type, uint32_t(kEffect));
  EXPECT_EQ(info.apiMajor, 2u);
  EXPECT_EQ(info.apiMinor, 1u);
  EXPECT_EQ(info.versionMajor, 1u);
  EXPECT_EQ(info.versionMinor, 0u);
  EXPECT_EQ(info.description, "");
  EXPECT_EQ(info.about, "");
  ASSERT_TRUE(lib.Initialise(&err)) << err;
  EXPECT_EQ(lib.Capability(10), 1u);  // minimum inputs
  EXPECT_EQ(lib.Capability(11), 1u);  // maximum inputs
  EXPECT_EQ(lib.Capability(5), 1u);   // set time wanted

  std::vector<ParameterInfo> params;
  ASSERT_TRUE(lib.ReadParameters(&params, &err)) << err;
  const auto& expected = TileShearParams();
  // The sizes are asserted equal before the loop, so params[i] can never index past the end.
  ASSERT_EQ(params.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    // Every failure inside this iteration is labelled with the parameter's name.
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(params[i].name, expected[i].name);
    EXPECT_EQ(params[i].type, expected[i].type);
    EXPECT_FLOAT_EQ(params[i].defaultValue, expected[i].def);
    EXPECT_TRUE(params[i].hasRange);
    EXPECT_FLOAT_EQ(params[i].min, expected[i].min);
    EXPECT_FLOAT_EQ(params[i].max, expected[i].max);
    // ASSERT here keeps params[i].options[k] in bounds below. On failure it leaves the whole test,
    // not just this iteration.
    ASSERT_EQ(params[i].options.size(), expected[i].options.size());
    for (size_t k = 0; k < expected[i].options.size(); ++k) {
      EXPECT_EQ(params[i].options[k].name, expected[i].options[k]);
      // An option's value is its index as a float. For example, "Sand Dust" is the eleventh
      // Material entry, so k is 10 and the value must be 10.0f, which also matches Material's max
      // of 11 for twelve entries.
      EXPECT_FLOAT_EQ(params[i].options[k].value, float(k));
    }
  }
  lib.Unload();
}

// A loaded passthrough plug-in with one live instance in a headless context.
class PluginInterface : public ::testing::Test {
 protected:
  // The GL context comes first because every later step makes GL calls. The instance is created
  // only after the output framebuffer is bound, and CheckState then checks that instantiation left
  // the default GL state.
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(ctx.Create(&err)) << err;
    ASSERT_TRUE(lib.Load(std::string(QFX_TEST_PLUGIN_DIR) + "/passthrough_plugin.so", &err)) << err;
    ASSERT_TRUE(lib.Initialise(&err)) << err;
    ASSERT_TRUE(io.CreateOutput(kW, kH, &err)) << err;
    Image img;
    img.Resize(kW, kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        uint8_t* p = img.Pixel(x, y);
        // The red channel rises with x and the green with y, so nearly every pixel differs. Pixel
        // (3, 5), for example, is (48, 80, 40, 255); with kW and kH at 16, the largest channel
        // value is 15 * 16 = 240, which fits in a byte.
        p[0] = uint8_t(x * 16);
        p[1] = uint8_t(y * 16);
        p[2] = 40;
        p[3] = 255;
      }
    // A copy of the uploaded image is kept so ExpectWorkingFrame can compare its output against
    // it.
    input = img;
    ASSERT_TRUE(io.UploadInput(img, false, &err)) << err;
    io.BindOutput();
    ASSERT_TRUE(inst.Instantiate(kW, kH, &err)) << err;
    CheckState("instantiate");
  }
  // gtest runs TearDown even after SetUp fails, so deinstantiation is guarded by inst.Valid(). The
  // output framebuffer is bound first so the plug-in deletes its objects under the same binding it
  // processed with.
  void TearDown() override {
    io.BindOutput();
    if (inst.Valid()) inst.Deinstantiate();
    io.Release();
    lib.Unload();
    ctx.Destroy();
  }
  void CheckState(const char* after) {
    // CheckDefaultState returns an empty string when the GL state matches the default for this
    // framebuffer and viewport; otherwise it returns a description of each difference.
    const std::string problems = CheckDefaultState(io.OutputFbo(), io.Viewport());
    EXPECT_TRUE(problems.empty()) << "after " << after << ": " << problems;
  }
  // Sends the call with the live instance's id, unlike lib.Call(..., nullptr), which sends it with
  // no instance.
  FFMixed Call(uint32_t code, FFMixed in) { return lib.Call(code, in, inst.Id()); }
  // Processes one frame and checks that the output is the input again.
  void ExpectWorkingFrame() {
    io.BindOutput();
    // The output is cleared first, so a Process call that draws nothing cannot pass on stale
    // pixels from an earlier frame.
    io.ClearOutput();
    TextureStruct* tex = io.InputTexture();
    ASSERT_EQ(inst.Process(&tex, 1, io.OutputFbo()), kFFSuccess);
    CheckState("process");
    Image out;
    ASSERT_TRUE(io.ReadOutput(&out));
    // A tolerance of 1 per byte allows for rounding in the pass. The index i is streamed so the
    // first differing byte is reported.
    for (size_t i = 0; i < out.rgba.size(); ++i) ASSERT_NEAR(int(out.rgba[i]), int(input.rgba[i]), 1) << i;
  }

  static constexpr int kW = 16, kH = 16;
  EglContext ctx;
  PluginLibrary lib;
  FrameIO io;
  Image input;
  // inst is declared after lib, so it is constructed after lib and destroyed before it.
  PluginInstance inst{lib};
};

TEST_F(PluginInterface, UnknownAndRetiredCodesFail) {
  // Each code is sent both without an instance and with the live instance. The list includes the
  // largest uint32_t value.
  for (uint32_t code : {1u, 3u, 11u, 12u, 14u, 24u, 30u, 52u, 999u, 0xFFFFFFFFu}) {
    EXPECT_EQ(lib.Call(code, U(0), nullptr).UIntValue, kFFFail) << code;
    EXPECT_EQ(Call(code, U(0)).UIntValue, kFFFail) << code;
  }
  // After every refused call the instance must still process a correct frame.
  ExpectWorkingFrame();
}

TEST_F(PluginInterface, NullPointersFail) {
  // These codes all take a pointer argument. Each must return the fail code when that pointer is
  // null.
  for (uint32_t code : {8u, 17u, 20u, 23u, 36u, 37u, 38u, 39u, 41u, 46u, 50u, 51u})
    EXPECT_EQ(Call(code, P(nullptr)).UIntValue, kFFFail) << code;
  // These two return pointers, so they are judged with FailedPointer, and they are sent without an
  // instance.
  EXPECT_TRUE(FailedPointer(lib.Call(kGetParameterElementName, P(nullptr), nullptr)));
  EXPECT_TRUE(FailedPointer(lib.Call(kInstantiateGL, P(nullptr), nullptr)));
  CheckState("null calls");
  ExpectWorkingFrame();
}

TEST_F(PluginInterface, InstanceIdsNeverGivenOutFail) {
  int local = 0;
  float value = 0.5f;
  SetParameterStruct sp{};
  sp.ParameterNumber = 0;
  sp.NewParameterValue.UIntValue = Bits(value);
  double t = 1.0;
  // Neither a stack address nor a small made-up integer was ever returned by instantiation, so
  // every instance call made with either must fail.
  for (void* bogus : {static_cast<void*>(&local), reinterpret_cast<void*>(uintptr_t(0x1234))}) {
    EXPECT_EQ(lib.Call(kSetParameter, P(&sp), bogus).UIntValue, kFFFail);
    EXPECT_EQ(lib.Call(kGetParameter, U(0), bogus).UIntValue, kFFFail);
    EXPECT_EQ(lib.Call(kSetTime, P(&t), bogus).UIntValue, kFFFail);
    EXPECT_EQ(lib.Call(kDeinstantiateGL, U(0), bogus).UIntValue, kFFFail);
    EXPECT_TRUE(FailedPointer(lib.Call(kGetParameterDisplay, U(0), bogus)));
  }
  // Instance calls without an instance fail too.
  EXPECT_EQ(lib.Call(kSetParameter, P(&sp), nullptr).UIntValue, kFFFail);
  ExpectWorkingFrame();
}

TEST_F(PluginInterface, ParameterIndexOutOfRangeFails) {
  const uint32_t n = lib.NumParameters();
  // The passthrough plug-in has exactly two parameters, so valid indices are 0 and 1.
  ASSERT_EQ(n, 2u);
  // The bad indices cover the first index past the end, the one after it, and the largest
  // uint32_t.
  for (uint32_t bad : {n, n + 1, 0xFFFFFFFFu}) {
    EXPECT_TRUE(FailedPointer(lib.Call(kGetParameterName, U(bad), nullptr)));
    EXPECT_EQ(lib.Call(kGetParameterDefault, U(bad), nullptr).UIntValue, kFFFail);
    EXPECT_EQ(lib.Call(kGetParameterType, U(bad), nullptr).UIntValue, kFFFail);
    EXPECT_EQ(lib.Call(kGetNumParameterElements, U(bad), nullptr).UIntValue, kFFFail);
    EXPECT_EQ(lib.Call(kGetParameterVisibility, U(bad), nullptr).UIntValue, kFFFail);
    GetRangeStruct r{bad, 0, 0};
    EXPECT_EQ(lib.Call(kGetRange, P(&r), nullptr).UIntValue, kFFFail);
    GetElementStruct e{bad, 0};
    EXPECT_TRUE(FailedPointer(lib.Call(kGetParameterElementName, P(&e), nullptr)));
    EXPECT_EQ(Call(kGetParameter, U(bad)).UIntValue, kFFFail);
    EXPECT_TRUE(FailedPointer(Call(kGetParameterDisplay, U(bad))));
    SetParameterStruct sp{};
    sp.ParameterNumber = bad;
    sp.NewParameterValue.UIntValue = Bits(0.5f);
    EXPECT_EQ(Call(kSetParameter, P(&sp)).UIntValue, kFFFail);
  }
  // An element index beyond the option list fails as well.
  GetElementStruct e{1, 2};
  // Parameter 1 is an option parameter (its display is "First"). Asking for its element 2 must
  // fail both for the name and for the value.
  EXPECT_TRUE(FailedPointer(lib.Call(kGetParameterElementName, P(&e), nullptr)));
  EXPECT_EQ(lib.Call(kGetParameterElementValue, P(&e), nullptr).UIntValue, kFFFail);
  ExpectWorkingFrame();
}

TEST_F(PluginInterface, BadProcessInputsFailAndTheInstanceKeepsWorking) {
  // Each case copies the working texture and spoils a single thing. The field order is Width,
  // Height, HardwareWidth, HardwareHeight, Handle, so "picture larger than texture" makes Width
  // one more than HardwareWidth.
  TextureStruct good = *io.InputTexture();
  struct Case {
    const char* what;
    TextureStruct tex;
    uint32_t count;
    bool nullArray;
    bool nullEntry;
  };
  const Case cases[] = {
      {"no input", good, 0, false, false},
      {"null array", good, 1, true, false},
      {"null entry", good, 1, false, true},
      {"zero width", {0, good.Height, good.HardwareWidth, good.HardwareHeight, good.Handle}, 1, false, false},
      {"zero height", {good.Width, 0, good.HardwareWidth, good.HardwareHeight, good.Handle}, 1, false, false},
      {"zero hardware size", {good.Width, good.Height, 0, 0, good.Handle}, 1, false, false},
      {"picture larger than texture", {good.Width + 1, good.Height, good.HardwareWidth, good.HardwareHeight, good.Handle}, 1, false, false},
      {"huge", {100000, 100000, 100000, 100000, good.Handle}, 1, false, false},
      {"no texture name", {good.Width, good.Height, good.HardwareWidth, good.HardwareHeight, 0}, 1, false, false},
      {"name of no texture", {good.Width, good.Height, good.HardwareWidth, good.HardwareHeight, 0x7FFF1234u}, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextureStruct tex = c.tex;
    // inputTextures points to an array holding one TextureStruct pointer. nullEntry makes that
    // single element null, nullArray makes the array pointer itself null, and count 0 keeps a
    // valid array but declares no inputs.
    TextureStruct* entry = c.nullEntry ? nullptr : &tex;
    ProcessOpenGLStruct pd{};
    pd.numInputTextures = c.count;
    pd.inputTextures = c.nullArray ? nullptr : &entry;
    pd.HostFBO = io.OutputFbo();
    // The output is rebound before each call, so CheckState compares against the framebuffer the
    // host expects to be bound.
    io.BindOutput();
    EXPECT_EQ(Call(kProcessOpenGL, P(&pd)).UIntValue, kFFFail);
    CheckState(c.what);
  }
  ExpectWorkingFrame();
}

TEST_F(PluginInterface, NonFiniteValuesAreRefusedFiniteOnesStoredAsTheyCome) {
  const float refused[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity()};
  // The baseline 0.25 makes each refused set observable: if the getter still reads 0.25, nothing
  // was stored.
  ASSERT_EQ(inst.SetParameter(0, 0.25f), kFFSuccess);
  for (float v : refused) {
    EXPECT_EQ(inst.SetParameter(0, v), kFFFail);
    EXPECT_FLOAT_EQ(inst.GetParameter(0), 0.25f);
  }
  // Finite values outside 0 to 1, such as 5 and -3, are stored unchanged rather than clamped.
  for (float v : {5.0f, -3.0f, 0.75f}) {
    EXPECT_EQ(inst.SetParameter(0, v), kFFSuccess);
    EXPECT_FLOAT_EQ(inst.GetParameter(0), v);
  }
  // Bad time and beat values are refused as well; good ones accepted.
  const double nanTime = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(inst.SetTime(nanTime), kFFFail);
  EXPECT_EQ(inst.SetTime(2.0), kFFSuccess);
  EXPECT_EQ(inst.SetBeatInfo(std::numeric_limits<float>::infinity(), 0.5f), kFFFail);
  EXPECT_EQ(inst.SetBeatInfo(128.0f, 0.5f), kFFSuccess);
  // Display strings: NUL-terminated, at most 15 characters; options show their name.
  std::string shown;
  ASSERT_TRUE(inst.GetParameterDisplay(1, &shown));
  EXPECT_EQ(shown, "First");
  ASSERT_TRUE(inst.GetParameterDisplay(0, &shown));
  // This is the last value set in the loop, 0.75, shown with six decimals: eight characters,
  // within the 15-character limit.
  EXPECT_EQ(shown, "0.750000");
  // ExpectWorkingFrame demands output equal to input within 1, so parameter 0 is set back to 1.0
  // before the frame.
  ASSERT_EQ(inst.SetParameter(0, 1.0f), kFFSuccess);
  ExpectWorkingFrame();
}

TEST_F(PluginInterface, ViewportsBeyondAnyTextureSizeAreRefused) {
  // A width of 1 << 20 is 1,048,576 pixels. The same viewport is refused both by a new
  // instantiation and by a resize of the live instance.
  ViewportStruct huge{0, 0, 1u << 20, 720};
  EXPECT_TRUE(FailedPointer(lib.Call(kInstantiateGL, P(&huge), nullptr)));
  EXPECT_EQ(Call(kResize, P(&huge)).UIntValue, kFFFail);
  CheckState("refused instantiate");
  ExpectWorkingFrame();
}

TEST_F(PluginInterface, DisplayNameCopiesWithoutTerminatorAndRefusesEmptyBuffers) {
  char buf[8];
  // Filling the buffer with 'x' exposes any byte that is written.
  std::memset(buf, 'x', sizeof buf);
  GetStringStruct gs{};
  gs.parameterNumber = 0;
  gs.address = buf;
  gs.maxToWrite = 3;
  ASSERT_EQ(Call(kGetParamDisplayName, P(&gs)).UIntValue, kFFSuccess);
  // With maxToWrite at 3, only three bytes are copied, and buf[3] keeps its 'x', which shows that
  // no terminator was added.
  EXPECT_EQ(std::string(buf, 4), "Gaix");  // "Gain" cut to three bytes, nothing after
  gs.maxToWrite = 0;
  EXPECT_EQ(Call(kGetParamDisplayName, P(&gs)).UIntValue, kFFFail);
}

TEST(PluginGLInit, ShaderThatDoesNotCompileFailsInstantiationAndLogsTheCompiler) {
  EglContext ctx;
  std::string err;
  ASSERT_TRUE(ctx.Create(&err)) << err;
  PluginLibrary lib;
  ASSERT_TRUE(lib.Load(std::string(QFX_TEST_PLUGIN_DIR) + "/badshader_plugin.so", &err)) << err;
  ASSERT_TRUE(lib.Initialise(&err)) << err;
  FrameIO io;
  ASSERT_TRUE(io.CreateOutput(16, 16, &err)) << err;
  io.BindOutput();
  // Echo is turned off so the expected compiler error is not printed. The first TakePluginLog
  // drains older lines, so the later call returns only what instantiation logged.
  SetPluginLogEcho(false);
  TakePluginLog();
  PluginInstance inst(lib);
  EXPECT_FALSE(inst.Instantiate(16, 16, &err));
  const std::vector<std::string> log = TakePluginLog();
  SetPluginLogEcho(true);
  bool compilerLog = false;
  // rfind(prefix, 0) == 0 is a starts-with test. The prefix is 31 characters long, so size > 31
  // requires compiler text after it.
  for (const auto& line : log) compilerLog |= line.rfind("Fragment Shader error in main: ", 0) == 0 && line.size() > 31;
  EXPECT_TRUE(compilerLog) << (log.empty() ? "no log lines" : log.front());
  // Even a failed instantiation must leave the default GL state.
  const std::string problems = CheckDefaultState(io.OutputFbo(), io.Viewport());
  EXPECT_TRUE(problems.empty()) << problems;
  io.Release();
  lib.Unload();
  ctx.Destroy();
}
