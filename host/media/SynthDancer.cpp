#include "host/media/SynthDancer.h"

#include <algorithm>
#include <cmath>

namespace fxhost {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct Vec2 {
  double x, y;
};

Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
Vec2 operator*(Vec2 a, double s) { return {a.x * s, a.y * s}; }
double Dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
double Length(Vec2 a) { return std::sqrt(Dot(a, a)); }

// A limb segment of given radius from a to b; the head is a capsule of zero length.
struct Capsule {
  Vec2 a, b;
  double radius;
  double colour[3];
  int texture;  // 0 shaded, 1 stripes, 2 checks
};

// Signed distance to the capsule and the position along it (0 at a, 1 at b).
double CapsuleDistance(const Capsule& c, Vec2 p, double* along) {
  const Vec2 ab = c.b - c.a;
  const double len2 = Dot(ab, ab);
  const double h = len2 > 0.0 ? std::clamp(Dot(p - c.a, ab) / len2, 0.0, 1.0) : 0.0;
  *along = h;
  return Length(p - (c.a + ab * h)) - c.radius;
}

// Direction at `angle` radians from straight down (y grows downwards), positive towards +x.
Vec2 FromAngle(double angle) { return {std::sin(angle), std::cos(angle)}; }

}  // namespace

Image SynthDancer(int width, int height, double t) {
  Image img;
  if (width <= 0 || height <= 0) return img;
  img.Resize(width, height);

  // Figure space: unit = picture height, y grows downwards, x = 0 at the picture's centre.
  const double unit = static_cast<double>(height);
  const double phase = 2.0 * kPi * 0.8 * t;  // 0.8 swings per second
  const Vec2 hip{0.12 * std::sin(2.0 * kPi * 0.15 * t), 0.58 + 0.015 * std::sin(2.0 * phase)};
  const Vec2 neck = hip + Vec2{0.02 * std::sin(phase), -0.30};
  const Vec2 shoulderL = neck + Vec2{-0.06, 0.03}, shoulderR = neck + Vec2{0.06, 0.03};
  const Vec2 hipL = hip + Vec2{-0.04, 0.0}, hipR = hip + Vec2{0.04, 0.0};
  const double armL = -(1.2 + 0.8 * std::sin(phase)), armR = 1.2 + 0.8 * std::sin(phase + 1.7);
  const double legL = 0.35 * std::sin(phase + kPi), legR = 0.35 * std::sin(phase);

  const Capsule parts[] = {
      {hipL, hipL + FromAngle(legL) * 0.26, 0.035, {0.15, 0.25, 0.70}, 1},         // left leg
      {hipR, hipR + FromAngle(legR) * 0.26, 0.035, {0.20, 0.30, 0.80}, 1},         // right leg
      {hip, neck, 0.075, {0.85, 0.30, 0.15}, 2},                                    // torso
      {shoulderL, shoulderL + FromAngle(armL) * 0.22, 0.025, {0.95, 0.80, 0.20}, 0},  // left arm
      {shoulderR, shoulderR + FromAngle(armR) * 0.22, 0.025, {0.30, 0.85, 0.35}, 0},  // right arm
      {neck + Vec2{0.0, -0.07}, neck + Vec2{0.0, -0.07}, 0.06, {0.95, 0.75, 0.60}, 0},  // head
  };
  // Edge softness: a ramp about 1.5 pixels wide, so edges are anti-aliased and a little soft.
  const double soft = 1.5 / unit;

  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Vec2 p{(x + 0.5 - 0.5 * width) / unit, (y + 0.5) / unit};
      double r = 0, g = 0, b = 0, a = 0;  // premultiplied, parts composited front over back
      for (const Capsule& c : parts) {
        double along = 0;
        const double d = CapsuleDistance(c, p, &along);
        const double coverage = std::clamp(0.5 - d / soft, 0.0, 1.0);
        if (coverage <= 0.0) continue;
        double shade;
        switch (c.texture) {
          case 1: shade = 0.6 + 0.4 * (std::fmod(std::floor(along * 8.0), 2.0)); break;
          case 2: {
            const double cx = std::floor((p.x - hip.x) * 40.0), cy = std::floor(p.y * 40.0);
            shade = std::fmod(std::fabs(cx + cy), 2.0) < 1.0 ? 1.0 : 0.55;
            break;
          }
          default: {
            // Rounded shading: brighter towards the middle of the limb.
            const double inner = std::clamp(-d / c.radius, 0.0, 1.0);
            shade = 0.55 + 0.45 * inner;
          }
        }
        const double k = coverage;
        r = c.colour[0] * shade * k + r * (1.0 - k);
        g = c.colour[1] * shade * k + g * (1.0 - k);
        b = c.colour[2] * shade * k + b * (1.0 - k);
        a = k + a * (1.0 - k);
      }
      uint8_t* px = img.Pixel(x, y);
      const int a8 = static_cast<int>(std::lround(a * 255.0));
      const int c8[3] = {static_cast<int>(std::lround(r * 255.0)), static_cast<int>(std::lround(g * 255.0)),
                         static_cast<int>(std::lround(b * 255.0))};
      for (int i = 0; i < 3; ++i) px[i] = static_cast<uint8_t>(std::clamp(c8[i], 0, a8));
      px[3] = static_cast<uint8_t>(a8);
    }
  }
  return img;
}

}  // namespace fxhost
