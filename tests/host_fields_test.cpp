// `fxfields`, run as a user runs it: the field pictures must be the fields the effect sees
// (size, orientation, the mask of each scope, motion only once there is a reference frame, the
// physics warm-up); the views (--view) must show those same fields scaled to the output size,
// beside the picture or alone; a bad command line must fail before anything is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/media/Image.h"
#include "host/media/Subprocess.h"
#include "host/media/SynthDancer.h"
#include "host/media/VideoIO.h"
#include "tests/support/RunFxhost.h"

namespace fs = std::filesystem;

namespace {

// 160 x 90 gives fields of 480 x round(480 * 90 / 160) = 480 x 270: exactly 3 x 3 field texels
// per input pixel, so each texel's source pixel is known.
constexpr int kW = 160, kH = 90, kFieldW = 480, kFieldH = 270, kScale = 3;
constexpr int kFrames = 3;
constexpr double kFps = 30.0;

// One folder per process: CTest runs the tests of this file in parallel processes, each of which
// renders its own clips.
std::string OutputRoot() {
  return std::string(QFX_TEST_OUTPUT_DIR) + "/host_fields_" + std::to_string(fxhost::ProcessId());
}


// Runs `fxfields ARGS`.
int RunFields(const std::vector<std::string>& args, std::string* err) {
  return qfxtest::RunFxfields(args, err, OutputRoot());
}

// Renders kFrames frames of the dancer with the given --set arguments into a fresh folder; the
// `extra` arguments (a view) write elsewhere.
std::string RenderFields(const std::string& name, const std::vector<std::string>& sets,
                         const std::vector<std::string>& extra = {}) {
  const std::string dir = OutputRoot() + "/" + name;
  fs::remove_all(dir);
  std::vector<std::string> args = {"--input", "synth:dancer", "--output-dir", dir, "--size",
                                   std::to_string(kW) + "x" + std::to_string(kH), "--frames",
                                   std::to_string(kFrames), "--fps", "30"};
  for (const std::string& s : sets) {
    args.push_back("--set");
    args.push_back(s);
  }
  args.insert(args.end(), extra.begin(), extra.end());
  std::string err;
  const int rc = RunFields(args, &err);
  EXPECT_EQ(rc, 0) << err;
  return dir;
}

fxhost::Image Read(const std::string& dir, const std::string& name, int frame) {
  char file[64];
  std::snprintf(file, sizeof file, "/%s_%04d.png", name.c_str(), frame);
  fxhost::Image img;
  std::string err;
  EXPECT_TRUE(fxhost::ReadImageFile(dir + file, &img, &err)) << err;
  return img;
}

// Nearest-texel scaling worked out independently of the tool: output pixel x shows field column
// floor((x + 0.5) * fieldWidth / width).
const uint8_t* NearestTexel(const fxhost::Image& field, int x, int y, int w, int h) {
  const int fx = static_cast<int>((x + 0.5) * field.width / w);
  const int fy = static_cast<int>((y + 0.5) * field.height / h);
  return field.Pixel(fx, fy);
}

// Checks that `view` from x0 on is `field` scaled to w x h; returns the number of distinct grey
// levels seen, so a caller can make sure the comparison was not between two blank pictures.
int ExpectScaledField(const fxhost::Image& view, int x0, const fxhost::Image& field, int w, int h) {
  bool seen[256] = {};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* got = view.Pixel(x0 + x, y);
      const uint8_t* want = NearestTexel(field, x, y, w, h);
      for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(got[k], want[k]) << "channel " << k << " at view pixel (" << x << ", " << y << ")";
        if (got[k] != want[k]) return 0;
      }
      seen[got[0]] = true;
    }
  }
  int levels = 0;
  for (bool b : seen) levels += b;
  return levels;
}

// Input alpha around input pixel (x, y) within `r` pixels: the smallest and the largest value.
void AlphaRange(const fxhost::Image& in, int x, int y, int r, int* lo, int* hi) {
  *lo = 255;
  *hi = 0;
  for (int dy = -r; dy <= r; ++dy) {
    for (int dx = -r; dx <= r; ++dx) {
      const int a = in.Pixel(std::clamp(x + dx, 0, in.width - 1), std::clamp(y + dy, 0, in.height - 1))[3];
      *lo = std::min(*lo, a);
      *hi = std::max(*hi, a);
    }
  }
}

class HostFields : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    personDir = new std::string(
        RenderFields("person", {"Scope=Person"}, {"--view", "mask", "--output", ViewDir() + "/view_%04d.png"}));
    fullDir = new std::string(RenderFields("full", {"Scope=Full Frame", "Mask_Source=Luma Key"}));
  }
  static void TearDownTestSuite() {
    delete personDir;
    delete fullDir;
    personDir = fullDir = nullptr;
    if (!::testing::UnitTest::GetInstance()->Passed()) return;  // keep the pictures of a failure
    std::error_code ec;
    fs::remove_all(OutputRoot(), ec);
  }
  static std::string ViewDir() { return OutputRoot() + "/person_view"; }
  static std::string* personDir;
  static std::string* fullDir;
};
std::string* HostFields::personDir = nullptr;
std::string* HostFields::fullDir = nullptr;

TEST_F(HostFields, WritesEveryPictureOfEveryFrameAtFieldSize) {
  for (int f = 0; f < kFrames; ++f) {
    for (const char* name : {"mask", "mask_blur", "motion", "physics"}) {
      const fxhost::Image img = Read(*personDir, name, f);
      EXPECT_EQ(img.width, kFieldW) << name << " frame " << f;
      EXPECT_EQ(img.height, kFieldH) << name << " frame " << f;
    }
    const fxhost::Image effect = Read(*personDir, "effect", f);
    EXPECT_EQ(effect.width, kW);
    EXPECT_EQ(effect.height, kH);
  }
  // Nothing else: no leftover temporary files, no frame beyond the last.
  size_t count = 0;
  for (const auto& e : fs::directory_iterator(*personDir)) {
    ++count;
    EXPECT_EQ(e.path().extension(), ".png") << e.path();
  }
  EXPECT_EQ(count, 5u * kFrames);
}

// With Scope "Person" and the alpha source the mask is the dancer's alpha, upright: ~1 deep inside
// the figure, ~0 well away from it (the corners are always background).
TEST_F(HostFields, PersonMaskFollowsTheDancerUpright) {
  const fxhost::Image in = fxhost::SynthDancer(kW, kH, 0.0);
  const fxhost::Image mask = Read(*personDir, "mask", 0);
  ASSERT_EQ(mask.width, kFieldW);
  ASSERT_EQ(mask.height, kFieldH);
  int inside = 0, outside = 0;
  for (int y = 0; y < kFieldH; ++y) {
    for (int x = 0; x < kFieldW; ++x) {
      int lo = 0, hi = 0;
      AlphaRange(in, x / kScale, y / kScale, 1, &lo, &hi);
      const int m = mask.Pixel(x, y)[0];
      if (lo == 255) {
        ++inside;
        ASSERT_GE(m, 240) << "inside the figure at field (" << x << ", " << y << ")";
      } else if (hi == 0) {
        ++outside;
        ASSERT_LE(m, 3) << "background at field (" << x << ", " << y << ")";
      }
      ASSERT_EQ(mask.Pixel(x, y)[1], m);  // grey
    }
  }
  EXPECT_GT(inside, 2000);
  EXPECT_GT(outside, kFieldW * kFieldH / 2);
  for (int f = 0; f < kFrames; ++f) {
    const fxhost::Image m = Read(*personDir, "mask", f);
    for (auto [x, y] : {std::pair{0, 0}, {kFieldW - 1, 0}, {0, kFieldH - 1}, {kFieldW - 1, kFieldH - 1}})
      EXPECT_LE(m.Pixel(x, y)[0], 3) << "corner (" << x << ", " << y << ") of frame " << f;
  }
}

// Scope "Full Frame" forces the mask to 1 whatever the source: mask and both blurs are white.
TEST_F(HostFields, FullFrameMaskIsOneEverywhere) {
  for (int f = 0; f < kFrames; ++f) {
    const fxhost::Image blur = Read(*fullDir, "mask_blur", f);
    const fxhost::Image mask = Read(*fullDir, "mask", f);
    ASSERT_EQ(blur.rgba.size(), size_t(kFieldW) * kFieldH * 4);
    ASSERT_EQ(mask.rgba.size(), blur.rgba.size());
    EXPECT_EQ(*std::min_element(mask.rgba.begin(), mask.rgba.end()), 255) << "frame " << f;
    EXPECT_EQ(*std::min_element(blur.rgba.begin(), blur.rgba.end()), 255) << "frame " << f;
  }
}

// The motion field has no reference for the first two frames; by the third the moving dancer shows
// raw motion, only near the figure, and the history is never below the raw motion.
TEST_F(HostFields, MotionAppearsOnTheMovingDancerFromTheThirdFrame) {
  const fxhost::Image first = Read(*personDir, "motion", 0);
  ASSERT_EQ(first.rgba.size(), size_t(kFieldW) * kFieldH * 4);
  for (size_t i = 0; i < first.rgba.size(); i += 4) {
    ASSERT_EQ(first.rgba[i + 0], 0) << "history at texel " << i / 4;
    ASSERT_EQ(first.rgba[i + 1], 0) << "raw motion at texel " << i / 4;
  }
  const fxhost::Image third = Read(*personDir, "motion", 2);
  ASSERT_EQ(third.rgba.size(), first.rgba.size());
  const fxhost::Image in1 = fxhost::SynthDancer(kW, kH, 1.0 / kFps);
  const fxhost::Image in2 = fxhost::SynthDancer(kW, kH, 2.0 / kFps);
  int moving = 0;
  for (int y = 0; y < kFieldH; ++y) {
    for (int x = 0; x < kFieldW; ++x) {
      const uint8_t* p = third.Pixel(x, y);
      ASSERT_EQ(p[2], 0);
      ASSERT_GE(p[0], p[1]) << "history below raw motion at (" << x << ", " << y << ")";
      if (p[1] < 128) continue;
      ++moving;
      int lo = 0, hi1 = 0, hi2 = 0;
      AlphaRange(in1, x / kScale, y / kScale, 2, &lo, &hi1);
      AlphaRange(in2, x / kScale, y / kScale, 2, &lo, &hi2);
      ASSERT_GT(std::max(hi1, hi2), 0) << "raw motion far from the dancer at (" << x << ", " << y << ")";
    }
  }
  EXPECT_GT(moving, 100);
}

// The physics field is zero during its two warm-up frames: velocity 0 is mid grey, no displacement.
TEST_F(HostFields, PhysicsAtRestIsMidGreyWithoutDisplacement) {
  for (int f = 0; f < 2; ++f) {
    const fxhost::Image phys = Read(*personDir, "physics", f);
    ASSERT_EQ(phys.rgba.size(), size_t(kFieldW) * kFieldH * 4);
    for (size_t i = 0; i < phys.rgba.size(); i += 4) {
      ASSERT_EQ(phys.rgba[i + 0], 128) << "frame " << f << " texel " << i / 4;
      ASSERT_EQ(phys.rgba[i + 1], 128) << "frame " << f << " texel " << i / 4;
      ASSERT_EQ(phys.rgba[i + 2], 0) << "frame " << f << " texel " << i / 4;
      ASSERT_EQ(phys.rgba[i + 3], 255) << "frame " << f << " texel " << i / 4;
    }
  }
}

// --view mask (layout beside by default): per frame one picture twice as wide, the effect's output
// on the left exactly as the dump writes it, the mask scaled to the output size on the right.
TEST_F(HostFields, MaskViewBesideIsThePictureThenTheMaskScaled) {
  for (int f = 0; f < kFrames; ++f) {
    const fxhost::Image view = Read(ViewDir(), "view", f);
    ASSERT_EQ(view.width, 2 * kW);
    ASSERT_EQ(view.height, kH);
    const fxhost::Image effect = Read(*personDir, "effect", f);
    ASSERT_EQ(effect.width, kW);
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        ASSERT_TRUE(std::equal(effect.Pixel(x, y), effect.Pixel(x, y) + 4, view.Pixel(x, y))) << x << "," << y;
      }
    }
    EXPECT_GT(ExpectScaledField(view, kW, Read(*personDir, "mask", f), kW, kH), 2) << "frame " << f;
  }
}

// --layout only: the field alone at the output size, for every view, here at a size the field does
// not divide (480 / 64 = 7.5 texels per pixel). Motion and physics match their dumps scaled; the
// reveal (which the view switches on, saying so) is an opaque picture whose history (R) is never
// below the raw motion (G), with raw motion on the moving dancer once its warm-up is over.
TEST(HostFieldsViews, EveryViewAloneHasTheOutputSize) {
  constexpr int w = 64, h = 36, frames = 4;
  for (const char* view : {"mask", "motion", "physics", "reveal"}) {
    const std::string dir = OutputRoot() + "/only_" + view;
    fs::remove_all(dir);
    std::string err;
    ASSERT_EQ(RunFields({"--input", "synth:dancer", "--size", "64x36", "--frames", std::to_string(frames), "--set",
                         "Scope=Person", "--output-dir", dir + "/dump", "--view", view, "--layout", "only",
                         "--output", dir + "/v.png"},
                        &err),
              0)
        << err;
    for (int f = 0; f < frames; ++f) {
      const fxhost::Image img = Read(dir, "v", f);
      ASSERT_EQ(img.width, w) << view;
      ASSERT_EQ(img.height, h) << view;
      if (std::string(view) != "reveal") {
        ExpectScaledField(img, 0, Read(dir + "/dump", view, f), w, h);
        continue;
      }
      int moving = 0;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const uint8_t* p = img.Pixel(x, y);
          ASSERT_GE(p[0], p[1]) << "reveal history below raw motion at " << x << "," << y;
          ASSERT_EQ(p[2], 0);
          ASSERT_EQ(p[3], 255);
          moving += p[1] > 128;
        }
      }
      if (f == frames - 1) {
        EXPECT_GT(moving, 5) << "no raw motion in the last reveal frame";
      }
    }
    if (std::string(view) == "reveal") {
      EXPECT_NE(err.find("Motion_Mode=Motion"), std::string::npos) << err;
    }
  }
}

// A view can also be a clip: two frames beside the picture make an MP4 twice as wide.
TEST(HostFieldsViews, ViewAsAClip) {
  const std::string dir = OutputRoot() + "/clip";
  fs::remove_all(dir);
  std::string err;
  ASSERT_EQ(RunFields({"--input", "synth:dancer", "--size", "32x18", "--frames", "2", "--view", "motion", "--output",
                       dir + "/motion view.mp4"},
                      &err),
            0)
      << err;
  fxhost::ClipInfo info;
  ASSERT_TRUE(fxhost::ProbeClip(dir + "/motion view.mp4", &info, &err)) << err;
  EXPECT_EQ(info.width, 64);
  EXPECT_EQ(info.height, 18);
  EXPECT_EQ(info.frames, 2);
  EXPECT_EQ(info.videoCodec, "h264");
}

TEST(HostFieldsCommandLine, BadArgumentsFailAndWriteNothing) {
  const std::string dir = OutputRoot() + "/bad";
  const std::vector<std::string> ok = {"--input", "synth:dancer", "--output-dir", dir, "--size", "32x18"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = ok;
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  const std::vector<std::vector<std::string>> cases = {
      with({"--set", "No_Such=1"}),
      with({"--set", "Scope=Everyone"}),
      with({"--set", "Mix=2"}),
      with({"--set", "Scope"}),
      with({"--frames", "0"}),
      with({"--fps", "0"}),
      with({"--bogus"}),
      with({"--frames"}),
      {"--input", "synth:dancer", "--output-dir", dir},                      // no size
      {"--input", "synth:dancer", "--size", "32x18"},                        // no folder
      {"--output-dir", dir, "--size", "32x18"},                              // no input
      {"--input", "synth:dancer", "--output-dir", dir, "--size", "0x18"},
      {"--input", dir + "_missing.png", "--output-dir", dir, "--size", "32x18"},
      {"--input", "synth:nobody", "--output-dir", dir, "--size", "32x18"},
      with({"--view", "bogus", "--output", dir + "/v.png"}),
      with({"--view", "mask"}),                                                // no --output
      with({"--output", dir + "/v.png"}),                                      // no --view
      with({"--layout", "only"}),                                              // no --view
      with({"--view", "mask", "--layout", "sideways", "--output", dir + "/v.png"}),
      with({"--view", "mask", "--output", dir + "/v.txt"}),
      with({"--view", "mask", "--output", dir + "/v_%q.png"}),
      with({"--view", "mask", "--output", dir + "/v.png", "--set", "Mix=3"}),
      {"--input", "synth:dancer", "--size", "9000x8", "--view", "mask", "--output", dir + "/v.png"},  // 18000 wide
  };
  for (const std::vector<std::string>& args : cases) {
    fs::remove_all(dir);
    std::string err, line;
    for (const std::string& a : args) line += a + " ";
    EXPECT_NE(RunFields(args, &err), 0) << line;
    EXPECT_NE(err.find("fxfields: "), std::string::npos) << "no message for: " << line;
    EXPECT_FALSE(fs::exists(dir)) << "wrote output for: " << line;
  }
}

}  // namespace
