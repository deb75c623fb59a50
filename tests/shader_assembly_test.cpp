// Shader assembly as text (entry-point rename, coordinate redirect, safe-call
// rewrite, feature header, order of the pieces), plus the compile checks that
// only a real GLSL compiler can answer: the TileShear main text compiles and
// links, and the texts that must break do break.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "effect/TileShear.h"
#include "effect/TileShearShader.h"
#include "framework/ShaderAssembly.h"
#include "shaders/CommonLibrary.h"
#include "shaders/MemoryMains.h"
#include "shaders/SafeMath.h"
#include "shaders/WrapperMain.h"
#include "tests/support/TestGL.h"

namespace {

using qfx::AssemblyFlags;

const AssemblyFlags kTileShearFlags{true, true, true, false};

// The effect's nine parameters, then the framework's fifteen, in host order.
const std::vector<std::string> kParams = {
    "Density",     "Lines",        "Halftone",  "Rate",       "Hue",        "Base",
    "Background",  "Volume_3D",    "Mix",       "Motion_Mode", "Motion",    "Motion_Sens",
    "Motion_Decay", "Studio_3D",   "Debris",    "Collide",    "Ground",     "Material",
    "Edge_Smooth", "Inertia",      "Scope",     "Mask_Source", "Luma_Key",  "Render_Scale"};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// The part of an assembled main text that came from the effect.
std::string EffectPart(const std::string& mainText) {
  const std::string lib = qfx::shaders::kCommonLibrary;
  const std::string wrap = qfx::shaders::kWrapperMain;
  const size_t begin = mainText.find("// ---------------------------------------------------------------- uniforms");
  const size_t libEnd = mainText.find("return logo + col * (1.0 - logo.a);\n}\n", begin);
  const size_t wrapBegin = mainText.rfind("\n// ---------------------------------------------------------- wrapper main");
  if (begin == std::string::npos || libEnd == std::string::npos || wrapBegin == std::string::npos) return {};
  const size_t effBegin = libEnd + std::string("return logo + col * (1.0 - logo.a);\n}\n").size();
  // The effect's text sits between the markers that number its lines from 1 (as source 1).
  const std::string starts = "\n#line 1 1\n", ends = "\n#line 1 2\n";
  std::string part = mainText.substr(effBegin, wrapBegin - effBegin);
  if (part.compare(0, starts.size(), starts) != 0 || part.size() < starts.size() + ends.size() ||
      part.compare(part.size() - ends.size(), ends.size(), ends) != 0)
    return "(no line markers around the effect's text)";
  return part.substr(starts.size(), part.size() - starts.size() - ends.size());
}

// ------------------------------------------------------------- ReplaceCalls

struct RewriteCase {
  const char* in;
  const char* out;
};

TEST(RewriteSafeCalls, RewritesCallsOnlyWhereTheNameStartsACall) {
  const RewriteCase cases[] = {
      {"y = pow(x, 2.0);", "y = fxPow(x, 2.0);"},
      {"pow(x, 2.0)", "fxPow(x, 2.0)"},                      // at the very start
      {"y = pow \t (x, 2.0);", "y = fxPow \t (x, 2.0);"},    // blanks and tabs are skipped
      {"y = pow\n(x, 2.0);", "y = pow\n(x, 2.0);"},          // a newline is not
      {"y = mypow(x) + _pow(x) + v.pow(x) + 2pow(x);", "y = mypow(x) + _pow(x) + v.pow(x) + 2pow(x);"},
      {"y = inversesqrt(x) + sqrt(x);", "y = inversesqrt(x) + fxSqrt(x);"},
      {"y = log2(x) + log(x);", "y = fxLog2(x) + fxLog(x);"},
      {"y = log10(x) + logistic(x) + atan2(a, b);", "y = log10(x) + logistic(x) + atan2(a, b);"},
      {"y = POW(x) + Sqrt(x);", "y = POW(x) + Sqrt(x);"},   // case-sensitive
      {"float powder; // pow", "float powder; // pow"},
      {"y = x * pow", "y = x * pow"},                         // the name ends the text
      {"y = x * pow  \t", "y = x * pow  \t"},                 // only blanks follow
      {"pow(pow(x, y), z)", "fxPow(fxPow(x, y), z)"},
      {"smoothstep(a, b, normalize(v).x) + atan(y, x) + sqrt(sqrt(q))",
       "fxSmoothstep(a, b, fxNormalize(v).x) + fxAtan(y, x) + fxSqrt(fxSqrt(q))"},
      {"// log(x) in a comment", "// fxLog(x) in a comment"},  // comments are not special
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qfx::RewriteSafeCalls(c.in), c.out) << "input: " << c.in;
    // Rewriting a rewritten text changes nothing.
    EXPECT_EQ(qfx::RewriteSafeCalls(c.out), c.out) << "input: " << c.out;
  }
}

TEST(RewriteSafeCalls, ReplaceCallsUsesTheGivenNameAndReplacement) {
  std::string t = "a = foo(1) + foo (2) + barfoo(3) + foo";
  qfx::ReplaceCalls(t, "foo", "q");
  EXPECT_EQ(t, "a = q(1) + q (2) + barfoo(3) + foo");
  // A replacement that contains the name is not rewritten again.
  std::string u = "foo(x) foo(y)";
  qfx::ReplaceCalls(u, "foo", "foofoo");
  EXPECT_EQ(u, "foofoo(x) foofoo(y)");
}

// ------------------------------------------------------------- main text

TEST(AssembleMainText, EntryPointAndCoordinateRedirect) {
  struct Case {
    const char* effect;
    const char* expected;
  } cases[] = {
      {"void main() { fragColor = texture(inputTexture, i_uv); }",
       "void fxMainQuarn() { fragColor = texture(inputTexture, fxUV); }"},
      // Only the first "void main()" is renamed.
      {"void main() {}\nvoid main() {}", "void fxMainQuarn() {}\nvoid main() {}"},
      // A blank before the parenthesis or void inside it keeps the entry point.
      {"void main () {}", "void main () {}"},
      {"void main(void) {}", "void main(void) {}"},
      // The comment is renamed, the real main is not.
      {"// void main() draws the picture\nvoid main() {}", "// void fxMainQuarn() draws the picture\nvoid main() {}"},
      // Plain substring replacement, also inside identifiers and comments.
      {"vec2 pi_uv = i_uv; // i_uv i_uvi_uv", "vec2 pfxUV = fxUV; // fxUV fxUVfxUV"},
      {"no entry point here", "no entry point here"},
  };
  for (const auto& c : cases) {
    const std::string text = qfx::AssembleMainText(c.effect, kTileShearFlags);
    EXPECT_EQ(EffectPart(text), c.expected) << "effect: " << c.effect;
  }
}

// The feature header, then the safe-math block as it stands, then the library, the effect's text
// and the wrapper main with every call rewritten; only the effect's coordinate is redirected.
TEST(AssembleMainText, PiecesInOrderAndOnlyTheBodyRewritten) {
  const std::string effect = "void main() { float k = pow(fract(i_uv.x), 2.0); fragColor = vec4(k); }\n";
  const std::string text = qfx::AssembleMainText(effect, kTileShearFlags);

  // The header first, so that its switches and declarations come before every use.
  const std::string header = qfx::FeatureHeader(kTileShearFlags);
  ASSERT_EQ(text.compare(0, header.size(), header), 0) << text.substr(0, 300);
  // The safe-math block follows untouched: its guarded overloads still call the built-ins
  // (rewritten, they would call themselves).
  const std::string safe = qfx::shaders::kSafeMath;
  ASSERT_EQ(text.compare(header.size(), safe.size(), safe), 0);
  EXPECT_NE(qfx::RewriteSafeCalls(safe), safe);

  // Library, effect, wrapper: in this order, nothing but line directives between them.
  const std::string body = text.substr(header.size() + safe.size());
  const std::string library = qfx::RewriteSafeCalls(qfx::shaders::kCommonLibrary);
  const std::string wrapper = qfx::RewriteSafeCalls(qfx::shaders::kWrapperMain);
  const std::string renamed = "void fxMainQuarn() { float k = fxPow(fract(fxUV.x), 2.0); fragColor = vec4(k); }\n";
  ASSERT_EQ(body.compare(0, library.size(), library), 0);
  const size_t effectAt = body.find(renamed, library.size());
  ASSERT_NE(effectAt, std::string::npos);
  ASSERT_GE(body.size(), effectAt + renamed.size() + wrapper.size());
  const size_t wrapperAt = body.size() - wrapper.size();
  EXPECT_EQ(body.compare(wrapperAt, wrapper.size(), wrapper), 0);
  for (const std::string& between : {body.substr(library.size(), effectAt - library.size()),
                                     body.substr(effectAt + renamed.size(), wrapperAt - effectAt - renamed.size())}) {
    std::istringstream lines(between);
    for (std::string line; std::getline(lines, line);) EXPECT_TRUE(line.empty() || line.rfind("#line ", 0) == 0) << line;
  }
  // No plain call is left; the wrapper keeps the platform's i_uv and calls the renamed main.
  EXPECT_EQ(qfx::RewriteSafeCalls(body), body);
  EXPECT_EQ(Count(body, "i_uv"), Count(library, "i_uv") + Count(wrapper, "i_uv"));
  EXPECT_GT(Count(wrapper, "i_uv"), 0u);
  EXPECT_NE(wrapper.find("fxMainQuarn();"), std::string::npos);
  EXPECT_EQ(Count(text, "void main()"), 1u);
}

TEST(AssembleMainText, FeatureHeaderFollowsEachFlag) {
  const char* names[] = {"FX_GENERIC_INERTIA", "FX_MAKE_3D", "FX_MOTION_REVEAL", "FX_BRAND"};
  for (int bit = 0; bit < 4; ++bit) {
    AssemblyFlags f{bit == 0, bit == 1, bit == 2, bit == 3};
    const std::string text = qfx::AssembleMainText("void main() {}", f);
    for (int k = 0; k < 4; ++k) {
      const std::string line = std::string("#define ") + names[k] + (k == bit ? " 1\n" : " 0\n");
      EXPECT_NE(text.find(line), std::string::npos) << line;
    }
  }
}

TEST(AssembleMainText, SameInputsGiveIdenticalTexts) {
  const std::string a = qfx::AssembleMainText(qfx::kTileShearShader, kTileShearFlags);
  const std::string b = qfx::AssembleMainText(std::string(qfx::kTileShearShader), kTileShearFlags);
  EXPECT_EQ(a, b);
  EXPECT_EQ(qfx::AssemblePreText(qfx::kTileShearShader), qfx::AssemblePreText(qfx::kTileShearShader));
  EXPECT_NE(a, qfx::AssembleMainText(qfx::kTileShearShader, AssemblyFlags{}));
}

TEST(AssembleMemoryTexts, PreAndStateTextsKeepTheCoordinateAndOwnTheirMain) {
  const std::string effect = "vec4 fxPre(vec2 p) { return vec4(i_uv, p); }\nvoid main() { fragColor = vec4(sqrt(2.0)); }\n";
  const struct {
    std::string text;
    const char* define;
    const char* mainLine;
  } cases[] = {
      {qfx::AssemblePreText(effect), "#define FX_PRE 1\n", qfx::shaders::kPreMain},
      {qfx::AssembleStateText(effect), "#define FX_STATE 1\n", qfx::shaders::kStateMain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.define);
    const std::string start = std::string(c.define) + "vec2 fxUV = vec2(0.0);\nvec2 fxUV0 = vec2(0.0);\nuniform sampler2D revealField;\n" +
                              qfx::shaders::kSafeMath + qfx::RewriteSafeCalls(qfx::shaders::kCommonLibrary);
    ASSERT_GE(c.text.size(), start.size());
    ASSERT_EQ(c.text.compare(0, start.size(), start), 0);
    // No redirect, own entry point renamed, the one-line main appended on its own line, calls rewritten.
    EXPECT_NE(c.text.find("return vec4(i_uv, p);"), std::string::npos);
    EXPECT_NE(c.text.find("void fxUnusedMainQuarn() { fragColor = vec4(fxSqrt(2.0)); }"), std::string::npos);
    EXPECT_NE(c.text.find(std::string("\n") + c.mainLine + "\n"), std::string::npos);
    EXPECT_EQ(c.text.find("FX_GENERIC_INERTIA"), std::string::npos);
    EXPECT_EQ(c.text.find("inertiaField"), std::string::npos);
    EXPECT_EQ(c.text.find("fxMainQuarn"), std::string::npos);
  }
}

TEST(TileShearText, IsWrittenForTheFrameworkAsAssembled) {
  const std::string effect = qfx::kTileShearShader;
  // One real entry point; the effect leaves the body inertia to the framework.
  EXPECT_EQ(Count(effect, "void main()"), 1u);
  EXPECT_TRUE(IMAG_TileShear().GenericInertia());
  const std::string part = EffectPart(qfx::AssembleMainText(effect, kTileShearFlags));
  ASSERT_FALSE(part.empty());
  EXPECT_EQ(part.find("i_uv"), std::string::npos);
  EXPECT_NE(part.find("void fxMainQuarn()"), std::string::npos);
  EXPECT_EQ(Count(part, "fxSmoothstep("), Count(effect, "smoothstep("));
}

// ------------------------------------------------------------- compile checks (llvmpipe)

std::string CompileLog(const std::string& assembled, GLuint* programOut = nullptr) {
  std::string log;
  const GLuint p = qfxtest::CompileProgram(qfxtest::kEffectVS, qfxtest::SdkPrefix(kParams) + assembled, &log);
  if (programOut)
    *programOut = p;
  else if (p)
    glDeleteProgram(p);
  return p ? std::string() : (log.empty() ? std::string("failed without a log") : log);
}

TEST(AssembledTextsCompile, TileShearMainTextCompilesAndLinks) {
  QFX_REQUIRE_GL();
  GLuint p = 0;
  const std::string log = CompileLog(qfx::AssembleMainText(qfx::kTileShearShader, kTileShearFlags), &p);
  ASSERT_NE(p, 0u) << log;
  // The framework's uniforms are live in the linked program.
  for (const char* u : {"maxUV", "maskField", "physField", "fieldTexel", "revealField", "fxInertiaPre", "fxCleanOutput", "Inertia",
                        "Studio_3D", "Motion", "Density", "Lines", "Scope", "Mask_Source", "Luma_Key"})
    EXPECT_GE(glGetUniformLocation(p, u), 0) << u;
  glDeleteProgram(p);
}

TEST(AssembledTextsCompile, EveryFlagCombinationAndTheMemoryTextsCompile) {
  QFX_REQUIRE_GL();
  const std::string effect = std::string(qfx::kTileShearShader) +
                             "\nvec4 fxPre(vec2 p) { return vec4(p, 0.0, 1.0); }\n"
                             "vec4 fxState(vec2 p) { return stateAt(p) * 0.5; }\n";
  EXPECT_EQ(CompileLog(qfx::AssembleMainText(effect, AssemblyFlags{})), "");
  EXPECT_EQ(CompileLog(qfx::AssembleMainText(effect, AssemblyFlags{true, true, true, true})), "");
  EXPECT_EQ(CompileLog(qfx::AssemblePreText(effect)), "");
  EXPECT_EQ(CompileLog(qfx::AssembleStateText(effect)), "");
}

TEST(AssembledTextsCompile, TextsThatMustBreakDoBreak) {
  QFX_REQUIRE_GL();
  const char* broken[] = {
      // No guarded overload after the rewrite.
      "void main() { fragColor = vec4(log(vec2(2.0)), 0.0, 1.0); }",
      "void main() { fragColor = vec4(atan(vec4(1.0), vec4(2.0))); }",
      "void main() { fragColor = vec4(normalize(2.0)); }",
      // The entry point is not recognised: the wrapper calls a missing fxMainQuarn.
      "void main () { fragColor = vec4(1.0); }",
      // The comment took the rename: the real main clashes with the wrapper's.
      "// void main() is below\nvoid main() { fragColor = vec4(1.0); }",
  };
  for (const char* effect : broken) {
    qfxtest::ExpectDebugMessages compileErrors;  // the compiler reports each failure as a GL debug error too
    const std::string log = CompileLog(qfx::AssembleMainText(effect, kTileShearFlags));
    EXPECT_NE(log, "") << effect;
    if (getenv("QFX_SHOW_LOGS")) printf("%s\n--> %s\n", effect, log.c_str());
  }
  // The same built-ins with guarded overloads compile.
  EXPECT_EQ(CompileLog(qfx::AssembleMainText(
                "void main() { fragColor = vec4(log(vec3(2.0)), atan(1.0, 2.0)) + normalize(vec4(1.0)); }",
                kTileShearFlags)),
            "");
}


// Every declaration of the feature header is one the assembled program needs: without it the text
// no longer compiles, and the compiler names what is missing.
TEST(AssembledTextsCompile, EveryHeaderDeclarationIsOneTheProgramUses) {
  QFX_REQUIRE_GL();
  const AssemblyFlags all{true, true, true, true};
  const std::string text = qfx::AssembleMainText(qfx::kTileShearShader, all);
  const std::string header = qfx::FeatureHeader(all);
  ASSERT_EQ(text.compare(0, header.size(), header), 0);
  ASSERT_EQ(CompileLog(text), "");
  int declarations = 0;
  for (size_t at = 0, end = 0; at < header.size(); at = end) {
    end = header.find('\n', at) + 1;
    const std::string line = header.substr(at, end - at);  // "uniform float fxCleanOutput;\n", "vec2 fxUV = vec2(0.0);\n"
    if (line[0] == '#') continue;
    ++declarations;
    // The declared name: the last word before the initialiser or the semicolon.
    const std::string declaration = line.substr(0, line.find_first_of("=;"));
    const size_t last = declaration.find_last_not_of(' ');
    const size_t name = declaration.find_last_of(' ', last) + 1;
    const std::string declared = declaration.substr(name, last + 1 - name);
    std::string without = text;
    without.erase(at, end - at);
    qfxtest::ExpectDebugMessages compileError;
    EXPECT_NE(CompileLog(without).find(declared), std::string::npos) << "without " << line;
  }
  EXPECT_GT(declarations, 0);
}

// A compile error in the effect's text is reported at the effect's own line number, in every
// program its text goes into, whatever the framework put before it ("0:4(19): error: ..." on Mesa,
// which does not print the source number the text sets).
TEST(AssembledTextsCompile, AnErrorInTheEffectNamesTheEffectsOwnLine) {
  QFX_REQUIRE_GL();
  const std::string effect =
      "vec4 fxPre(vec2 p) { return vec4(p, 0.0, 1.0); }\n"
      "vec4 fxState(vec2 p) { return vec4(p, 0.0, 1.0); }\n"
      "void main() {\n"
      "    fragColor = vec4(noSuchName);\n"
      "}\n";
  for (const std::string& text :
       {qfx::AssembleMainText(effect, kTileShearFlags), qfx::AssemblePreText(effect), qfx::AssembleStateText(effect)}) {
    qfxtest::ExpectDebugMessages compileError;
    const std::string log = CompileLog(text);
    // The line of the log that names the error, up to the name: "...0:4(19): error: `".
    const size_t name = log.find("noSuchName");
    ASSERT_NE(name, std::string::npos) << log;
    const size_t line = log.rfind('\n', name) + 1;  // 0 when it is the first line
    EXPECT_NE(log.substr(line, name - line).find(":4("), std::string::npos) << log;
  }
}

}  // namespace
