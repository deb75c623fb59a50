/*
 * Converts RGBA8 pictures between straight and premultiplied colour, decodes picture files with
 * stb_image and writes PNGs with stb_image_write. Files are read as straight alpha, and callers
 * apply Premultiply or Unpremultiply around the reads and writes. A write encodes the PNG in
 * memory first, puts the bytes in a temporary file beside the target, and then renames that file
 * over the target, so the final name only ever holds a whole PNG.
 */
#include "host/Image.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "host/Subprocess.h"

// stb is compiled here with internal linkage, so it can never clash with another copy in the
// same executable (tests link other code that may carry its own).
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#define STBIW_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb_image.h>
#include <stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace fxhost {

// Adds 127 before dividing so the result rounds to nearest: c = 200 with a = 128 gives (25600 +
// 127) / 255 = 100. Only the three colour bytes change, and the i + 3 bound skips a trailing
// partial pixel.
void Premultiply(Image* img) {
  for (size_t i = 0; i + 3 < img->rgba.size(); i += 4) {
    const unsigned a = img->rgba[i + 3];
    for (int c = 0; c < 3; ++c) img->rgba[i + c] = static_cast<uint8_t>((img->rgba[i + c] * a + 127) / 255);
  }
}

void Unpremultiply(Image* img) {
  for (size_t i = 0; i + 3 < img->rgba.size(); i += 4) {
    const unsigned a = img->rgba[i + 3];
    for (int c = 0; c < 3; ++c) {
      if (a == 0) {
        img->rgba[i + c] = 0;
      } else {
        // Adding a / 2 makes the division round: c' = 100 with a = 128 gives (25500 + 64) / 128 =
        // 199, so 200 comes back as 199 after a round trip. Colour above alpha can exceed a byte,
        // for example c' = 200 with a = 100 gives 510, which is why the value is clamped.
        const unsigned v = (img->rgba[i + c] * 255u + a / 2) / a;
        img->rgba[i + c] = static_cast<uint8_t>(v > 255 ? 255 : v);
      }
    }
  }
}

bool ReadImageFile(const std::string& path, Image* out, std::string* err) {
  std::error_code ec;
  // This check runs first so that a missing path or a folder gets a plain message instead of stb's
  // failure reason.
  if (!std::filesystem::is_regular_file(path, ec)) {
    if (err) *err = "input file '" + path + "' does not exist or is not a file";
    return false;
  }
  int w = 0, h = 0, n = 0;
  // Asking for 4 channels makes stb expand grey, grey-alpha and RGB to RGBA, so the buffer holds
  // exactly w * h * 4 bytes, the size Resize gives rgba.
  unsigned char* data = stbi_load(path.c_str(), &w, &h, &n, 4);
  if (data == nullptr) {
    if (err) *err = "cannot decode '" + path + "': " + stbi_failure_reason();
    return false;
  }
  out->Resize(w, h);
  std::memcpy(out->rgba.data(), data, out->rgba.size());
  stbi_image_free(data);
  return true;
}

namespace {

// stb_image_write calls this once for each chunk of the encoded file, and the chunks are appended
// in order to the vector passed as context.
void AppendBytes(void* context, void* data, int size) {
  auto* buf = static_cast<std::vector<unsigned char>*>(context);
  const auto* p = static_cast<const unsigned char*>(data);
  buf->insert(buf->end(), p, p + size);
}

}  // namespace

bool EncodePng(const Image& img, std::vector<uint8_t>* png) {
  png->clear();
  if (img.width <= 0 || img.height <= 0 || img.rgba.size() != static_cast<size_t>(img.width) * img.height * 4)
    return false;
  return stbi_write_png_to_func(&AppendBytes, png, img.width, img.height, 4, img.rgba.data(), img.width * 4) != 0;
}

bool WritePngAtomic(const std::string& path, const Image& img, std::string* err) {
  namespace fs = std::filesystem;
  if (img.width <= 0 || img.height <= 0 ||
      img.rgba.size() != static_cast<size_t>(img.width) * img.height * 4) {
    if (err) *err = "internal error: empty or inconsistent picture for '" + path + "'";
    return false;
  }
  std::vector<unsigned char> png;
  if (!EncodePng(img, &png)) {
    if (err) *err = "cannot encode PNG for '" + path + "'";
    return false;
  }
  const fs::path target(path);
  std::error_code ec;
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) {
      if (err) *err = "cannot create folder '" + target.parent_path().string() + "': " + ec.message();
      return false;
    }
  }
  // The process id in the temporary name keeps two processes that write the same target from
  // sharing one part file.
  const std::string temp = path + ".part" + std::to_string(ProcessId());
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr) {
    if (err) *err = "cannot write '" + temp + "': " + std::strerror(errno);
    return false;
  }
  const bool wrote = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  const bool closed = std::fclose(f) == 0;
  if (!wrote || !closed) {
    fs::remove(temp, ec);
    if (err) *err = "cannot write '" + temp + "' (disk full?)";
    return false;
  }
  // std::filesystem::rename replaces an existing file on Windows too (MoveFileExW with
  // MOVEFILE_REPLACE_EXISTING), where the C library's rename refuses: a second render into the
  // same folder must overwrite its earlier frames.
  fs::rename(temp, target, ec);
  if (ec) {
    // The message is taken before remove runs, because remove overwrites ec.
    const std::string why = ec.message();
    fs::remove(temp, ec);
    if (err) *err = "cannot rename '" + temp + "' to '" + path + "': " + why;
    return false;
  }
  return true;
}

}  // namespace fxhost
