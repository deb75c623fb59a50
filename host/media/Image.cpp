/*
 * Converts pictures between straight and premultiplied alpha, reads PNG and JPEG files into RGBA8
 * through stb_image, and writes PNGs through stb_image_write. A read first checks the file's
 * opening bytes for its real format and takes its size from the header, so mislabelled or
 * oversized files are refused before any decoding. The decode must then report that same size. A
 * write encodes into memory, puts the bytes into a new uniquely named file beside the target
 * through NewFile, and WritePngAtomic renames that file over the target.
 */
#include "host/media/Image.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "host/media/Subprocess.h"

// stb is compiled here with internal linkage, so it can never clash with another copy in the
// same executable (tests link other code that may carry its own).
// Only the two formats a picture input may hold are compiled in at all.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_HDR
#define STBI_NO_LINEAR
// stb's own limit on a side, the same value as kMaxSide.
#define STBI_MAX_DIMENSIONS 16384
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

void Premultiply(Image* img) {
  // The i + 3 bound skips a trailing partial pixel, and +127 rounds: c = 200 with a = 128 gives
  // (25600 + 127) / 255 = 100.
  for (size_t i = 0; i + 3 < img->rgba.size(); i += 4) {
    const unsigned a = img->rgba[i + 3];
    for (int c = 0; c < 3; ++c) img->rgba[i + c] = static_cast<uint8_t>((img->rgba[i + c] * a + 127) / 255);
  }
}

void Unpremultiply(Image* img) {
  for (size_t i = 0; i + 3 < img->rgba.size(); i += 4) {
    const unsigned a = img->rgba[i + 3];
    for (int c = 0; c < 3; ++c) {
      // A pixel with a = 0 carries no colour, so it becomes black rather than dividing by zero.
      if (a == 0) {
        img->rgba[i + c] = 0;
      } else {
        // The result is rounded by a / 2 and clamped for colour above alpha: c' = 100 with a = 128
        // gives (25500 + 64) / 128 = 199.
        const unsigned v = (img->rgba[i + c] * 255u + a / 2) / a;
        img->rgba[i + c] = static_cast<uint8_t>(v > 255 ? 255 : v);
      }
    }
  }
}

namespace {

enum class PictureFormat { kPng, kJpeg, kOther };

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Reads `bytes` bytes, most significant first; the callers pass 2 or 4, which fit in an unsigned.
unsigned ReadBigEndian(const unsigned char* p, int bytes) {
  unsigned v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

// What a file holds, by its first bytes: PNG, JPEG, or the name of another format ("" unknown).
PictureFormat Sniff(const unsigned char* head, size_t n, std::string* other) {
  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Each signature is checked only when enough bytes were read, so a short file falls through to
  // kOther.
  if (n >= 8 && std::memcmp(head, kPng, 8) == 0) return PictureFormat::kPng;
  if (n >= 3 && head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff) return PictureFormat::kJpeg;
  // The other formats are named only for the error message; every one of them returns kOther.
  const std::string text(reinterpret_cast<const char*>(head), n);
  if (text.rfind("GIF87a", 0) == 0 || text.rfind("GIF89a", 0) == 0) *other = "GIF";
  else if (text.rfind("BM", 0) == 0) *other = "BMP";
  else if (n >= 12 && text.rfind("RIFF", 0) == 0 && text.compare(8, 4, "WEBP") == 0) *other = "WebP";
  else if (text.rfind("II*", 0) == 0 || text.rfind("MM", 0) == 0) *other = "TIFF";
  else if (text.rfind("8BPS", 0) == 0) *other = "PSD";
  else if (n >= 12 && text.compare(4, 4, "ftyp") == 0) *other = "ISO media (HEIF/AVIF/MP4)";
  return PictureFormat::kOther;
}

// The size in a JPEG's frame header (SOF0..SOF15 but DHT, JPG and DAC), found by walking the
// marker segments from the start: false when the scan or the end comes first.
bool JpegSize(FILE* f, unsigned* width, unsigned* height) {
  // The walk starts after the first two bytes, which Sniff has already checked.
  if (std::fseek(f, 2, SEEK_SET) != 0) return false;
  for (;;) {
    int c = std::fgetc(f);
    // Any byte other than a marker start where a marker is expected ends the walk as unreadable.
    if (c != 0xff) return false;
    while (c == 0xff) c = std::fgetc(f);  // fill bytes
    if (c == EOF) return false;
    if (c == 0x01 || c == 0xd8 || (c >= 0xd0 && c <= 0xd7)) continue;  // markers without a segment
    if (c == 0xd9 || c == 0xda) return false;  // end of picture, start of scan
    unsigned char len[2];
    if (std::fread(len, 1, 2, f) != 2) return false;
    const unsigned length = ReadBigEndian(len, 2);
    // A segment's length counts its own two bytes, so a value below 2 cannot be a valid segment.
    if (length < 2) return false;
    if (c >= 0xc0 && c <= 0xcf && c != 0xc4 && c != 0xc8 && c != 0xcc) {
      unsigned char frame[5];  // precision, height, width
      // A segment shorter than 7 bytes cannot hold these five bytes after its length field.
      if (length < 7 || std::fread(frame, 1, 5, f) != 5) return false;
      *height = ReadBigEndian(frame + 1, 2);
      *width = ReadBigEndian(frame + 3, 2);
      return true;
    }
    // Skips the rest of the segment; the two length bytes are already read.
    if (std::fseek(f, static_cast<long>(length) - 2, SEEK_CUR) != 0) return false;
  }
}

}  // namespace

bool ReadImageFile(const std::string& path, Image* out, std::string* err) {
  std::error_code ec;
  // This check runs first, so a missing path or a folder gets its own message before fopen is
  // tried.
  if (!std::filesystem::is_regular_file(path, ec)) {
    if (err) *err = "input file '" + path + "' does not exist or is not a file";
    return false;
  }
  const File f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    if (err) *err = "cannot read '" + path + "': " + std::strerror(errno);
    return false;
  }
  unsigned char head[24];
  // 24 bytes cover the PNG signature, the chunk length and type, the width and the height (8 + 4 +
  // 4 + 4 + 4); a short file leaves n smaller.
  const size_t n = std::fread(head, 1, sizeof head, f.get());
  std::string other;
  const PictureFormat format = Sniff(head, n, &other);
  if (format == PictureFormat::kOther) {
    if (err) {
      *err = "'" + path + "' is " + (other.empty() ? std::string("not a PNG or JPEG picture") : "a " + other + " picture") +
             "; pictures are read as PNG or JPEG only";
    }
    return false;
  }
  // The size, from the header alone: PNG's first chunk must be IHDR (length 13).
  unsigned w = 0, h = 0;
  bool sized = false;
  if (format == PictureFormat::kPng) {
    // A PNG shorter than 24 bytes cannot hold an IHDR size, so it counts as unsized.
    sized = n == sizeof head && ReadBigEndian(head + 8, 4) == 13 && std::memcmp(head + 12, "IHDR", 4) == 0;
    if (sized) {
      w = ReadBigEndian(head + 16, 4);
      h = ReadBigEndian(head + 20, 4);
    }
  } else {
    // JpegSize moves the file position; the position is reset before the decode below.
    sized = JpegSize(f.get(), &w, &h);
  }
  const char* kind = format == PictureFormat::kPng ? "PNG" : "JPEG";
  if (!sized) {
    if (err) *err = "'" + path + "' is not a readable " + kind + " picture (no picture size in its header)";
    return false;
  }
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  // Sides are checked before the area so that the message names the side limit. Example: 20000x10
  // fails here, while 10000x10000 passes here and fails the area check (100000000 > 67108864).
  if (w < 1 || h < 1 || w > static_cast<unsigned>(kMaxSide) || h > static_cast<unsigned>(kMaxSide)) {
    if (err) *err = "'" + path + "' is a " + kind + " picture of " + size + " pixels; each side must be 1.." +
                    std::to_string(kMaxSide);
    return false;
  }
  if (static_cast<long long>(w) * h > kMaxPicturePixels) {
    if (err) *err = "'" + path + "' is a " + kind + " picture of " + size + " pixels, more than the " +
                    std::to_string(kMaxPicturePixels) + " (8192x8192) a picture may hold";
    return false;
  }
  int dw = 0, dh = 0, channels = 0;
  unsigned char* data = nullptr;
  // Decoding restarts at byte 0 with 4 channels requested, so grey and RGB files come out as RGBA
  // too.
  if (std::fseek(f.get(), 0, SEEK_SET) == 0) data = stbi_load_from_file(f.get(), &dw, &dh, &channels, 4);
  // The decoded size must equal the header's, so a picture is never copied with dimensions other
  // than those already checked.
  if (data == nullptr || dw != static_cast<int>(w) || dh != static_cast<int>(h)) {
    if (err) *err = "cannot decode '" + path + "': " + (data ? "its size changed while it was read" : stbi_failure_reason());
    stbi_image_free(data);
    return false;
  }
  out->Resize(dw, dh);
  // Copies exactly dw * dh * 4 bytes, the size Resize has just allocated.
  std::memcpy(out->rgba.data(), data, out->rgba.size());
  stbi_image_free(data);
  return true;
}

namespace {

// Output callback for stb_image_write: each chunk it produces is appended to the vector passed as
// context.
void AppendBytes(void* context, void* data, int size) {
  auto* buf = static_cast<std::vector<unsigned char>*>(context);
  const auto* p = static_cast<const unsigned char*>(data);
  buf->insert(buf->end(), p, p + size);
}

}  // namespace

bool EncodePng(const Image& img, std::vector<uint8_t>* png) {
  png->clear();
  // The buffer length must equal width * height * 4, so rgba changed without Resize is refused.
  if (img.width <= 0 || img.height <= 0 || img.rgba.size() != static_cast<size_t>(img.width) * img.height * 4)
    return false;
  return stbi_write_png_to_func(&AppendBytes, png, img.width, img.height, 4, img.rgba.data(), img.width * 4) != 0;
}

bool WritePngTemporary(const std::string& path, const Image& img, std::string* tempPath, std::string* err) {
  namespace fs = std::filesystem;
  // Repeats EncodePng's check so that this case gets its own message.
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
  NewFile file;
  // NewFile picks a name beside path that is not yet taken, and it fills err itself on failure.
  if (!file.Create(path, err)) return false;
  const bool wrote = file.Write(png.data(), png.size());
  // Close runs even when Write failed, and either failure removes the partial file.
  if (!file.Close() || !wrote) {
    fs::remove(file.Path(), ec);
    if (err) *err = "cannot write '" + file.Path() + "' (disk full?)";
    return false;
  }
  *tempPath = file.Path();
  return true;
}

bool WritePngAtomic(const std::string& path, const Image& img, std::string* err) {
  namespace fs = std::filesystem;
  std::string temp;
  if (!WritePngTemporary(path, img, &temp, err)) return false;
  // std::filesystem::rename replaces an existing file on Windows too (MoveFileExW with
  // MOVEFILE_REPLACE_EXISTING), where the C library's rename refuses: a second render into the
  // same folder must overwrite its earlier frames.
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) {
    // The reason is saved first because remove below reuses ec.
    const std::string why = ec.message();
    fs::remove(temp, ec);
    if (err) *err = "cannot rename '" + temp + "' to '" + path + "': " + why;
    return false;
  }
  return true;
}

}  // namespace fxhost
