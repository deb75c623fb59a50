// The common GLSL library, the safe-math block, the wrapper main and the
// TileShear effect text, run for real on llvmpipe: tiny float targets, values
// read back and compared with results worked out by hand from the formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "effect/TileShearShader.h"
#include "framework/ShaderAssembly.h"
#include "shaders/CommonLibrary.h"
#include "shaders/SafeMath.h"
#include "tests/support/TestGL.h"

namespace {

const std::vector<std::string> kParams = {
    "Density",     "Lines",        "Halftone",  "Rate",       "Hue",        "Base",
    "Background",  "Volume_3D",    "Mix",       "Motion_Mode", "Motion",    "Motion_Sens",
    "Motion_Decay", "Studio_3D",   "Debris",    "Collide",    "Ground",     "Material",
    "Edge_Smooth", "Inertia",      "Scope",     "Mask_Source", "Luma_Key",  "Render_Scale"};

using Px = std::vector<float>;  // expected RGBA

// Programs and textures made by a test, released when it ends.
class GpuTest : public ::testing::Test {
 protected:
  // Texture creation and the render target bind on the active unit, so a scratch unit stays
  // active; the samplers' units only change inside Bind.
  static constexpr int kScratchUnit = 14;

  void SetUp() override {
    QFX_REQUIRE_GL();
    glActiveTexture(GL_TEXTURE0 + kScratchUnit);
  }
  void TearDown() override {
    for (GLuint p : programs_) glDeleteProgram(p);
    for (GLuint t : textures_) qfxtest::DeleteTexture(t);
    for (int unit = 0; unit < 16; ++unit) {
      glActiveTexture(GL_TEXTURE0 + unit);
      glBindTexture(GL_TEXTURE_2D, 0);
    }
    glActiveTexture(GL_TEXTURE0);
  }

  // A program of the library (rewritten like an assembled body) followed by `body`.
  GLuint Library(const std::string& body) {
    return Build(std::string(qfx::shaders::kSafeMath) +
                 qfx::RewriteSafeCalls(std::string(qfx::shaders::kCommonLibrary) + body));
  }
  // The main program of an effect text, as the framework assembles it.
  GLuint Effect(const std::string& effect, const qfx::AssemblyFlags& flags) {
    return Build(qfx::AssembleMainText(effect, flags));
  }
  GLuint Build(const std::string& assembled) {
    std::string log;
    const GLuint p = qfxtest::CompileProgram(qfxtest::kEffectVS, qfxtest::SdkPrefix(kParams) + assembled, &log);
    EXPECT_NE(p, 0u) << log;
    if (p) {
      programs_.push_back(p);
      Set2(p, "maxUV", 1.0f, 1.0f);
    }
    return p;
  }

  GLuint Texture(int w, int h, const std::vector<float>& rgba) {
    const GLuint t = qfxtest::MakeFloatTexture(w, h, rgba);
    textures_.push_back(t);
    return t;
  }
  GLuint Solid(float r, float g, float b, float a) { return Texture(1, 1, {r, g, b, a}); }

  static void Set1(GLuint p, const char* n, float v) {
    glUseProgram(p);
    glUniform1f(glGetUniformLocation(p, n), v);
  }
  static void Set2(GLuint p, const char* n, float x, float y) {
    glUseProgram(p);
    glUniform2f(glGetUniformLocation(p, n), x, y);
  }
  static void Bind(GLuint p, const char* sampler, int unit, GLuint tex) {
    glUseProgram(p);
    glUniform1i(glGetUniformLocation(p, sampler), unit);
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, tex);
    glActiveTexture(GL_TEXTURE0 + kScratchUnit);
  }
  static std::vector<float> Render(GLuint p, int w, int h) {
    Set2(p, "resolution", float(w), float(h));
    return qfxtest::RenderToFloat(p, w, h);
  }

 private:
  std::vector<GLuint> programs_, textures_;
};

void ExpectPixel(const std::vector<float>& img, int w, int x, int y, const Px& want, float tol,
                 const std::string& what) {
  const float* got = qfxtest::Texel(img, w, x, y);
  for (size_t c = 0; c < want.size(); ++c) {
    if (std::isinf(want[c]))
      EXPECT_EQ(got[c], want[c]) << what << " channel " << c;
    else
      EXPECT_NEAR(got[c], want[c], tol * std::max(1.0f, std::fabs(want[c]))) << what << " channel " << c;
  }
}

// One row of cases: the fragment at column i evaluates case i.
void ExpectRow(const std::vector<float>& img, const std::vector<Px>& want, float tol, const std::string& what) {
  for (size_t i = 0; i < want.size(); ++i)
    ExpectPixel(img, int(want.size()), int(i), 0, want[i], tol, what + " case " + std::to_string(i));
}

float Smooth01(float t) {
  t = std::min(1.0f, std::max(0.0f, t));
  return t * t * (3 - 2 * t);
}

// ------------------------------------------------------------------ safe math

TEST_F(GpuTest, SafeMathGuardedResults) {
  // Every argument goes through the uniform z (0) so that nothing is folded at compile time.
  const GLuint p = Build(std::string(qfx::shaders::kSafeMath) + R"GLSL(
uniform float z;
void main() {
    int i = int(gl_FragCoord.x);
    vec4 r = vec4(0.0);
    if (i == 0) r = vec4(fxPow(z, 2.0), fxPow(z, 0.0), fxPow(z, -1.0), fxPow(z, -2.0));
    if (i == 1) r = vec4(fxPow(z - 2.0, 2.0), fxPow(vec3(z, z + 4.0, z - 1.0), vec3(0.5)));
    if (i == 2) r = vec4(fxSqrt(z - 1.0), fxSqrt(vec2(z - 4.0, z + 9.0)), fxSqrt(vec4(z + 16.0)).w);
    if (i == 3) r = vec4(fxLog(z), fxLog(z - 5.0), fxLog2(z), fxLog2(vec3(z - 3.0)).y);
    if (i == 4) r = vec4(fxAtan(z, z), fxAtan(z, z - 1.0), fxAtan(z + 1.0), fxAtan(z + 1e-21, z - 1e-21));
    if (i == 5) r = vec4(fxNormalize(vec3(z)), fxNormalize(vec3(z + 3.0, z, z + 4.0)).z);
    if (i == 6) r = vec4(fxNormalize(vec2(z)), length(fxNormalize(vec4(z))), fxNormalize(vec2(z + 2.0, z)).x);
    if (i == 7) r = vec4(fxSmoothstep(0.5, 0.5, z + 0.4999), fxSmoothstep(0.5, 0.5, z + 0.5),
                         fxSmoothstep(0.5, 0.5, z + 0.7), fxSmoothstep(z, z, z - 1e-3));
    if (i == 8) r = vec4(fxSmoothstep(1.0, 0.0, z + 0.25), 1.0 - fxSmoothstep(0.0, 1.0, z + 0.25),
                         fxSmoothstep(1.0, 0.0, z - 2.0), fxSmoothstep(1.0, 0.0, z + 3.0));
    if (i == 9) r = vec4(fxSmoothstep(vec3(0.0, 0.5, 1.0), vec3(1.0, 0.5, 0.0), vec3(z + 0.5)),
                         fxSmoothstep(0.0, 1.0, vec4(z + 0.25)).w);
    if (i == 10) r = vec4(fxSmoothstep(0.0, 1.0, vec2(0.25, 0.75) + z),
                          fxSmoothstep(vec2(0.0, 2.0), vec2(1.0, 2.0), vec2(0.5, 1.9) + z));
    fragColor = r;
}
)GLSL");
  ASSERT_NE(p, 0u);
  Set1(p, "z", 0.0f);
  const float inf = std::numeric_limits<float>::infinity();
  const float ln = std::log(1e-30f), lg2 = std::log2(1e-30f), pi = 3.14159265f;
  const float s25 = 0.15625f;  // smoothstep(0, 1, 0.25)
  ExpectRow(Render(p, 11, 1),
            {
                {0, 1, 1e30f, inf},           // pow of a zero base: floor 1e-30; -2 leaves the float range
                {0, 0, 2, 0},                 // negative bases are floored first: pow(-2, 2) is 0
                {0, 0, 3, 4},                 // sqrt(-1) is 0
                {ln, ln, lg2, lg2},           // log and log2 of 0 and of negatives: finite
                {0, pi, pi / 4, 0},           // atan(0,0) is 0, atan(0,-1) is pi
                {0, 0, 1, 0.8f},              // zero vec3 faces the viewer
                {0, 0, 0, 1},                 // zero vec2 / vec4 stay zero
                {0, 1, 1, 0},                 // equal edges: a hard step at the edge
                {1 - s25, 1 - s25, 1, 0},     // reversed edges mirror the ramp
                {0.5f, 1, 0.5f, s25},         // per-component edges
                {s25, 1 - s25, 0.5f, 0},      // float edges with vectors, vector edges
            },
            1e-4f, "safe math");
}

// ------------------------------------------------------------- hashes, noise

// The hash steps of the library in single precision, for hand-checked values. The last
// fract takes the fractional part of a product near 100-200, so a few float roundings
// apart the GPU and this code may differ by a few 1e-3.
float Fract(float x) { return x - std::floor(x); }
float Hash21(float x, float y) {
  float v[3] = {Fract(x * 0.1031f), Fract(y * 0.1031f), Fract(x * 0.1031f)};
  const float d = v[0] * (v[1] + 33.33f) + v[1] * (v[2] + 33.33f) + v[2] * (v[0] + 33.33f);
  for (float& c : v) c += d;
  return Fract((v[0] + v[1]) * v[2]);
}
std::vector<float> Hash32(float x, float y) {
  float v[3] = {Fract(x * 0.1031f), Fract(y * 0.1030f), Fract(x * 0.0973f)};
  const float d = v[0] * (v[1] + 33.33f) + v[1] * (v[0] + 33.33f) + v[2] * (v[2] + 33.33f);
  for (float& c : v) c += d;
  return {Fract((v[0] + v[1]) * v[2]), Fract((v[0] + v[2]) * v[1]), Fract((v[1] + v[2]) * v[0])};
}

TEST_F(GpuTest, HashesStayInTheUnitIntervalAndMatchTheirSteps) {
  const GLuint p = Library(R"GLSL(
uniform vec2 offs;
uniform float scale;
void main() {
    vec2 q = (gl_FragCoord.xy - 32.0) * scale + offs;
    vec2 h2 = hash22(q);
    vec3 h3 = hash32(q);
    fragColor = vec4(hash11(q.x * 0.37 + q.y), hash21(q), min(min(h2.x, h2.y), min(h3.x, min(h3.y, h3.z))),
                     max(max(h2.x, h2.y), max(h3.x, max(h3.y, h3.z))));
}
)GLSL");
  ASSERT_NE(p, 0u);
  const struct {
    float ox, oy, scale;
  } sweeps[] = {{0, 0, 1}, {0.5f, -0.25f, 37.77f}, {1e4f, -3e3f, 113.1f}, {-7.3f, 2.1f, 0.013f}};
  for (const auto& s : sweeps) {
    SCOPED_TRACE(testing::Message() << "sweep from (" << s.ox << ", " << s.oy << ") at scale " << s.scale);
    Set2(p, "offs", s.ox, s.oy);
    Set1(p, "scale", s.scale);
    const auto img = Render(p, 64, 64);
    double sum = 0;
    int low = 0, high = 0;
    for (size_t i = 0; i < img.size(); ++i) {
      ASSERT_GE(img[i], 0.0f) << "sweep scale " << s.scale;
      ASSERT_LT(img[i], 1.0f) << "sweep scale " << s.scale;
      if (i % 4 == 1) {
        sum += img[i];
        low += img[i] < 0.1f;
        high += img[i] > 0.9f;
      }
    }
    const int n = 64 * 64;
    if (s.scale > 0.5f) {  // a spread-out sweep looks uniform
      EXPECT_NEAR(sum / n, 0.5, 0.05);
      EXPECT_GT(low, n / 20);
      EXPECT_GT(high, n / 20);
    }
  }

  // Hand-checked values at a few points.
  const GLuint q = Library(R"GLSL(
uniform vec2 pt;
void main() { fragColor = vec4(hash21(pt), hash32(pt)); }
)GLSL");
  ASSERT_NE(q, 0u);
  for (auto pt : std::vector<std::pair<float, float>>{{0, 0}, {1, 2}, {3.5f, -7.25f}, {17, 5}}) {
    Set2(q, "pt", pt.first, pt.second);
    const auto img = Render(q, 1, 1);
    const auto h3 = Hash32(pt.first, pt.second);
    ExpectPixel(img, 1, 0, 0, {Hash21(pt.first, pt.second), h3[0], h3[1], h3[2]}, 5e-3f,
                "hash at " + std::to_string(pt.first) + "," + std::to_string(pt.second));
  }
}

TEST_F(GpuTest, ValueNoiseAndFractalSums) {
  const GLuint p = Library(R"GLSL(
void main() {
    vec2 i = floor(gl_FragCoord.xy) * 3.0 - 50.0;   // integer lattice points
    float mid = 0.25 * (hash21(i) + hash21(i + vec2(1.0, 0.0)) + hash21(i + vec2(0.0, 1.0)) + hash21(i + vec2(1.0)));
    fragColor = vec4(vnoise(i) - hash21(i), vnoise(i + 0.5) - mid, fbm2(gl_FragCoord.xy * 0.173 + 0.31),
                     fbm3(vec3(gl_FragCoord.xy * 0.21, 0.7)));
}
)GLSL");
  ASSERT_NE(p, 0u);
  const auto img = Render(p, 32, 32);
  float fMin = 1, fMax = 0, sMin = 1, sMax = 0;
  for (size_t i = 0; i < img.size(); i += 4) {
    EXPECT_NEAR(img[i], 0.0f, 1e-6f) << "vnoise at a lattice point is hash21 of it";
    EXPECT_NEAR(img[i + 1], 0.0f, 1e-5f) << "vnoise at a cell centre averages its corners";
    fMin = std::min(fMin, img[i + 2]);
    fMax = std::max(fMax, img[i + 2]);
    sMin = std::min(sMin, img[i + 3]);
    sMax = std::max(sMax, img[i + 3]);
  }
  EXPECT_GE(fMin, 0.0f);
  EXPECT_LE(fMax, 1.0f);
  EXPECT_GT(fMax - fMin, 0.3f) << "fbm2 is not flat";
  EXPECT_GT(sMin, -0.1f);
  EXPECT_LT(sMax, 1.1f);
  EXPECT_GT(sMax - sMin, 0.3f) << "fbm3 is not flat";
}

// ------------------------------------------------------------ input and mask

TEST_F(GpuTest, MaskAtHonoursScopeSourceAndKey) {
  const GLuint p = Library(R"GLSL(
void main() { vec2 uv = i_uv / maxUV; fragColor = vec4(maskAt(uv), srcRGB(uv)); }
)GLSL");
  ASSERT_NE(p, 0u);
  // transparent; straight luma 0.12 at alpha 0.5; opaque white; bright but alpha at 5e-5 (no colour).
  Bind(p, "inputTexture", 0,
       Texture(4, 1, {0, 0, 0, 0, 0.06f, 0.06f, 0.06f, 0.5f, 1, 1, 1, 1, 4e-5f, 4e-5f, 4e-5f, 5e-5f}));
  const struct {
    float scope, source, key;
    std::vector<float> mask;
    const char* what;
  } cases[] = {
      {0, 0, 0.12f, {1, 1, 1, 1}, "full frame: 1 everywhere, transparent too"},
      {1, 0.4f, 0.12f, {0, 0.5f, 1, 5e-5f}, "0.4 rounds to the alpha source"},
      {1, 0.6f, 0.12f, {0, 0.5f, 1, 0}, "0.6 rounds to the luma key; luma at the key gives 0.5"},
      {1, 1, 0, {0, 1, 1, 0}, "the key never passes a pixel without alpha"},
      {1, 2, 0.12f, {1, 1, 1, 1}, "source 2 is solid"},
      {1, 3, 0.12f, {0, 0.5f, 1, 5e-5f}, "any other source reads the alpha"},
  };
  for (const auto& c : cases) {
    Set1(p, "Scope", c.scope);
    Set1(p, "Mask_Source", c.source);
    Set1(p, "Luma_Key", c.key);
    const auto img = Render(p, 4, 1);
    const float straight[4] = {0, 0.12f, 1, 0};  // srcRGB: black at alpha 1e-4 or less
    for (int x = 0; x < 4; ++x)
      ExpectPixel(img, 4, x, 0, {c.mask[x], straight[x], straight[x], straight[x]}, 1e-5f,
                  std::string(c.what) + ", texel " + std::to_string(x));
  }
}

TEST_F(GpuTest, SourceLookupsCoverOnlyThePicturePartOfTheTexture) {
  const GLuint p = Library(R"GLSL(
void main() {
    vec2 uv = i_uv / maxUV;
    fragColor = vec4(srcPM(uv).r, srcPM(vec2(2.0, 0.5)).r, srcPM(vec2(-1.0, 0.5)).r, 0.0);
}
)GLSL");
  ASSERT_NE(p, 0u);
  std::vector<float> tex;
  for (int i = 0; i < 8; ++i) tex.insert(tex.end(), {i / 8.0f, 0, 0, 1});
  Bind(p, "inputTexture", 0, Texture(8, 1, tex));
  Set2(p, "maxUV", 0.5f, 1.0f);  // the picture fills the left half of the texture
  const auto img = Render(p, 4, 1);
  // Past the right edge: the centre of the picture's last texel (3); texel 4, outside, never mixes in.
  for (int x = 0; x < 4; ++x) ExpectPixel(img, 4, x, 0, {x / 8.0f, 0.375f, 0, 0}, 1e-5f, "srcPM");
}

// ----------------------------------------------- premultiplied helpers, ramps

TEST_F(GpuTest, PremultipliedHelpersRampsAndHud) {
  const GLuint p = Library(R"GLSL(
uniform float nanV;
uniform float infV;
void main() {
    int i = int(gl_FragCoord.x);
    vec3 c0 = vec3(1.0, 0.0, 0.0), c1 = vec3(0.0, 1.0, 0.0), c2 = vec3(0.0, 0.0, 1.0), c3 = vec3(1.0);
    vec3 col = vec3(0.2, 0.4, 0.6);
    float al = 0.7;
    vec4 r = vec4(-9.0);
    if (i == 0) r = safePM(vec4(0.3, nanV, 0.2, 0.5));
    if (i == 1) r = safePM(vec4(0.3, 0.2, infV, 1.0));
    if (i == 2) r = safePM(vec4(1.0, 0.5, 0.2, 0.4));
    if (i == 3) r = safePM(vec4(-1.0, 2.0, 0.5, 1.5));
    if (i == 4) r = outPM(vec3(2.0, 0.5, -1.0), 1.5);
    if (i == 5) r = outPM(vec3(0.5, 0.8, 0.1), 0.5);
    if (i == 6) r = over(vec4(0.2, 0.3, 0.4, 1.0), vec4(1.0));
    if (i == 7) r = over(vec4(0.25, 0.0, 0.0, 0.5), vec4(0.0, 0.5, 0.0, 0.5));
    if (i == 8) r = vec4(grad4(0.0, c0, c1, c2, c3), 0.0);
    if (i == 9) r = vec4(grad4(0.5, c0, c1, c2, c3), 0.0);
    if (i == 10) r = vec4(grad4(1.0, c0, c1, c2, c3), 0.0);
    if (i == 11) r = vec4(grad4(-1.0, c0, c1, c2, c3), 0.0);
    if (i == 12) r = vec4(grad4(2.0, c0, c1, c2, c3), 0.0);
    if (i == 13) r = vec4(grad4(1.0 / 6.0, c0, c1, c2, c3), 0.0);
    if (i == 14) r = vec4(hex(0x336699), 0.0);
    if (i == 15) { hudOver(col, al, vec4(0.0)); r = vec4(col, al); }
    if (i == 16) { hudOver(col, al, vec4(0.1, 0.2, 0.3, 1.0)); r = vec4(col, al); }
    if (i == 17) { al = 0.0; hudOver(col, al, vec4(0.0)); r = vec4(col, al); }
    if (i == 18) { col = vec3(1.0, 0.0, 0.0); al = 1.0; hudOver(col, al, vec4(0.0, 0.5, 0.0, 0.5)); r = vec4(col, al); }
    fragColor = r;
}
)GLSL");
  ASSERT_NE(p, 0u);
  Set1(p, "nanV", std::numeric_limits<float>::quiet_NaN());
  Set1(p, "infV", std::numeric_limits<float>::infinity());
  ExpectRow(Render(p, 19, 1),
            {
                {0, 0, 0, 0},                   // a NaN component: transparent black
                {0, 0, 0, 0},                   // an infinite component too
                {0.4f, 0.4f, 0.2f, 0.4f},       // colour limited to alpha
                {0, 1, 0.5f, 1},                // clamped to 0..1 first
                {1, 0.5f, 0, 1},                // outPM clamps colour and coverage
                {0.25f, 0.4f, 0.05f, 0.5f},
                {0.2f, 0.3f, 0.4f, 1},          // an opaque top hides what is under it
                {0.25f, 0.25f, 0, 0.75f},
                {1, 0, 0, 0},                   // grad4: c0 at 0
                {0, 0.5f, 0.5f, 0},             // mix(c1, c2, 0.5) at 0.5
                {1, 1, 1, 0},                   // c3 at 1
                {1, 0, 0, 0},                   // below 0: c0
                {1, 1, 1, 0},                   // above 1: c3
                {0.5f, 0.5f, 0, 0},             // halfway c0..c1
                {0.2f, 0.4f, 0.6f, 0},          // hex 0x336699
                {0.2f, 0.4f, 0.6f, 0.7f},       // transparent hud changes nothing
                {0.1f, 0.2f, 0.3f, 1},          // opaque hud wins
                {0.2f, 0.4f, 0.6f, 0},          // nothing over nothing: colour kept, alpha 0
                {0.5f, 0.5f, 0, 1},             // half hud over opaque red
            },
            1e-5f, "helpers");
}

TEST_F(GpuTest, CoordinateSpacesSurviveAZeroHeight) {
  const GLuint p = Library(R"GLSL(
void main() {
    if (gl_FragCoord.x < 1.0)
        fragColor = vec4(ASPECT(), PX(), toP(vec2(0.5, 0.25)).x, toUV(vec2(1.0, 0.5)).x);
    else
        fragColor = vec4(rot2(PI / 2.0) * vec2(1.0, 0.0), rot2(0.5) * vec2(2.0, 1.0));
}
)GLSL");
  ASSERT_NE(p, 0u);
  const float c = std::cos(0.5f), s = std::sin(0.5f);
  const struct {
    float w, h;
    Px want;
  } cases[] = {{640, 0, {640, 1, 320, 1.0f / 640}}, {640, 480, {4.0f / 3, 1.0f / 480, 2.0f / 3, 0.75f}}};
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << "resolution " << k.w << "x" << k.h);
    Set2(p, "resolution", k.w, k.h);  // the size under test, not the 2x1 target's
    const auto img = qfxtest::RenderToFloat(p, 2, 1);
    ExpectPixel(img, 2, 0, 0, k.want, 1e-5f, "coordinates at height " + std::to_string(k.h));
    ExpectPixel(img, 2, 1, 0, {0, 1, 2 * c - s, 2 * s + c}, 1e-5f, "rot2 turns counter-clockwise");
  }
}

// ------------------------------------------------- fields, 3D, physics

// An 8x8 mask field: r mask, g and b the blurs, a luma.
std::vector<float> FieldTexels(float r, float gRampTo, float bRampTo, float a, float gBase = 1, float bBase = 1) {
  std::vector<float> t;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const float ramp = x / 7.0f;
      t.insert(t.end(), {r, gRampTo < 0 ? gBase : gRampTo * ramp, bRampTo < 0 ? bBase : bRampTo * ramp, a});
    }
  return t;
}

TEST_F(GpuTest, Relief3DKeepsFlatAndOutsideColoursAndZeroAmountsKeepTheEffect) {
  const GLuint p = Library(R"GLSL(
uniform int mode;
uniform float amt;
void main() {
    vec2 uv = i_uv / maxUV;
    vec3 col = vec3(0.3, 0.6, 0.9);
    vec4 fx = vec4(0.15, 0.3, 0.45, 0.5);
    if (mode == 0) fragColor = vec4(vol3D(col, uv, amt) - col, 0.0);
    if (mode == 1) fragColor = vol3DPM(fx, uv, amt) - fx;
    if (mode == 2) fragColor = make3DPM(fx, uv, 0.0, 0.0, 0.0) - fx;
    if (mode == 3) fragColor = make3DPM(vec4(4e-5, 3e-5, 2e-5, 5e-5), uv, 0.0, 0.0, 0.0);
    if (mode == 4) fragColor = vec4(fieldGrad(uv, 2), fieldGrad(uv, 0));
}
)GLSL");
  ASSERT_NE(p, 0u);
  Set2(p, "fieldTexel", 1.0f / 8, 1.0f / 8);
  auto setMode = [&](int m, float a) {
    glUseProgram(p);
    glUniform1i(glGetUniformLocation(p, "mode"), m);
    Set1(p, "amt", a);
  };
  auto maxAbs = [](const std::vector<float>& img, int x0, int x1) {
    float m = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = x0; x <= x1; ++x)
        for (int c = 0; c < 4; ++c) m = std::max(m, std::fabs(qfxtest::Texel(img, 8, x, y)[c]));
    return m;
  };

  const GLuint flat = Texture(8, 8, FieldTexels(1, -1, -1, 0.5f));
  const GLuint ramp = Texture(8, 8, FieldTexels(1, 1, 1, 0.5f));          // the body swells to the right
  const GLuint outside = Texture(8, 8, FieldTexels(0, 0, 1, 0.5f, 0));    // mask and soft blur 0
  struct Case {
    GLuint field;
    int mode;
    float amt;
    const char* what;
  } unchanged[] = {
      {flat, 0, 1.0f, "vol3D on a flat field"},
      {flat, 0, 0.6f, "vol3D on a flat field, partial"},
      {flat, 1, 1.0f, "vol3DPM on a flat field"},
      {ramp, 0, 0.001f, "vol3D at amount 0.001"},
      {outside, 0, 1.0f, "vol3D outside the subject"},
      {flat, 2, 0, "make3DPM with zero amounts, flat"},
      {ramp, 2, 0, "make3DPM with zero amounts, sloped"},
      {flat, 4, 0, "fieldGrad of a constant field"},
  };
  for (const auto& c : unchanged) {
    Bind(p, "maskField", 1, c.field);
    setMode(c.mode, c.amt);
    EXPECT_LT(maxAbs(Render(p, 8, 8), 0, 7), 2e-5f) << c.what;
  }

  // The same relief on a sloped body does change the colour: the checks above can fail.
  Bind(p, "maskField", 1, ramp);
  setMode(0, 1.0f);
  EXPECT_GT(maxAbs(Render(p, 8, 8), 2, 5), 0.02f);

  // Gradient of the wide blur: 1/7 per texel, texels 1/8 of uv apart, so 8/7 per uv, pointing right.
  setMode(4, 0);
  const auto g = Render(p, 8, 8);
  for (int x = 2; x <= 5; ++x) ExpectPixel(g, 8, x, 4, {8.0f / 7, 0, 0, 0}, 1e-4f, "fieldGrad x " + std::to_string(x));

  // Below the un-premultiplying threshold the colour is black.
  setMode(3, 0);
  ExpectPixel(Render(p, 8, 8), 8, 3, 3, {0, 0, 0, 5e-5f}, 1e-7f, "make3DPM at alpha 5e-5");
}

TEST_F(GpuTest, Make3DShadowIsCappedAndOnlyWhereTheFigureLeavesRoom) {
  const GLuint p = Library(R"GLSL(
uniform vec4 fx;
uniform float shadow;
void main() { fragColor = make3DPM(fx, i_uv / maxUV, 0.0, 0.0, shadow); }
)GLSL");
  ASSERT_NE(p, 0u);
  Set2(p, "fieldTexel", 1.0f / 8, 1.0f / 8);
  Bind(p, "maskField", 1, Texture(8, 8, FieldTexels(1, -1, -1, 0.5f)));  // wide blur 1 everywhere
  const struct {
    Px fx;
    float shadow;
    Px want;
  } cases[] = {
      {{0, 0, 0, 0}, 1.0f, {0, 0, 0, 0.9f}},            // 0.55 + 0.35 of full blur: 0.9
      {{0, 0, 0, 0}, 0.5f, {0, 0, 0, 0.45f}},
      {{0, 0, 0, 0}, 2.0f, {0, 0, 0, 0.9f}},            // never more than 0.9
      // Under half cover the shadow is 0.9 of the uncovered half, composited under the figure:
      // 0.5 + (0.9 * 0.5) * (1 - 0.5).
      {{0.2f, 0.1f, 0, 0.5f}, 1.0f, {0.2f, 0.1f, 0, 0.725f}},
      {{0.2f, 0.4f, 0.6f, 1}, 1.0f, {0.2f, 0.4f, 0.6f, 1}},   // nothing under an opaque figure
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "fx (" << c.fx[0] << ", " << c.fx[1] << ", " << c.fx[2] << ", " << c.fx[3]
                                    << "), shadow " << c.shadow);
    glUseProgram(p);
    glUniform4f(glGetUniformLocation(p, "fx"), c.fx[0], c.fx[1], c.fx[2], c.fx[3]);
    Set1(p, "shadow", c.shadow);
    ExpectPixel(Render(p, 4, 4), 4, 1, 2, c.want, 1e-5f, "shadow " + std::to_string(c.shadow));
  }
}

TEST_F(GpuTest, PhysicsHelpersInAspectSpace) {
  const GLuint p = Library(R"GLSL(
void main() { vec2 uv = i_uv / maxUV; fragColor = vec4(bodyVelP(uv), inertiaP(uv)); }
)GLSL");
  ASSERT_NE(p, 0u);
  Bind(p, "physField", 5, Solid(0.1f, 0.2f, 0.03f, 0.04f));
  Set1(p, "Inertia", 2.0f);
  const int w = 8, h = 4;  // aspect 2
  ExpectPixel(Render(p, w, h), w, 3, 1, {0.32f, 0.32f, 0.12f, 0.08f}, 1e-5f, "inertia 2");
  Set1(p, "Inertia", 0.0f);
  ExpectPixel(Render(p, w, h), w, 3, 1, {0.32f, 0.32f, 0, 0}, 1e-5f, "inertia 0");
}

TEST_F(GpuTest, MemoryAccessorsPickTheirTexture) {
  const GLuint p = Library(R"GLSL(
void main() {
    int i = int(gl_FragCoord.x);
    vec2 c = vec2(0.5);
    if (i == 0) fragColor = vec4(echoAt(0, c).r, echoAt(1, c).r, echoAt(2, c).r, echoAt(3, c).r);
    if (i == 1) fragColor = vec4(echoAt(7, c).r, echoAt(-1, c).r, 0.0, 0.0);
    if (i == 2) fragColor = vec4(stateCell(vec2(1.0)).rg, stateCell(vec2(-0.2, 0.6)).rg);
    if (i == 3) fragColor = vec4(preCell(vec2(1.0)).rg, preCell(vec2(0.3, -5.0)).rg);
}
)GLSL");
  ASSERT_NE(p, 0u);
  for (int k = 0; k < 4; ++k)
    Bind(p, ("echoTex" + std::to_string(k)).c_str(), 9 + k, Solid(float(k + 1), 0, 0, 1));
  std::vector<float> cells;  // texel (x, y) holds (x, y)
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) cells.insert(cells.end(), {float(x), float(y), 0, 1});
  Bind(p, "stateTex", 8, Texture(4, 4, cells));
  Bind(p, "preTex", 4, Texture(4, 4, cells));
  ExpectRow(Render(p, 4, 1), {{1, 2, 3, 4}, {4, 4, 0, 0}, {3, 3, 0, 2}, {3, 3, 1, 0}}, 1e-6f, "accessors");
}

TEST_F(GpuTest, BrandScreenPlacesTheLogoBoxOrLeavesTheColour) {
  const GLuint p = Library(R"GLSL(
void main() { fragColor = brandScreen(vec4(0.0, 0.0, 1.0, 1.0), i_uv / maxUV); }
)GLSL");
  ASSERT_NE(p, 0u);
  Bind(p, "brandLogo", 7, Solid(0.5f, 0, 0, 0.5f));
  auto set4 = [&](const char* n, float x, float y, float z, float w) {
    glUseProgram(p);
    glUniform4f(glGetUniformLocation(p, n), x, y, z, w);
  };
  const Px blue = {0, 0, 1, 1}, logo = {0.5f, 0, 0.5f, 1};  // half-covering red over blue
  // On a square 20x20 output the box is 0.16 high and wide, 0.045 from the sides.
  const struct {
    float loaded, place, offX;
    int x, y;
    Px want;
    const char* what;
  } cases[] = {
      {1, 2, 0, 2, 17, logo, "top-left box"},
      {1, 2, 0, 10, 10, blue, "outside the top-left box"},
      {1, 5, 0, 17, 2, logo, "bottom-right box"},
      {1, 6, 0, 10, 10, logo, "centre box"},
      {1, 2, 0.1f, 2, 17, blue, "offset moves the box right"},
      {1, 2, 0.1f, 4, 17, logo, "offset box"},
      {1, 1, 0, 10, 10, blue, "placement below 2"},
      {0, 6, 0, 10, 10, blue, "no logo loaded"},
  };
  for (const auto& c : cases) {
    set4("brandLogoInfo", c.loaded, 1.0f, c.place, 1.0f);
    set4("brandLogoPos", c.offX, 0, 1.0f, 0);
    ExpectPixel(Render(p, 20, 20), 20, c.x, c.y, c.want, 1e-5f, c.what);
  }
}

// ------------------------------------------------------------- wrapper main

TEST_F(GpuTest, WrapperDisplacesTheCoordinateByTheBodyInertia) {
  // The effect shows its (redirected) coordinate.
  const GLuint p = Effect("void main() { fragColor = vec4(i_uv, fxUV0); }\n", {true, false, false, false});
  ASSERT_NE(p, 0u);
  Set2(p, "maxUV", 0.5f, 1.0f);
  const struct {
    float inertia, dx, dy, pre, lowX, lowY;
    float shiftX, shiftY;  // expected i_uv - fxUV
    const char* what;
  } cases[] = {
      {0, 0.01f, 0, 0, 0, 0, 0, 0, "inertia 0: fxUV is i_uv"},
      {1, 0.01f, 0.0f, 0, 0, 0, 0.01f * 0.5f, 0, "nine equal taps"},
      {2, 0.05f, 0.0f, 0, 0, 0, 0.02f * 2 * 0.5f, 0, "displacement limited to 0.02"},
      {1, 0.001f, 0.0f, 0, 0, 0, 0, 0, "below 0.0015: at rest"},
      {1, 0.0f, 0.00325f, 0, 0, 0, 0, 0.00325f * 0.5f, "halfway up the rest ramp"},
      {1, 0.3f, 0.3f, 1, 0.004f, 0.003f, 0.004f * 0.5f, 0.003f, "precomputed low-pass"},
  };
  for (const auto& c : cases) {
    Bind(p, "physField", 5, Solid(0, 0, c.dx, c.dy));
    Bind(p, "inertiaField", 15, Solid(c.lowX, c.lowY, 0, 0));
    Set1(p, "fxInertiaPre", c.pre);
    Set1(p, "Inertia", c.inertia);
    const auto img = Render(p, 4, 4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        const float iu = (x + 0.5f) / 4 * 0.5f, iv = (y + 0.5f) / 4;
        ExpectPixel(img, 4, x, y, {iu - c.shiftX, iv - c.shiftY, iu, iv}, 1e-5f, c.what);
      }
  }
}

TEST_F(GpuTest, WrapperRevealsTheEffectWhereThePictureMoves) {
  const GLuint p = Effect("void main() { fragColor = vec4(0.0, 1.0, 0.0, 1.0); }\n", {false, false, true, false});
  ASSERT_NE(p, 0u);
  Bind(p, "inputTexture", 0, Solid(0.5f, 0, 0, 0.5f));
  const struct {
    float mode, motion, reveal;
    Px want;
  } cases[] = {
      {1, 1, 0, {0.5f, 0, 0, 0.5f}},           // still: the input
      {1, 1, 1, {0, 1, 0, 1}},                 // moving: the effect
      {1, 1, 0.26f, {0.25f, 0.5f, 0, 0.75f}},  // smoothstep(0.02, 0.5, 0.26) = 0.5
      {1, 0.5f, 0, {0.25f, 0.5f, 0, 0.75f}},   // half strength
      {0, 1, 0, {0, 1, 0, 1}},                 // "No Motion"
      {1, 0.001f, 0, {0, 1, 0, 1}},            // no strength
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "Motion_Mode " << c.mode << ", Motion " << c.motion << ", reveal " << c.reveal);
    Bind(p, "revealField", 6, Solid(c.reveal, 0, 0, 1));
    Set1(p, "Motion_Mode", c.mode);
    Set1(p, "Motion", c.motion);
    ExpectPixel(Render(p, 4, 4), 4, 2, 1, c.want, 1e-5f, "reveal " + std::to_string(c.reveal));
  }
}

TEST_F(GpuTest, WrapperStudio3DOutputStaysValidPremultiplied) {
  // An opaque white figure over a body whose wide blur crosses the tube level: lit body,
  // glossy tube and drop shadow all take part.
  const GLuint p = Effect("void main() { vec2 u = i_uv / maxUV; fragColor = u.x < 0.6 ? vec4(1.0) : vec4(0.0); }\n",
                          {false, true, false, false});
  ASSERT_NE(p, 0u);
  const int n = 32;
  std::vector<float> f;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const float d = std::hypot(x - 12.0f, y - 16.0f) / 14.0f;  // a round body
      const float b = 1.0f - Smooth01(d);
      f.insert(f.end(), {d < 0.8f ? 1.0f : 0.0f, b, b, 0.4f + 0.3f * (x % 3 == 0)});
    }
  Bind(p, "maskField", 1, Texture(n, n, f));
  Set2(p, "fieldTexel", 1.0f / n, 1.0f / n);
  Bind(p, "inputTexture", 0, Solid(0.9f, 0.9f, 0.9f, 1));
  Bind(p, "physField", 5, Solid(0.3f, -0.2f, 0, 0));

  Set1(p, "Studio_3D", 1.0f);
  const auto lit = Render(p, n, n);
  int changed = 0;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const float* c = qfxtest::Texel(lit, n, x, y);
      ASSERT_TRUE(std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]) && std::isfinite(c[3]));
      ASSERT_GE(c[3], 0.0f);
      ASSERT_LE(c[3], 1.0f);
      for (int k = 0; k < 3; ++k) {
        ASSERT_GE(c[k], 0.0f) << x << "," << y;
        ASSERT_LE(c[k], c[3]) << x << "," << y;
      }
      const float ref = (x + 0.5f) / n < 0.6f ? 1.0f : 0.0f;
      changed += std::fabs(c[0] - ref) > 0.02f || std::fabs(c[3] - ref) > 0.02f;
    }
  EXPECT_GT(changed, n * n / 10) << "the 3D look was applied";

  Set1(p, "Studio_3D", 0.001f);  // at or below 0.001 the step is skipped
  const auto flat = Render(p, n, n);
  for (int x = 0; x < n; ++x) {
    const float ref = (x + 0.5f) / n < 0.6f ? 1.0f : 0.0f;
    ExpectPixel(flat, n, x, 5, {ref, ref, ref, ref}, 0, "Studio_3D 0.001");
  }
}

TEST_F(GpuTest, WrapperEndsWithValidPremultipliedColourForTheDebrisPass) {
  // Columns: colour above alpha, alpha above 1, negative colour and alpha, a valid colour.
  const GLuint p = Effect(
      "void main() { float c = floor(i_uv.x / maxUV.x * 4.0);\n"
      "  fragColor = c < 1.0 ? vec4(0.9, 0.2, 0.6, 0.5) : c < 2.0 ? vec4(1.4, 0.5, 0.25, 1.5)\n"
      "            : c < 3.0 ? vec4(-0.2, 0.3, 0.1, -0.5) : vec4(0.1, 0.2, 0.3, 0.4); }\n",
      {false, false, false, false});
  ASSERT_NE(p, 0u);
  Bind(p, "inputTexture", 0, Solid(0.9f, 0.9f, 0.9f, 1));
  // Elsewhere the effect's values pass unchanged (a diagnostic may write data, not colour).
  Set1(p, "fxCleanOutput", 0.0f);
  const auto raw = Render(p, 4, 1);
  const Px asWritten[4] = {{0.9f, 0.2f, 0.6f, 0.5f}, {1.4f, 0.5f, 0.25f, 1.5f}, {-0.2f, 0.3f, 0.1f, -0.5f},
                           {0.1f, 0.2f, 0.3f, 0.4f}};
  for (int x = 0; x < 4; ++x) ExpectPixel(raw, 4, x, 0, asWritten[x], 1e-6f, "raw column " + std::to_string(x));
  Set1(p, "fxCleanOutput", 1.0f);
  const auto out = Render(p, 4, 1);
  const Px want[4] = {{0.5f, 0.2f, 0.5f, 0.5f}, {1.0f, 0.5f, 0.25f, 1.0f}, {0, 0, 0, 0}, {0.1f, 0.2f, 0.3f, 0.4f}};
  for (int x = 0; x < 4; ++x) ExpectPixel(out, 4, x, 0, want[x], 1e-6f, "column " + std::to_string(x));
}

// ------------------------------------------------------------ TileShear text

class TileShear : public GpuTest {
 protected:
  GLuint Program() {
    const GLuint p = Effect(qfx::kTileShearShader, {true, true, true, false});
    if (p) {
      // Plain settings: no inertia, no 3D, no reveal, full frame, frozen pattern at time 0.
      for (const char* n : {"Inertia", "Studio_3D", "Motion_Mode", "Scope", "Rate", "Volume_3D", "Hue"}) Set1(p, n, 0);
      Set1(p, "time", 0);
    }
    return p;
  }
};

TEST_F(TileShear, MixZeroGivesTheInputAsValidPremultipliedColour) {
  const GLuint p = Program();
  ASSERT_NE(p, 0u);
  // Rows differ, columns do not, so the sideways block jumps cannot change a pixel.
  const int n = 16;
  std::vector<float> tex;
  std::vector<Px> rows;
  for (int y = 0; y < n; ++y) {
    const float a = (y + 1) / float(n);
    Px px = (y % 4 == 3) ? Px{0.9f, 0.2f, 0.1f, 0.5f}                    // rgb above alpha
                         : Px{0.7f * a, 0.3f * a, 0.1f * a, a};
    rows.push_back(y % 4 == 3 ? Px{0.5f, 0.2f, 0.1f, 0.5f} : px);    // what safePM makes of it
    for (int x = 0; x < n; ++x) tex.insert(tex.end(), px.begin(), px.end());
  }
  Bind(p, "inputTexture", 0, Texture(n, n, tex));
  for (const auto& kv : std::vector<std::pair<const char*, float>>{
           {"Mix", 0}, {"Density", 1}, {"Lines", 1}, {"Base", 1}, {"Background", 1}})
    Set1(p, kv.first, kv.second);
  const auto img = Render(p, n, n);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) ExpectPixel(img, n, x, y, rows[y], 1e-4f, "Mix 0, row " + std::to_string(y));
}

TEST_F(TileShear, ScanLinesFadeToNothingOnePointTwoPixelsFromTheRowCentres) {
  const GLuint p = Program();
  ASSERT_NE(p, 0u);
  Bind(p, "inputTexture", 0, Solid(0.5f, 0.5f, 0.5f, 1));
  // Black base, no blocks, every line row possible, opaque output: only the lines light up.
  // Density 0 only nearly removes the blocks (a cell whose hash is exactly 0 keeps one, e.g. the
  // first cell while the pattern stands at step 0); below 0 none is left.
  for (const auto& kv : std::vector<std::pair<const char*, float>>{
           {"Mix", 1}, {"Density", -1}, {"Lines", 1}, {"Base", 0}, {"Background", 1}})
    Set1(p, kv.first, kv.second);
  const int w = 192, h = 256;
  const auto img = Render(p, w, h);
  int lit = 0, litOffCentre = 0;
  for (int y = 0; y < h; ++y) {
    // Distance of this pixel row's centre from the nearest line centre, in pixels.
    const double fy = (y + 0.5) / h * 22.0;
    const double dPx = std::fabs(fy - std::floor(fy) - 0.5) / 22.0 * h;
    const float profile = 1.0f - Smooth01(float(dPx / 1.2));
    for (int x = 0; x < w; ++x) {
      const float* c = qfxtest::Texel(img, w, x, y);
      ASSERT_NEAR(c[3], 1.0f, 1e-6f);
      const float m = std::max(c[0], std::max(c[1], c[2]));
      if (m < 1e-4f) continue;
      ++lit;
      ASSERT_LT(dPx, 1.2) << "lit pixel away from a line centre at " << x << "," << y;
      // The line colour is grey 0.85 or a full-value hue, faded by the 1.2 px profile.
      const float colour = m / profile;
      if (profile > 0.05f) {
        EXPECT_TRUE(std::fabs(colour - 0.85f) < 2e-3f || std::fabs(colour - 1.0f) < 2e-3f)
            << "at " << x << "," << y << ": " << m << " for profile " << profile;
      }
      litOffCentre += dPx > 0.4;
    }
  }
  EXPECT_GT(lit, w / 2) << "some scan lines are drawn";
  EXPECT_GT(litOffCentre, w / 4) << "lines are wider than a fraction of a pixel";
}

}  // namespace
