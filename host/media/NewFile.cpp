// The platform-independent part of NewFile (host/media/Subprocess.h): the random names.
#include "host/media/Subprocess.h"

namespace fxhost {

std::string RandomSuffix(size_t length) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz234567";  // 32: five unbiased bits each
  std::string text(length, '\0');
  RandomBytes(&text[0], length);
  for (char& c : text) c = kLetters[static_cast<unsigned char>(c) & 31];
  return text;
}

bool NewFile::Create(const std::string& finalPath, std::string* err) {
  bool exists = true;
  for (int attempt = 0; attempt < 100 && exists; ++attempt) {
    if (Open(finalPath + ".part-" + RandomSuffix(16), &exists, err)) return true;
  }
  return false;
}

}  // namespace fxhost
