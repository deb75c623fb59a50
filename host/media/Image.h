// CPU pictures and PNG files.
//
// An Image is RGBA8, rows from the top. Whether its colour is premultiplied is a matter of
// where it comes from: PNG files hold straight alpha, textures hold premultiplied colour.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fxhost {

// The largest side of a picture, a frame or an output the host takes.
constexpr int kMaxSide = 16384;

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4, row 0 is the top row

  void Resize(int w, int h) {
    width = w;
    height = h;
    rgba.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0);
  }
  uint8_t* Pixel(int x, int y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
  const uint8_t* Pixel(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

// Straight to premultiplied: c' = round(c * a / 255).
void Premultiply(Image* img);
// Premultiplied to straight: c = round(c' * 255 / a), clamped to 255; colour 0 where a = 0.
void Unpremultiply(Image* img);

// The most pixels a picture file may hold (8192 x 8192, 256 MB as RGBA8); each side is also at
// most kMaxSide.
constexpr long long kMaxPicturePixels = 8192LL * 8192;

// Reads a PNG or JPEG file as straight RGBA8. The format is judged by the file's first bytes, not
// its name: anything else (a GIF named .png, ...) is refused with a message naming what it is.
// The size is read from the header before anything is decoded and refused when a side is over
// kMaxSide or the picture over kMaxPicturePixels.
bool ReadImageFile(const std::string& path, Image* out, std::string* err);
// Encodes a straight-alpha RGBA PNG in memory; false for an empty or inconsistent picture.
bool EncodePng(const Image& img, std::vector<uint8_t>* png);
// Writes a straight-alpha RGBA PNG under a new temporary name next to `path` (see NewFile in
// host/media/Subprocess.h) and sets *tempPath to it; the caller renames it into place or removes it.
// The folder is created if missing.
bool WritePngTemporary(const std::string& path, const Image& img, std::string* tempPath, std::string* err);
// WritePngTemporary, then renamed into place, so a file under the final name is always complete.
bool WritePngAtomic(const std::string& path, const Image& img, std::string* err);

}  // namespace fxhost
