// CPU pictures and PNG files.
//
// An Image is RGBA8, rows from the top. Whether its colour is premultiplied is a matter of
// where it comes from: PNG files hold straight alpha, textures hold premultiplied colour.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fxhost {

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

// Reads any picture stb_image decodes (PNG in practice) as straight RGBA8.
bool ReadImageFile(const std::string& path, Image* out, std::string* err);
// Encodes a straight-alpha RGBA PNG in memory; false for an empty or inconsistent picture.
bool EncodePng(const Image& img, std::vector<uint8_t>* png);
// Writes a straight-alpha RGBA PNG under a temporary name in the same folder and renames it into
// place, so a file under the final name is always complete. The folder is created if missing.
bool WritePngAtomic(const std::string& path, const Image& img, std::string* err);

}  // namespace fxhost
