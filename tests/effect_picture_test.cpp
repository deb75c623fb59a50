// The TileShear picture, rendered in-process on llvmpipe through the framework's real pipeline.
// The effect clock follows host time here (FX_DEMO_CLOCK is set before any frame), so patterns
// are reproducible. Failing picture tests write the actual frame (and a difference image) under
// the test output folder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>

#include "effect/TileShear.h"
#include "ffgl/GLStats.h"
#include "tests/support/EffectFixture.h"

namespace {

const bool g_demoClock = [] {
  setenv("FX_DEMO_CLOCK", "1", 1);
  return true;
}();

using qfxtest::FloatImage;

// An opaque or transparent input whose colour varies only with the row, so sideways block jumps
// leave it unchanged.
FloatImage RowGradient(int w, int h, float alpha) {
  FloatImage img;
  img.width = w;
  img.height = h;
  img.px.resize(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float* p = img.At(x, y);
      const float v = float(y) / float(h - 1);
      p[0] = v * alpha;
      p[1] = (1.0f - v) * alpha;
      p[2] = 0.5f * alpha;
      p[3] = alpha;
    }
  return img;
}

size_t CoveredPixels(const FloatImage& img, float threshold = 1e-3f) {
  size_t n = 0;
  for (size_t i = 3; i < img.px.size(); i += 4) n += img.px[i] > threshold;
  return n;
}

class TileShearPicture : public qfxtest::EffectFixture<IMAG_TileShear> {
 protected:
  void StartAt(int w, int h) { ASSERT_TRUE(harness->Start(w, h)); }
  FloatImage Render(double t) {
    EXPECT_EQ(harness->Frame(t), FF_SUCCESS);
    return harness->Output();
  }
  void Save(const FloatImage& img, const std::string& name) {
    const std::string path = qfxtest::EffectHarness::WritePng(img, name);
    ADD_FAILURE() << "frame written to " << path;
  }
  // Writes the actual frame and its absolute difference from the expected one (opaque, x4).
  void SaveWithDifference(const FloatImage& actual, const FloatImage& expected, const std::string& name) {
    Save(actual, name + "_actual");
    FloatImage diff = actual;
    for (size_t i = 0; i < diff.px.size(); i += 4) {
      for (int c = 0; c < 3; ++c) diff.px[i + c] = std::fmin(1.0f, 4.0f * std::fabs(actual.px[i + c] - expected.px[i + c]));
      diff.px[i + 3] = 1.0f;
    }
    Save(diff, name + "_difference");
  }
};

}  // namespace

TEST_F(TileShearPicture, MixZeroReturnsTheInput) {
  StartAt(96, 54);
  const FloatImage in = RowGradient(96, 54, 1.0f);
  harness->SetInput(in, true);
  harness->SetParam("Mix", 0.0f);
  harness->SetParam("Density", 1.0f);
  harness->SetParam("Volume_3D", 1.0f);
  const FloatImage out = Render(3.0);
  float worst = 0.0f;
  for (size_t i = 0; i < out.px.size(); ++i) worst = std::fmax(worst, std::fabs(out.px[i] - in.px[i]));
  EXPECT_LT(worst, 2e-3f);
  if (worst >= 2e-3f) SaveWithDifference(out, in, "mix0");
}

TEST_F(TileShearPicture, MixZeroKeepsTheBlockJumps) {
  // A picture that varies along x shows the sideways jumps, by less than 0.018 of the width.
  StartAt(96, 80);
  FloatImage in = qfxtest::SolidImage(96, 80, 0, 0, 0, 1);
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 96; ++x) in.At(x, y)[0] = (x + 0.5f) / 96.0f;
  harness->SetInput(in, true);
  harness->SetParam("Mix", 0.0f);
  size_t moved = 0;
  for (double t : {1.0, 1.125, 1.25, 1.375}) {
    const FloatImage out = Render(t);
    for (int y = 0; y < 80; ++y)
      for (int x = 1; x < 95; ++x) {
        const float d = std::fabs(out.At(x, y)[0] - in.At(x, y)[0]);
        EXPECT_LT(d, 0.0185f + 1.0f / 96.0f) << x << "," << y;
        moved += d > 0.5f / 96.0f;
      }
  }
  EXPECT_GT(moved, 0u);
}

TEST_F(TileShearPicture, BackgroundOneCoversEverything) {
  StartAt(64, 36);
  harness->SetInput(qfxtest::SolidImage(64, 36, 0, 0, 0, 0));
  harness->SetParam("Background", 1.0f);
  const FloatImage out = Render(2.0);
  for (size_t i = 3; i < out.px.size(); i += 4) ASSERT_NEAR(out.px[i], 1.0f, 1e-4f) << i / 4;
}

TEST_F(TileShearPicture, DensityAndLinesAtZeroDrawNothingOnTransparency) {
  // A block needs its cell hash strictly below Density x 0.6, so Density 0 removes the blocks.
  // Lines 0 removes every line.
  StartAt(128, 72);
  harness->SetInput(qfxtest::SolidImage(128, 72, 0, 0, 0, 0));
  auto coverage = [&](float density, float lines) {
    harness->SetParam("Density", density);
    harness->SetParam("Lines", lines);
    return CoveredPixels(Render(10.0));
  };
  const size_t blocks = coverage(0.5f, 0.0f);
  const size_t lines = coverage(0.0f, 1.0f) ;
  const size_t none = coverage(0.0f, 0.0f);
  EXPECT_GT(blocks, size_t(128 * 72 / 20));
  EXPECT_GT(lines, 20u);
  EXPECT_LT(none * 50, blocks);
  EXPECT_EQ(coverage(-1.0f, 0.0f), 0u);  // below 0 nothing can pass
}

TEST_F(TileShearPicture, ZeroThresholdDrawsNoBlockWhereTheCellHashIsZero) {
  // At Rate 0 the pattern clock stays 0, and the layer-0 cell at the origin hashes to exactly 0:
  // a zero threshold must still keep it empty. Grey 0.5 in, straight grey out:
  // v = smoothstep(0.12, 0.95, 0.5) = 0.436899, times Base 0.8 = 0.349519, opaque.
  StartAt(160, 90);
  harness->SetInput(qfxtest::SolidImage(160, 90, 0.5f, 0.5f, 0.5f, 1.0f), true);
  harness->SetParam("Rate", 0.0f);
  harness->SetParam("Density", 0.0f);
  harness->SetParam("Lines", 0.0f);
  for (double t : {0.0, 0.4, 7.3}) {
    const FloatImage out = Render(t);
    size_t off = 0;
    for (int y = 0; y < 90; ++y)
      for (int x = 0; x < 160; ++x) {
        const float* p = out.At(x, y);
        const bool grey = std::fabs(p[0] - 0.349519f) < 2e-3f && std::fabs(p[1] - 0.349519f) < 2e-3f &&
                          std::fabs(p[2] - 0.349519f) < 2e-3f && std::fabs(p[3] - 1.0f) < 1e-4f;
        off += !grey;
      }
    EXPECT_EQ(off, 0u) << "pixels not grey at host time " << t;
    if (off) {
      Save(out, "zero_threshold_grey");
      break;
    }
  }
}

TEST_F(TileShearPicture, PersonScopeDrawsNothingOutsideTheSubject) {
  // A square subject in the middle of a transparent picture, "Person" scope on its alpha, every
  // cell of the subject allowed a block, no lines. Outside the subject the threshold is 0, so
  // nothing is drawn there; a margin of the largest block jump (0.018 of the width) plus a pixel
  // is left around the square, where a jumping cell may carry subject pixels out.
  const int w = 160, h = 90;
  StartAt(w, h);
  FloatImage in = qfxtest::SolidImage(w, h, 0, 0, 0, 0);
  const int x0 = 60, x1 = 100, y0 = 25, y1 = 65;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      float* p = in.At(x, y);
      p[0] = p[1] = p[2] = 0.6f;
      p[3] = 1.0f;
    }
  harness->SetInput(in, true);
  harness->SetParam("Scope", 1.0f);
  harness->SetParam("Density", 1.0f);
  harness->SetParam("Lines", 0.0f);
  harness->SetParam("Inertia", 0.0f);  // the subject stays where the input has it
  const int margin = int(std::ceil(0.018 * w)) + 1;
  // Rate 0, and Rate 1 within its first second, keep the pattern clock at 0; then a later step.
  for (const auto& [rate, t] : {std::pair<float, double>{0.0f, 5.0}, {1.0f, 0.3}, {1.0f, 2.3}}) {
    harness->SetParam("Rate", rate);
    const FloatImage out = Render(t);
    size_t outside = 0, insideColoured = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const float* p = out.At(x, y);
        const bool nearSubject = x >= x0 - margin && x < x1 + margin && y >= y0 && y < y1;
        if (!nearSubject) outside += p[0] != 0.0f || p[1] != 0.0f || p[2] != 0.0f || p[3] != 0.0f;
        const bool inside = x >= x0 + margin && x < x1 - margin && y >= y0 && y < y1;
        if (inside) insideColoured += std::fabs(p[0] - p[1]) + std::fabs(p[1] - p[2]) > 0.05f;
      }
    EXPECT_EQ(outside, 0u) << "pixels drawn outside the subject at Rate " << rate;
    EXPECT_GT(insideColoured, 50u) << "no coloured block on the subject at Rate " << rate;
    if (HasFailure()) {
      Save(out, "person_scope_outside");
      break;
    }
  }
}

TEST_F(TileShearPicture, RateZeroFreezesThePattern) {
  StartAt(128, 72);
  harness->SetInput(qfxtest::SolidImage(128, 72, 0, 0, 0, 0));
  harness->SetParam("Density", 1.0f);
  auto sameFraction = [](const FloatImage& a, const FloatImage& b) {
    size_t same = 0, n = a.px.size() / 4;
    for (size_t i = 0; i < a.px.size(); i += 4)
      same += std::fabs(a.px[i] - b.px[i]) + std::fabs(a.px[i + 3] - b.px[i + 3]) < 1e-4f;
    return double(same) / double(n);
  };
  harness->SetParam("Rate", 0.0f);
  const FloatImage a = Render(10.0), b = Render(13.7);
  EXPECT_GT(sameFraction(a, b), 0.8);  // only the jumping cells differ
  harness->SetParam("Rate", 1.0f);
  const FloatImage c = Render(10.0), d = Render(13.7);
  EXPECT_LT(sameFraction(c, d), 0.7);  // the pattern re-randomises
}

TEST_F(TileShearPicture, ScanLinesAreAtMostThreePixelsBrightAtTheRowCentresAndDarkBetween) {
  // Opaque black input, no blocks: only the lines are bright. 22 rows per picture height.
  StartAt(1280, 720);
  harness->SetInput(qfxtest::SolidImage(64, 36, 0, 0, 0, 1), true);
  harness->SetParam("Density", 0.0f);
  harness->SetParam("Lines", 1.0f);
  harness->SetParam("Inertia", 0.0f);
  const FloatImage out = Render(5.0);
  const double rowPx = 720.0 / 22.0;
  int linesSeen = 0;
  for (int x = 20; x < 1280; x += 97) {
    for (int k = 1; k < 21; ++k) {
      const double centre = (k + 0.5) * rowPx;  // in pixels from the bottom
      const int c = int(std::floor(centre));
      int bright = 0;
      for (int y = c - 6; y <= c + 6; ++y) bright += out.At(x, y)[1] > 0.2f;
      // Half a row away from the centre nothing is drawn.
      for (int dy : {-int(rowPx / 2) + 1, int(rowPx / 2) - 1})
        EXPECT_LT(out.At(x, c + dy)[1], 1e-3f) << "row " << k << " column " << x << ", " << dy << " px off the centre";
      if (bright == 0) continue;
      ++linesSeen;
      EXPECT_LE(bright, 3) << "line at row " << k << " column " << x;
    }
  }
  EXPECT_GT(linesSeen, 10);
  if (HasFailure()) Save(out, "scanlines_actual");
}

TEST_F(TileShearPicture, OutputIsAlwaysValidPremultipliedColour) {
  StartAt(80, 45);
  const char* names[] = {"Density", "Lines", "Halftone", "Rate", "Hue", "Base", "Background", "Volume_3D", "Mix",
                         "Studio_3D", "Inertia", "Edge_Smooth", "Luma_Key", "Motion", "Motion_Sens", "Motion_Decay"};
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  double t = 1.0;
  for (int round = 0; round < 12; ++round) {
    harness->SetInput(qfxtest::DancerImage(80, 45, t));
    for (const char* n : names) harness->SetParam(n, u(rng) * (std::string(n) == "Rate" ? 8.0f : 1.0f));
    harness->SetParam("Scope", float(rng() % 2));
    harness->SetParam("Mask_Source", float(rng() % 2));
    harness->SetParam("Motion_Mode", float(rng() % 2));
    harness->SetParam("Render_Scale", float(rng() % 4));
    const FloatImage out = Render(t);
    const std::string bad = qfxtest::CheckPremultiplied(out);
    EXPECT_TRUE(bad.empty()) << "round " << round << ": " << bad;
    if (!bad.empty()) Save(out, "premultiplied_round" + std::to_string(round));
    t += 0.07;
  }
}

TEST_F(TileShearPicture, DefaultFramesOfTheDancerAreValidAndRepeatable) {
  // Whole frames at default settings: they cover the picture, stay premultiplied, and a second
  // instance fed the same clip at the same host times draws the same frames. On failure the
  // frame and its difference from the other instance are written for a person to look at.
  StartAt(320, 180);
  IMAG_TileShear other;
  qfxtest::EffectHarness second(&other);
  ASSERT_TRUE(second.Start(320, 180));
  for (double t : {0.5, 0.5 + 1.0 / 30.0, 0.5 + 2.0 / 30.0}) {
    const FloatImage in = qfxtest::DancerImage(320, 180, t);
    harness->SetInput(in);
    second.SetInput(in);
    const FloatImage out = Render(t);
    ASSERT_EQ(second.Frame(t), FF_SUCCESS);
    const FloatImage again = second.Output();
    const std::string name = "default_dancer_" + std::to_string(int(t * 30));
    EXPECT_TRUE(qfxtest::CheckPremultiplied(out).empty());
    EXPECT_GT(CoveredPixels(out), size_t(320 * 180 / 10));
    float worst = 0.0f;
    for (size_t i = 0; i < out.px.size(); ++i) worst = std::fmax(worst, std::fabs(out.px[i] - again.px[i]));
    EXPECT_LT(worst, 1e-5f);
    if (HasFailure()) {
      SaveWithDifference(out, again, name);
      break;
    }
  }
}

// Every program a frame can draw with is compiled at GL initialisation: flipping any switch
// mid-show compiles nothing (a compile, and the code a driver builds at a program's first draw,
// would freeze the host's output for that frame).
TEST_F(TileShearPicture, NoSwitchCompilesAProgramAfterStartUp) {
  struct Switch {
    const char* name;
    float value;
  };
  const Switch switches[] = {{"Scope", 1.0f},      {"Material", 1.0f},    {"Material", 10.0f},  {"Motion_Mode", 1.0f},
                             {"Motion", 1.0f},     {"Studio_3D", 1.0f},   {"Inertia", 0.0f},    {"Render_Scale", 3.0f},
                             {"Mask_Source", 1.0f}, {"Volume_3D", 1.0f},  {"Studio_3D", 0.0f},  {"Motion_Mode", 0.0f},
                             {"Inertia", 1.0f},    {"Render_Scale", 1.0f}, {"Material", 0.0f}, {"Scope", 0.0f}};
  StartAt(64, 36);
  const uint64_t compiled = ffglex::Stats().programsCompiled;
  double t = 0.5;
  for (const Switch& s : switches) {
    harness->SetParam(s.name, s.value);
    for (int n = 0; n < 2; ++n, t += 1.0 / 30.0) {
      harness->SetInput(qfxtest::DancerImage(64, 36, t));
      ASSERT_EQ(harness->Frame(t), FF_SUCCESS) << s.name;
    }
    EXPECT_EQ(ffglex::Stats().programsCompiled, compiled) << "after " << s.name << " = " << s.value;
  }
}

// Nothing reads a target before writing it: a frame is the same to the bit whichever poison the
// debug-stats build fills new targets with (a driver's new memory holds anything; llvmpipe's
// holds zeros, which would hide such a read).
TEST_F(TileShearPicture, FramesDoNotDependOnWhatNewTargetsHold) {
#ifndef QFX_DEBUG_STATS
  GTEST_SKIP() << "a build with QFX_DEBUG_STATS poisons new targets";
#else
  struct Setting {
    const char* name;
    std::vector<std::pair<const char*, float>> values;
  };
  const Setting settings[] = {
      {"defaults", {}},
      {"person with debris", {{"Scope", 1.0f}, {"Material", 1.0f}, {"Density", 0.8f}}},
      {"motion, reduced, 3D",
       {{"Motion_Mode", 1.0f}, {"Render_Scale", 3.0f}, {"Volume_3D", 0.6f}, {"Studio_3D", 0.5f}}},
  };
  for (const Setting& s : settings) {
    SCOPED_TRACE(s.name);
    std::vector<FloatImage> frames[2];
    for (int pattern = 0; pattern < 2; ++pattern) {
      ffglex::SetPoisonPattern(pattern);
      IMAG_TileShear effectUnderTest;
      qfxtest::EffectHarness run(&effectUnderTest);
      ASSERT_TRUE(run.Start(160, 90));
      for (const auto& v : s.values) run.SetParam(v.first, v.second);
      for (int n = 0; n < 3; ++n) {
        const double t = n / 30.0;
        run.SetInput(qfxtest::DancerImage(160, 90, t));
        ASSERT_EQ(run.Frame(t), FF_SUCCESS);
        frames[pattern].push_back(run.Output());
      }
      run.Stop();
    }
    ffglex::SetPoisonPattern(0);
    for (size_t n = 0; n < frames[0].size(); ++n) {
      size_t differing = 0;
      for (size_t i = 0; i < frames[0][n].px.size(); ++i)
        differing += std::memcmp(&frames[0][n].px[i], &frames[1][n].px[i], sizeof(float)) != 0;
      EXPECT_EQ(differing, 0u) << s.name << ", frame " << n;
    }
  }
#endif
}
