// The module's GL side of a frame: frei0r's straight-alpha RGBA8 rows (top row first) in, the
// effect's premultiplied texture (bottom row first) to the plug-in, and back.
//
//   Upload:   host rows -> "frei0r input" texture (as given) -> premultiply-and-flip pass ->
//             "effect input" texture, handed to the plug-in.
//   The plug-in draws into the "effect output" framebuffer (OutputFbo), as into a host's.
//   ReadBack: "effect output" -> un-premultiply-and-flip pass -> "frei0r output" texture ->
//             glReadPixels into one of two pixel buffers -> fence -> mapped and copied to the host.
//
// Premultiplying is c' = round(c * a / 255), un-premultiplying c = round(c' * 255 / a) with
// halves up, clamped, colour 0 where a = 0: the same integer rules fxhost uses on the CPU, so the
// module's frames and fxhost's agree to the bit for the same output of the effect.
//
// Every object is made in Create (remade only for another size) and deleted in Release, with the
// module's context current; a frame makes none and allocates nothing. The two pixel buffers take
// turns, so a frame's read-back never waits on a buffer the previous frame still maps. Each method
// leaves the default GL state behind (nothing bound, texture unit 0), except BindOutput.
#pragma once

#include <cstdint>
#include <string>

namespace qfx_frei0r {

class FrameBridge {
 public:
  FrameBridge() = default;
  ~FrameBridge() = default;  // no GL: Release() with the module's context current
  FrameBridge(const FrameBridge&) = delete;
  FrameBridge& operator=(const FrameBridge&) = delete;

  bool Create(int width, int height, std::string* err);
  bool Upload(const uint32_t* straightRows, std::string* err);
  uint32_t InputTexture() const { return effectInput_.texture; }
  // Binds the effect output framebuffer and sets the viewport, clearing it to transparent black.
  void BindOutput(bool clear) const;
  uint32_t OutputFbo() const { return effectOutput_.fbo; }
  bool ReadBack(uint32_t* straightRows, std::string* err);
  void Release();

 private:
  struct Target {
    uint32_t texture = 0;
    uint32_t fbo = 0;
  };
  bool MakeTarget(Target* t, std::string* err);
  void Convert(uint32_t program, uint32_t source, const Target& destination) const;

  int width_ = 0, height_ = 0;
  uint32_t frei0rInput_ = 0;  // texture only: sampled by the premultiply pass
  Target effectInput_, effectOutput_, frei0rOutput_;
  uint32_t premultiply_ = 0, unpremultiply_ = 0;  // programs
  uint32_t vao_ = 0;
  uint32_t pixelBuffers_[2] = {0, 0};
  int nextBuffer_ = 0;
};

}  // namespace qfx_frei0r
