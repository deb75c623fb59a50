/*
 * Owns the GL objects for one render: an input texture holding the uploaded picture and an output
 * colour texture attached to its own framebuffer. CreateOutput must run before BindOutput,
 * ClearOutput or ReadOutput, which use fbo_ and the stored output size. Pictures are top row first
 * while GL row 0 is the bottom, so UploadInput and ReadOutput both flip rows through scratch_, one
 * reused buffer. Release deletes every object and needs the context current.
 */
#include "host/gl/FrameIO.h"

#include <cstring>

#include "host/gl/HostGL.h"

namespace fxhost {
namespace {

constexpr uint8_t kPadColour[4] = {255, 0, 255, 255};  // opaque magenta

// Writes source row y to destination row height-1-y; with height 3, rows 0,1,2 land in 2,1,0. Rows
// are tight, width*4 bytes, which agrees with a pack and unpack alignment of 4 because an RGBA8
// row is always a multiple of 4 bytes.
void CopyRowsFlipped(const uint8_t* src, uint8_t* dst, int width, int height) {
  const size_t row = static_cast<size_t>(width) * 4;
  for (int y = 0; y < height; ++y) {
    std::memcpy(dst + static_cast<size_t>(height - 1 - y) * row, src + static_cast<size_t>(y) * row, row);
  }
}

}  // namespace

// Rounds up to a multiple of 64 and adds 32: 100 gives (163/64)*64 = 128, plus 32 = 160; 64 gives
// 64 + 32 = 96.
int PaddedSize(int size) { return (size + 63) / 64 * 64 + 32; }

bool FrameIO::CreateOutput(int width, int height, std::string* err) {
  const HostGL& gl = GL();
  // Same size with an existing framebuffer needs nothing; otherwise the old framebuffer and
  // texture are deleted before new ones are made.
  if (fbo_ != 0 && width == outW_ && height == outH_) return true;
  if (fbo_ != 0) {
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.DeleteFramebuffers(1, &fbo_);
    gl.DeleteTextures(1, &outputTexture_);
    fbo_ = outputTexture_ = 0;
  }
  gl.GenTextures(1, &outputTexture_);
  gl.BindTexture(GL_TEXTURE_2D, outputTexture_);
  gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  gl.BindTexture(GL_TEXTURE_2D, 0);
  gl.GenFramebuffers(1, &fbo_);
  gl.BindFramebuffer(GL_FRAMEBUFFER, fbo_);
  gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, outputTexture_, 0);
  const GLenum status = gl.CheckFramebufferStatus(GL_FRAMEBUFFER);
  outW_ = width;
  outH_ = height;
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    if (err) *err = "output framebuffer is incomplete at " + std::to_string(width) + "x" + std::to_string(height);
    return false;
  }
  // Leaves the new framebuffer bound with a matching viewport; this one GetError covers every call
  // above.
  gl.Viewport(0, 0, width, height);
  if (gl.GetError() != GL_NO_ERROR) {
    if (err) *err = "GL error while making the output target";
    return false;
  }
  return true;
}

bool FrameIO::UploadInput(const Image& src, bool pad, std::string* err) {
  const HostGL& gl = GL();
  if (src.width <= 0 || src.height <= 0) {
    if (err) *err = "empty input picture";
    return false;
  }
  const uint32_t w = static_cast<uint32_t>(src.width), h = static_cast<uint32_t>(src.height);
  const uint32_t hw = pad ? static_cast<uint32_t>(PaddedSize(src.width)) : w;
  const uint32_t hh = pad ? static_cast<uint32_t>(PaddedSize(src.height)) : h;
  // Any change in picture size, allocated size or padding mode remakes the texture; otherwise only
  // the pixels are replaced.
  const bool remake = input_.Handle == 0 || input_.Width != w || input_.Height != h ||
                      input_.HardwareWidth != hw || input_.HardwareHeight != hh || inputPadded_ != pad;
  if (remake) {
    if (input_.Handle != 0) gl.DeleteTextures(1, &input_.Handle);
    gl.GenTextures(1, &input_.Handle);
    gl.BindTexture(GL_TEXTURE_2D, input_.Handle);
    // The whole allocation is first filled with the pad colour; the upload below then overwrites
    // only the bottom-left w by h corner, leaving pad colour to the right and above the picture.
    if (pad) {
      scratch_.resize(static_cast<size_t>(hw) * hh * 4);
      for (size_t i = 0; i < scratch_.size(); i += 4) std::memcpy(&scratch_[i], kPadColour, 4);
      gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, hw, hh, 0, GL_RGBA, GL_UNSIGNED_BYTE, scratch_.data());
    } else {
      gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, hw, hh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    input_.Width = w;
    input_.Height = h;
    input_.HardwareWidth = hw;
    input_.HardwareHeight = hh;
    inputPadded_ = pad;
  } else {
    gl.BindTexture(GL_TEXTURE_2D, input_.Handle);
  }
  // Assumes src.rgba holds width*height*4 bytes, since CopyRowsFlipped reads that many.
  scratch_.resize(src.rgba.size());
  CopyRowsFlipped(src.rgba.data(), scratch_.data(), src.width, src.height);
  gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, scratch_.data());
  gl.BindTexture(GL_TEXTURE_2D, 0);
  if (gl.GetError() != GL_NO_ERROR) {
    if (err) *err = "GL error while uploading the input picture";
    return false;
  }
  return true;
}

void FrameIO::BindOutput() const {
  GL().BindFramebuffer(GL_FRAMEBUFFER, fbo_);
  GL().Viewport(0, 0, outW_, outH_);
}

void FrameIO::ClearOutput() const {
  BindOutput();
  // By value: the clear colour stays whatever the host has set.
  const GLfloat transparent[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  GL().ClearBufferfv(GL_COLOR, 0, transparent);
}

bool FrameIO::ReadOutput(Image* out) {
  const HostGL& gl = GL();
  gl.BindFramebuffer(GL_FRAMEBUFFER, fbo_);
  scratch_.resize(static_cast<size_t>(outW_) * outH_ * 4);
  gl.ReadPixels(0, 0, outW_, outH_, GL_RGBA, GL_UNSIGNED_BYTE, scratch_.data());
  // On a GL error out is left untouched.
  if (gl.GetError() != GL_NO_ERROR) return false;
  out->Resize(outW_, outH_);
  CopyRowsFlipped(scratch_.data(), out->rgba.data(), outW_, outH_);
  return true;
}

ViewportStruct FrameIO::Viewport() const {
  return ViewportStruct{0, 0, static_cast<uint32_t>(outW_), static_cast<uint32_t>(outH_)};
}

void FrameIO::Release() {
  const HostGL& gl = GL();
  // Binds framebuffer 0 only when something is to be deleted, so a Release with nothing made
  // issues no GL commands.
  if (fbo_ != 0 || outputTexture_ != 0 || input_.Handle != 0) gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
  if (fbo_ != 0) gl.DeleteFramebuffers(1, &fbo_);
  if (outputTexture_ != 0) gl.DeleteTextures(1, &outputTexture_);
  if (input_.Handle != 0) gl.DeleteTextures(1, &input_.Handle);
  fbo_ = outputTexture_ = 0;
  input_ = TextureStruct{0, 0, 0, 0, 0};
  outW_ = outH_ = 0;
  scratch_.clear();
  // shrink_to_fit gives the scratch memory back instead of only emptying it.
  scratch_.shrink_to_fit();
}

}  // namespace fxhost
