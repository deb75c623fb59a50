/*
 * Builds test images and drives one ffglqs plug-in the way a host would, all on the shared test GL
 * context. Start makes a float output texture and framebuffer, then calls InitGL with that
 * framebuffer bound. SetInput uploads the input texture, Frame passes time, beat and both textures
 * to ProcessOpenGL, and Output reads the float result back. Stop, which the destructor also runs,
 * releases the plug-in's GL state and both textures. Images are stored bottom row first, as GL
 * keeps them: WritePng flips and un-premultiplies them for viewing, and CheckPremultiplied scans
 * them for invalid pixels.
 */
#include "tests/support/EffectHarness.h"

#include <stb_image_write.h>

#include <cmath>
#include <cstdio>
#include <sys/stat.h>

#include "host/media/SynthDancer.h"

namespace qfxtest {

FloatImage SolidImage(int w, int h, float r, float g, float b, float a) {
  FloatImage img;
  img.width = w;
  img.height = h;
  // Four floats per pixel; the size_t cast keeps w * h * 4 from being computed in int.
  img.px.resize(size_t(w) * h * 4);
  for (size_t i = 0; i < img.px.size(); i += 4) {
    img.px[i] = r;
    img.px[i + 1] = g;
    img.px[i + 2] = b;
    img.px[i + 3] = a;
  }
  return img;
}

FloatImage DancerImage(int w, int h, double t) {
  const fxhost::Image src = fxhost::SynthDancer(w, h, t);  // top row first, premultiplied
  const std::vector<uint8_t>& rgba = src.rgba;
  FloatImage img;
  img.width = w;
  img.height = h;
  img.px.resize(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) img.At(x, h - 1 - y)[c] = rgba[(size_t(y) * w + x) * 4 + c] / 255.0f;
  return img;
}

EffectHarness::~EffectHarness() { Stop(); }

bool EffectHarness::Start(int width, int height) {
  std::string err;
  // EnsureGL also makes the main context current again if another one is current, so every later
  // call here acts on it.
  if (!EnsureGL(&err)) return false;
  w = width;
  h = height;
  // Only the first Start makes the target; Stop zeroes outTex, so a Start after Stop makes a new
  // one.
  if (!outTex) {
    outTex = MakeFloatTexture(w, h, {});
    glGenFramebuffers(1, &outFbo);
    glBindFramebuffer(GL_FRAMEBUFFER, outFbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, outTex, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  FFGLViewportStruct vp{0, 0, uint32_t(w), uint32_t(h)};
  glBindFramebuffer(GL_FRAMEBUFFER, outFbo);
  glViewport(0, 0, w, h);
  // The output framebuffer and viewport are bound first, so InitGL sees the state a host leaves at
  // initialisation.
  started = plugin->InitGL(&vp) == FF_SUCCESS;
  return started;
}

void EffectHarness::Stop() {
  // Makes the main context current, so the deletions act on the context the objects were made in.
  // Stop may run twice: DeleteTexture skips 0 and every name is zeroed.
  if (!EnsureGL()) return;
  if (started) plugin->DeInitGL();
  started = false;
  DeleteTexture(inputTex);
  inputTex = 0;
  DeleteTexture(outTex);
  outTex = 0;
  if (outFbo) glDeleteFramebuffers(1, &outFbo);
  outFbo = 0;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

bool EffectHarness::Resize(int width, int height) {
  w = width;
  h = height;
  // The old output is replaced, not resized; the framebuffer keeps its name and gets the new
  // texture attached.
  DeleteTexture(outTex);
  outTex = MakeFloatTexture(w, h, {});
  glBindFramebuffer(GL_FRAMEBUFFER, outFbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, outTex, 0);
  FFGLViewportStruct vp{0, 0, uint32_t(w), uint32_t(h)};
  return plugin->Resize(&vp) == FF_SUCCESS;
}

void EffectHarness::SetParam(const char* name, float value) {
  ffglqs::Param* p = plugin->FindParam(name);
  if (p) p->SetValue(value);
}

void EffectHarness::SetInput(const FloatImage& img, bool exactFloat, int padX, int padY) {
  inputW = img.width;
  inputH = img.height;
  // The used size and the allocated size differ by the padding: a 100 x 50 image with padX = 28
  // gets a 128 x 50 texture whose right 28 columns stay undefined.
  inputHwW = img.width + padX;
  inputHwH = img.height + padY;
  if (!inputTex) glGenTextures(1, &inputTex);
  glBindTexture(GL_TEXTURE_2D, inputTex);
  // Storage is allocated without data first. With GL_RGBA8, GL clamps the float texels to 0..1 and
  // rounds them to 8 bits on upload, as a host's 8-bit input would be.
  glTexImage2D(GL_TEXTURE_2D, 0, exactFloat ? GL_RGBA32F : GL_RGBA8, inputHwW, inputHwH, 0, GL_RGBA, GL_FLOAT, nullptr);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, img.width, img.height, GL_RGBA, GL_FLOAT, img.px.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
}

uint32_t EffectHarness::Frame(double hostTime, float barPhase) {
  plugin->SetHostTime(hostTime);
  // The tempo is fixed at 120 beats per minute; only the bar phase varies.
  plugin->SetBeatInfo(120.0f, barPhase);
  FFGLTextureStruct tex{uint32_t(inputW), uint32_t(inputH), uint32_t(inputHwW), uint32_t(inputHwH), inputTex};
  FFGLTextureStruct* list[1] = {&tex};
  ProcessOpenGLStruct pd{};
  pd.numInputTextures = 1;
  pd.inputTextures = list;
  pd.HostFBO = outFbo;
  glBindFramebuffer(GL_FRAMEBUFFER, outFbo);
  glViewport(0, 0, w, h);
  glClearColor(0, 0, 0, 0);
  // The target is cleared to transparent black each frame, so anything the plug-in leaves undrawn
  // reads back as zero.
  glClear(GL_COLOR_BUFFER_BIT);
  return plugin->ProcessOpenGL(&pd);
}

FloatImage EffectHarness::Output() const {
  FloatImage img;
  img.width = w;
  img.height = h;
  // Reads the whole output texture, which has the size given by the last Start or Resize.
  img.px = ReadTextureFloat(outTex, w, h);
  return img;
}

std::string EffectHarness::WritePng(const FloatImage& img, const std::string& name) {
  const std::string dir = QFX_TEST_OUTPUT_DIR;
  mkdir(dir.c_str(), 0755);
  const std::string path = dir + "/" + name + ".png";
  std::vector<uint8_t> out(size_t(img.width) * img.height * 4);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const float* p = img.At(x, img.height - 1 - y);
      const float a = p[3];
      uint8_t* o = &out[(size_t(y) * img.width + x) * 4];
      for (int c = 0; c < 3; ++c) {
        // Un-premultiplies: (0.25, 0.1, 0, 0.5) gives (0.5, 0.2, 0), so bytes (128, 51, 0) with
        // alpha 128. Colour with alpha at or below 1e-6 becomes black, and non-finite values
        // become 255.
        float v = a > 1e-6f ? p[c] / a : 0.0f;
        v = std::isfinite(v) ? std::fmin(std::fmax(v, 0.0f), 1.0f) : 1.0f;
        o[c] = uint8_t(std::lround(v * 255.0f));
      }
      o[3] = uint8_t(std::lround(std::fmin(std::fmax(std::isfinite(a) ? a : 1.0f, 0.0f), 1.0f) * 255.0f));
    }
  stbi_write_png(path.c_str(), img.width, img.height, 4, out.data(), img.width * 4);
  return path;
}

std::string CheckPremultiplied(const FloatImage& img, float eps) {
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const float* p = img.At(x, y);
      // A pixel passes only when all four channels are finite, alpha lies in [-eps, 1 + eps] and
      // each colour lies in [-eps, alpha + eps]; so (0.6, 0, 0, 0.5) fails at eps = 1e-4.
      bool ok = std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]) && std::isfinite(p[3]);
      ok = ok && p[3] >= -eps && p[3] <= 1.0f + eps;
      for (int c = 0; c < 3 && ok; ++c) ok = p[c] >= -eps && p[c] <= p[3] + eps;
      if (!ok) {
        char buf[160];
        // Coordinates are reported in FloatImage order, with row 0 at the bottom; only the first
        // failing pixel in row-major order is described.
        std::snprintf(buf, sizeof buf, "pixel (%d, %d) = (%g, %g, %g, %g)", x, y, p[0], p[1], p[2], p[3]);
        return buf;
      }
    }
  // An empty string means every pixel passed; an image with no pixels also passes.
  return {};
}

}  // namespace qfxtest
