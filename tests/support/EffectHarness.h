// Drives one FXBase effect in-process the way our FFGL layer does for a host: GL initialisation
// with a viewport, then frames with host time, beat info, an input texture and an output
// framebuffer bound with the host viewport. The output is a float target, so NaN or colour
// above alpha cannot hide behind 8-bit rounding.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ffgl/FFGLPlugin.h"
#include "tests/support/TestGL.h"

namespace qfxtest {

// Premultiplied RGBA floats, row 0 = bottom (GL order).
struct FloatImage {
  int width = 0, height = 0;
  std::vector<float> px;
  const float* At(int x, int y) const { return &px[(size_t(y) * width + x) * 4]; }
  float* At(int x, int y) { return &px[(size_t(y) * width + x) * 4]; }
};

// A w x h picture of one premultiplied colour.
FloatImage SolidImage(int w, int h, float r, float g, float b, float a);

// A w x h picture of the synthetic dancer at time t, premultiplied, row 0 = bottom.
FloatImage DancerImage(int w, int h, double t);

class EffectHarness {
 public:
  explicit EffectHarness(ffglqs::Plugin* plugin) : plugin(plugin) {}
  ~EffectHarness();

  // InitGL with a viewport of w x h; false (with the plug-in's log kept) on failure.
  bool Start(int w, int h);
  // GL teardown (InitGL may be called again with Start).
  void Stop();

  // A new host viewport (FF_RESIZE); the output framebuffer follows it.
  bool Resize(int w, int h);

  void SetParam(const char* name, float value);
  // Uploads the input (RGBA8 like a host, or RGBA32F when exact values matter), optionally inside
  // a larger allocated texture.
  void SetInput(const FloatImage& img, bool exactFloat = false, int padX = 0, int padY = 0);

  // One host frame at host time t (FF_SET_TIME), bar phase (FF_SET_BEATINFO); returns the result.
  uint32_t Frame(double hostTime, float barPhase = 0.0f);
  // The output of the last frame.
  FloatImage Output() const;

  ffglqs::Plugin* Plugin() const { return plugin; }
  int Width() const { return w; }
  int Height() const { return h; }

  // Writes a PNG (un-premultiplied, top row first) under the test output folder; returns its path.
  static std::string WritePng(const FloatImage& img, const std::string& name);

 private:
  ffglqs::Plugin* plugin;
  int w = 0, h = 0;
  bool started = false;
  GLuint inputTex = 0;
  int inputW = 0, inputH = 0, inputHwW = 0, inputHwH = 0;
  GLuint outTex = 0, outFbo = 0;
};

// Every pixel finite with 0 <= colour <= alpha <= 1 (within eps); returns a description of the
// first offender, or empty.
std::string CheckPremultiplied(const FloatImage& img, float eps = 1e-4f);

}  // namespace qfxtest
