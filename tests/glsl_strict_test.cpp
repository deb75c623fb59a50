// Every program text the plug-in hands to the GL compiler, checked with the Khronos reference
// compiler (glslangValidator) against the rules of the text's own #version. Mesa accepts more than
// the version says (a backslash line continuation in a 4.10 text, for one); a strict driver
// refuses the program. The texts are collected in-process by the GL layer's shader-text observer
// while real effects start and run through settings that use each of their programs: the
// program list is the code's own, so a new program is checked as soon as it is compiled.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "effect/TileShear.h"
#include "ffgl/FFGLUtilities.h"
#include "framework/FXBase.h"
#include "framework/UniformTable.h"
#include "framework/debris/DebrisMaterials.h"
#include "tests/support/EffectHarness.h"

namespace {

// ---- the check -------------------------------------------------------------------------------

struct Verdict {
  bool passed = false;
  std::string message;  // glslang's output, or why it could not run
};

std::string ValidatorPath() { return QFX_GLSLANG_VALIDATOR; }

// The folder under the test output where the texts handed to glslang are written.
std::string ScratchDir() {
  static const std::string dir = [] {
    mkdir(QFX_TEST_OUTPUT_DIR, 0755);
    const std::string d = std::string(QFX_TEST_OUTPUT_DIR) + "/glsl_strict";
    mkdir(d.c_str(), 0755);
    return d;
  }();
  return dir;
}

// Runs glslangValidator on `text` as a shader of `stage`: the file's extension names the stage,
// and the text's own #version line sets the rules it is checked against. A refused text's file
// stays for a look when asked (its path is the first line of glslang's message).
Verdict CheckWithGlslang(GLenum stage, const std::string& text, bool keepIfRefused = false) {
  Verdict v;
  const std::string validator = ValidatorPath();
  if (validator.empty() || access(validator.c_str(), X_OK) != 0) {
    v.message = "glslangValidator not found (\"" + validator +
                "\"): install glslang-tools (scripts/setup-deps.sh) and configure again";
    return v;
  }
  static int serial = 0;
  // Named by process as well: test processes may run side by side.
  const std::string path = ScratchDir() + "/text" + std::to_string(getpid()) + "_" + std::to_string(++serial) +
                           (stage == GL_VERTEX_SHADER ? ".vert" : ".frag");
  {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) {
      v.message = "could not write " + path;
      return v;
    }
  }
  const std::string command = "'" + validator + "' '" + path + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    v.message = "could not run " + command;
    return v;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) v.message.append(buf, n);
  const int status = pclose(pipe);
  v.passed = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (v.passed || !keepIfRefused) std::remove(path.c_str());
  return v;
}

// ---- the collector ----------------------------------------------------------------------------

// Every distinct (stage, text) handed to the compiler, with the names of the programs it went into.
struct Collected {
  std::map<std::pair<GLenum, std::string>, std::set<std::string>> texts;
  std::map<std::string, int> distinctTextsPerProgram;
  // "program: uniform" of every uniform-table row that should have resolved and did not.
  std::set<std::string> unresolved;
  bool complete = false;  // every effect started and ran every frame
};
Collected* g_collected = nullptr;

void Observe(const char* programName, GLenum stage, const std::string& text) {
  if (!g_collected) return;
  std::set<std::string>& names = g_collected->texts[{stage, text}];
  if (names.insert(programName).second) ++g_collected->distinctTextsPerProgram[programName];
}

void ObserveUnresolved(const char* programName, const char* uniform) {
  if (g_collected) g_collected->unresolved.insert(std::string(programName) + ": " + uniform);
}

// Sets the observers for its lifetime.
class Collecting {
 public:
  explicit Collecting(Collected* into) {
    g_collected = into;
    ffglex::SetShaderTextObserver(&Observe);
    qfx::SetUnresolvedUniformObserver(&ObserveUnresolved);
  }
  ~Collecting() {
    ffglex::SetShaderTextObserver(nullptr);
    qfx::SetUnresolvedUniformObserver(nullptr);
    g_collected = nullptr;
  }
};

// ---- the effects ------------------------------------------------------------------------------

// An effect with a motion detector of its own (so the framework's mask program comes without the
// motion field) and the Studio_3D switch.
class OwnMotionEffect : public qfx::FXBase {
 public:
  OwnMotionEffect() : FXBase("Test Own Motion") {
    AddParam(ffglqs::ParamRange::Create("Motion_Sens", 0.5f, {0.0f, 1.0f}));
    InitEffect("void main() { fragColor = texture(inputTexture, i_uv); }\n", true, 0, 0);
  }
};

// An effect with every kind of memory: a pre-pass, state and past frames.
class MemoryEffect : public qfx::FXBase {
 public:
  MemoryEffect() : FXBase("Test Memory") {
    EnablePre();
    EnableState();
    EnableHistory(2);
    InitEffect(R"GLSL(
vec4 fxPre(vec2 uv) { return vec4(uv, 0.5, 1.0); }
vec4 fxState(vec2 uv) { return stateCell(uv) * 0.9 + vec4(stateDt); }
void main() {
    vec2 uv = i_uv / maxUV;
    fragColor = 0.25 * (preAt(uv) + stateCell(uv) + echoAt(0, uv) + texture(inputTexture, i_uv));
}
)GLSL",
               false, 0, 0);
  }
};

struct Setting {
  const char* name;
  float value;
};

// Runs `effect` for two frames at each step, each step adding its settings to those before it.
void Run(const char* label, ffglqs::Plugin* effect, const std::vector<std::vector<Setting>>& steps) {
  constexpr int kW = 96, kH = 64;
  qfxtest::EffectHarness harness(effect);
  ASSERT_TRUE(harness.Start(kW, kH)) << label;
  double t = 0.0;
  for (const std::vector<Setting>& step : steps) {
    for (const Setting& s : step) {
      ASSERT_NE(effect->FindParam(s.name), nullptr) << label << " has no " << s.name;
      harness.SetParam(s.name, s.value);
    }
    for (int k = 0; k < 2; ++k, t += 1.0 / 30.0) {
      harness.SetInput(qfxtest::DancerImage(kW, kH, t));
      ASSERT_EQ(harness.Frame(t), FF_SUCCESS) << label << " at " << t;
    }
  }
}

// The settings under which every program is used: the person mask with debris of every material
// (each shape), the motion switches, Studio_3D, the input stabiliser (no inertia) and a render
// scale below full (the blit). GL initialisation compiles every program; the frames under these
// settings also catch one that a later change compiles on first use instead.
std::vector<std::vector<Setting>> EverySwitch(bool motionGroup, bool studio3D) {
  std::vector<std::vector<Setting>> steps = {{}};
  std::vector<Setting> on = {
      {"Scope", 1.0f}, {"Debris", 1.0f}, {"Material", 1.0f}, {"Render_Scale", 3.0f}, {"Inertia", 0.0f}};
  if (motionGroup) on.insert(on.end(), {{"Motion_Mode", 1.0f}, {"Motion", 1.0f}});
  if (studio3D) on.push_back({"Studio_3D", 1.0f});
  steps.push_back(on);
  const int materials = int(qfx::DebrisMaterialOptions().size());
  for (int m = 2; m < materials; ++m) steps.push_back({{"Material", float(m)}});
  return steps;
}

// The texts of the real effect and of test effects that between them use every program: collected
// once for the tests below.
const Collected& EveryProgram() {
  static Collected collected;
  static bool done = false;
  if (!done) {
    done = true;
    Collecting scope(&collected);
    {
      IMAG_TileShear effect;
      Run("TileShear", &effect, EverySwitch(true, effect.FindParam("Studio_3D") != nullptr));
    }
    {
      OwnMotionEffect effect;
      Run("own motion effect", &effect, EverySwitch(false, true));
    }
    {
      MemoryEffect effect;
      Run("memory effect", &effect, {{}, {{"Render_Scale", 3.0f}}});
    }
    collected.complete = !::testing::Test::HasFatalFailure();
  }
  return collected;
}

std::string Names(const std::set<std::string>& names) {
  std::string s;
  for (const std::string& n : names) s += (s.empty() ? "\"" : ", \"") + n + "\"";
  return s;
}

}  // namespace

// The check itself, on texts whose verdict is known: it passes good 4.10 texts and refuses what a
// strict 4.10 compiler refuses, among them the physics solve's old tap macro, which spanned lines
// with backslashes (a line continuation is GLSL 4.20).
TEST(GlslStrict, TheCheckPassesGoodTextsAndRefusesNewerGlsl) {
  struct Case {
    const char* what;
    GLenum stage;
    const char* text;
    bool passes;
    const char* refusal;  // a piece of glslang's message when refused
  } cases[] = {
      {"a plain 4.10 fragment text", GL_FRAGMENT_SHADER,
       "#version 410 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n", true, ""},
      {"a plain 4.10 vertex text", GL_VERTEX_SHADER,
       "#version 410 core\nlayout(location = 0) in vec4 p;\nvoid main() { gl_Position = p; }\n", true, ""},
      {"the old tap macro", GL_FRAGMENT_SHADER, R"GLSL(#version 410 core
in vec2 uv;
out vec4 fragColor;
uniform sampler2D flowTex;
uniform vec2 flowTexel;
void main() {
    vec2 base = uv;
    float sxx = 0.0, sxy = 0.0, syy = 0.0, sxt = 0.0, syt = 0.0;
#define CENTRE(X, Y) texture(flowTex, base + vec2(X, Y) * flowTexel).xyz
#define TAP(FLOW, X, Y, R2) { \
        vec3 d = FLOW(X, Y); \
        float w = exp(-float(R2) * 0.25); \
        sxx += d.x * d.x * w; \
        sxy += d.x * d.y * w; \
        syy += d.y * d.y * w; \
        sxt += d.x * d.z * w; \
        syt += d.y * d.z * w; \
    }
    TAP(CENTRE, -3.0, -3.0, 8);
    TAP(CENTRE, 0.0, 0.0, 0);
    fragColor = vec4(sxx + syy, sxy, sxt, syt);
}
)GLSL",
       false, "line continuation"},
      {"4.20 binding layout in a 4.10 text", GL_FRAGMENT_SHADER,
       "#version 410 core\nlayout(binding = 0) uniform sampler2D s;\nout vec4 c;\n"
       "void main() { c = texture(s, vec2(0.5)); }\n",
       false, "binding"},
      {"an implicit int to float in a 1.10 text", GL_FRAGMENT_SHADER,
       "#version 110\nvoid main() { float f = 1; gl_FragColor = vec4(f); }\n", false, "cannot convert"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Verdict v = CheckWithGlslang(c.stage, c.text);
    EXPECT_EQ(v.passed, c.passes) << v.message;
    if (!c.passes) {
      EXPECT_NE(v.message.find(c.refusal), std::string::npos) << v.message;
    }
  }
}

// The collector finds the programs: at least those every effect has (the fields, the main
// program), debris, the blit and the memory passes. An observer that stopped reporting, or a
// harness that no longer starts the programs, would otherwise pass the check below on nothing.
TEST(GlslStrict, TheCollectorSeesEveryKindOfProgram) {
  QFX_REQUIRE_GL();
  const Collected& collected = EveryProgram();
  ASSERT_TRUE(collected.complete) << "the effects did not run through every setting";
  for (const char* name : {"main", "specialised main", "mask and motion fields", "mask field", "mask blur",
                           "physics flow", "physics field", "input stabiliser", "motion reveal", "inertia low-pass",
                           "debris drawing", "debris simulation", "blit", "state", "pre-pass", "past-frame capture"})
    EXPECT_EQ(collected.distinctTextsPerProgram.count(name), 1u) << "no text of \"" << name << "\" was compiled";
  // Floors well below today's 25 programs and 43 texts, so that merging a few programs does not
  // trip them while a collector that misses most of them does.
  EXPECT_GE(collected.distinctTextsPerProgram.size(), 20u);
  EXPECT_GE(collected.texts.size(), 30u);
}

// Every text, vertex and fragment, passes glslang for its own #version.
TEST(GlslStrict, EveryProgramTextPassesTheReferenceCompiler) {
  QFX_REQUIRE_GL();
  const Collected& collected = EveryProgram();
  ASSERT_TRUE(collected.complete) << "the effects did not run through every setting";
  ASSERT_FALSE(collected.texts.empty());
  std::set<std::string> checked;
  for (const auto& [key, names] : collected.texts) {
    const Verdict v = CheckWithGlslang(key.first, key.second, true);
    EXPECT_TRUE(v.passed) << (key.first == GL_VERTEX_SHADER ? "vertex" : "fragment") << " text of " << Names(names)
                          << ":\n"
                          << v.message;
    checked.insert(names.begin(), names.end());
  }
  std::string list;
  for (const std::string& n : checked) list += "\n  " + n;
  std::printf("%zu distinct texts of %zu programs checked:%s\n", collected.texts.size(), checked.size(), list.c_str());
}

// Every row of every program's uniform table finds its uniform in the programs that must have it:
// a uniform renamed in GLSL but not in its table would otherwise be dropped without a word.
TEST(UniformTables, EveryRowResolvesInEveryProgram) {
  QFX_REQUIRE_GL();
  const Collected& collected = EveryProgram();
  ASSERT_TRUE(collected.complete) << "the effects did not run through every setting";
  EXPECT_TRUE(collected.unresolved.empty()) << "unresolved: " << Names(collected.unresolved);
}

// A uniform that the wrapper main reads in every variant, renamed in the main text but not in the
// main pass's table: the general program lacks it, and the resolve check names it. The same text
// unchanged reports nothing.
class MainTextEffect : public qfx::FXBase {
 public:
  MainTextEffect(const char* from, const char* to) : FXBase("Test Main Text") {
    InitEffect("void main() { fragColor = texture(inputTexture, i_uv); }\n", false, 0, 0);
    std::string text = GetFragmentShader();
    for (size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + std::strlen(to)))
      text.replace(p, std::strlen(from), to);
    SetGeneralMainText(text);
  }
};

TEST(UniformTables, AMustHaveMainUniformRenamedIsReported) {
  QFX_REQUIRE_GL();
  struct Case {
    const char* from;
    const char* to;
    std::set<std::string> reported;
  } cases[] = {
      {"fxCleanOutput", "fxCleanOutput", {}},
      {"fxCleanOutput", "fxOutputClean", {"main: fxCleanOutput"}},
      {"fxInertiaPre", "fxPreInertia", {"main: fxInertiaPre"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    Collected collected;
    {
      Collecting scope(&collected);
      MainTextEffect effect(c.from, c.to);
      qfxtest::EffectHarness harness(&effect);
      ASSERT_TRUE(harness.Start(32, 24));
    }
    EXPECT_EQ(collected.unresolved, c.reported);
  }
}

// The report itself: a row whose uniform the program lacks is reported with the program's name;
// a row its variant may leave out, or a sampler row likewise, is not.
TEST(UniformTables, AMissingUniformIsReportedUnlessItsVariantMayLackIt) {
  QFX_REQUIRE_GL();
  ffglex::FFGLShader program;
  ASSERT_TRUE(program.CreateFullscreen("table probe", R"GLSL(
in vec2 uv;
out vec4 fragColor;
uniform float gain;
uniform sampler2D src;
void main() { fragColor = texture(src, uv) * gain; }
)GLSL"));
  struct Values {
    float gain, renamed, optional, onlyInTwo;
  };
  static constexpr qfx::UniformRow<Values> kRows[] = {
      {"gain", &Values::gain},
      {"oldGain", &Values::renamed},
      {"unusedHere", &Values::optional, qfx::kNoVariant},
      {"variantTwo", &Values::onlyInTwo, qfx::Variant(2)},
  };
  static constexpr qfx::SamplerRow kSamplers[] = {{"src", 0}, {"srcGone", 1}, {"srcOptional", 2, qfx::kNoVariant}};
  Collected collected;
  {
    Collecting scope(&collected);
    qfx::UniformLocations<Values> locations;
    locations.Resolve(program, kRows, 0);
    qfx::SetSamplerUnits(program, kSamplers, 0);
  }
  EXPECT_EQ(collected.unresolved, (std::set<std::string>{"table probe: oldGain", "table probe: srcGone"}));
  collected.unresolved.clear();
  {
    Collecting scope(&collected);
    qfx::UniformLocations<Values> locations;
    locations.Resolve(program, kRows, 2);
  }
  EXPECT_EQ(collected.unresolved, (std::set<std::string>{"table probe: oldGain", "table probe: variantTwo"}));
  program.Release();
}
