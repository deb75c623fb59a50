// The built-in "synth:dancer" clip: it must be a usable test input (deterministic, valid
// premultiplied colour, transparent surroundings, an opaque textured body, edges and motion).
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "host/media/SynthDancer.h"

namespace {

// Per-image summary: how many pixels fall in each alpha class, the alpha-weighted centre, and the
// distinct integer lumas seen on fully opaque pixels.
struct Stats {
  int transparent = 0, opaque = 0, partial = 0;
  double cx = 0, cy = 0;  // alpha-weighted centre
  std::set<int> opaqueLumas;
};

// One pass over all pixels; the centre is sum(alpha*x)/sum(alpha), so a pixel with alpha 255
// weighs 255 times as much as one with alpha 1.
Stats Measure(const fxhost::Image& img) {
  Stats s;
  double sum = 0;
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      const uint8_t* p = img.Pixel(x, y);
      if (p[3] == 0) ++s.transparent;
      else if (p[3] == 255) ++s.opaque;
      else ++s.partial;
      // Rec. 601 luma weights, truncated to int; the set keeps each level once, so its size counts
      // distinct levels, e.g. (100,50,0) gives 29.9+29.35 = 59.25, stored as 59.
      if (p[3] == 255) s.opaqueLumas.insert(static_cast<int>(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]));
      sum += p[3];
      s.cx += p[3] * x;
      s.cy += p[3] * y;
    }
  }
  // An all-transparent image has zero weight, so the centre stays at (0,0) instead of dividing by
  // zero.
  if (sum > 0) {
    s.cx /= sum;
    s.cy /= sum;
  }
  return s;
}

TEST(HostSynthDancer, SameTimeGivesSamePixels) {
  EXPECT_EQ(fxhost::SynthDancer(64, 48, 0.4).rgba, fxhost::SynthDancer(64, 48, 0.4).rgba);
}

TEST(HostSynthDancer, ColourNeverExceedsAlphaAndBackgroundIsFullyTransparent) {
  for (double t : {0.0, 0.37, 1.9}) {
    const fxhost::Image img = fxhost::SynthDancer(80, 60, t);
    ASSERT_EQ(img.rgba.size(), 80u * 60u * 4u);
    for (size_t i = 0; i < img.rgba.size(); i += 4) {
      // In premultiplied RGBA no colour channel may exceed alpha; the message gives the pixel
      // index, i/4.
      ASSERT_LE(img.rgba[i + 0], img.rgba[i + 3]) << "pixel " << i / 4 << " at t=" << t;
      ASSERT_LE(img.rgba[i + 1], img.rgba[i + 3]) << "pixel " << i / 4 << " at t=" << t;
      ASSERT_LE(img.rgba[i + 2], img.rgba[i + 3]) << "pixel " << i / 4 << " at t=" << t;
    }
    // Transparent means all four channels zero, and the corners are always background.
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(img.Pixel(0, 0)[c], 0);
      EXPECT_EQ(img.Pixel(79, 0)[c], 0);
      EXPECT_EQ(img.Pixel(0, 59)[c], 0);
      EXPECT_EQ(img.Pixel(79, 59)[c], 0);
    }
  }
}

TEST(HostSynthDancer, HasOpaqueTexturedBodySoftEdgesAndTransparentSurroundings) {
  const Stats s = Measure(fxhost::SynthDancer(128, 96, 0.25));
  const int total = 128 * 96;
  // With 12288 pixels: more than 6144 transparent and more than 614 opaque (12288/20 truncated).
  EXPECT_GT(s.transparent, total / 2);  // mostly background
  EXPECT_GT(s.opaque, total / 20);      // a real body, not just outlines
  EXPECT_GT(s.partial, 100);            // anti-aliased edges
  EXPECT_GE(s.opaqueLumas.size(), 20u) << "body luma should vary (texture and shading)";
  // The set is ordered, so rbegin is the brightest and begin the darkest opaque luma.
  EXPECT_GT(*s.opaqueLumas.rbegin() - *s.opaqueLumas.begin(), 80);
}

TEST(HostSynthDancer, MovesBetweenTimes) {
  const fxhost::Image a = fxhost::SynthDancer(96, 72, 0.0);
  const fxhost::Image b = fxhost::SynthDancer(96, 72, 0.5);
  int changed = 0;
  // Starting at 3 with step 4 visits only alpha bytes, so this counts pixels whose coverage
  // changed.
  for (size_t i = 3; i < a.rgba.size(); i += 4) changed += a.rgba[i] != b.rgba[i];
  EXPECT_GT(changed, 200) << "limbs should have moved";
  // The body drifts sideways over a few seconds.
  const Stats s0 = Measure(fxhost::SynthDancer(96, 72, 0.0));
  const Stats s2 = Measure(fxhost::SynthDancer(96, 72, 1.6));
  EXPECT_GT(std::fabs(s2.cx - s0.cx), 3.0);
}

TEST(HostSynthDancer, DegenerateSizes) {
  // A zero or negative dimension gives an empty buffer, while 1x1 gives exactly four bytes.
  EXPECT_TRUE(fxhost::SynthDancer(0, 10, 0.0).rgba.empty());
  EXPECT_TRUE(fxhost::SynthDancer(10, -1, 0.0).rgba.empty());
  const fxhost::Image one = fxhost::SynthDancer(1, 1, 0.0);
  EXPECT_EQ(one.rgba.size(), 4u);
}

}  // namespace
