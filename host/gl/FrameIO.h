// The host's GL side of one render: the input texture handed to the plug-in and the output
// framebuffer it draws into.
//
// Input: a premultiplied RGBA8 GL_TEXTURE_2D, linear filtering, clamp to edge. The picture's
// bottom row is texel row 0 (UV (0,0) is the picture's bottom-left). With padding on, the texture
// is allocated larger than the picture (each side rounded up to a multiple of 64, plus 32 more)
// and everything outside the picture is opaque magenta, so a plug-in that ignores
// Width/HardwareWidth shows magenta in its output.
//
// Output: an RGBA8 colour texture of the viewport size in its own FBO. BindOutput() binds it as
// GL_FRAMEBUFFER (draw and read) and sets the viewport, as a host does before every GL call into
// the plug-in. Every other method leaves the default state behind (texture unit 0, nothing bound,
// pixel-store alignment 4), only the output FBO stays bound.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/loader/HostABI.h"
#include "host/media/Image.h"

namespace fxhost {

// Allocated size for a padded texture side.
int PaddedSize(int size);

class FrameIO {
 public:
  FrameIO() = default;
  ~FrameIO() = default;  // no GL here: call Release() with the context current
  FrameIO(const FrameIO&) = delete;
  FrameIO& operator=(const FrameIO&) = delete;

  // Makes the output target (remade only when the size changes).
  bool CreateOutput(int width, int height, std::string* err);
  // Uploads a premultiplied picture; the texture is remade only when its size or padding changes.
  bool UploadInput(const Image& premultiplied, bool pad, std::string* err);

  void BindOutput() const;
  void ClearOutput() const;  // to transparent black; leaves the output bound and the clear colour
  // Reads the output back as premultiplied RGBA8, top row first.
  bool ReadOutput(Image* premultiplied);

  TextureStruct* InputTexture() { return &input_; }
  uint32_t OutputFbo() const { return fbo_; }
  ViewportStruct Viewport() const;

  // GL teardown: deletes every object made here. Leaves framebuffer 0 bound.
  void Release();

 private:
  TextureStruct input_{0, 0, 0, 0, 0};
  bool inputPadded_ = false;
  uint32_t fbo_ = 0;
  uint32_t outputTexture_ = 0;
  int outW_ = 0, outH_ = 0;
  std::vector<uint8_t> scratch_;  // flipped rows, reused every frame
};

}  // namespace fxhost
