#include "ffgl/Environment.h"

#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace ffglex {

#ifdef _WIN32
namespace {

// Names are ASCII: widened by hand into a fixed buffer, so a lookup allocates nothing.
constexpr size_t kNameCapacity = 64;

bool WideName(const char* name, wchar_t (&out)[kNameCapacity]) {
  if (name == nullptr || *name == '\0') return false;
  size_t i = 0;
  for (; name[i] != '\0'; ++i) {
    if (i + 1 >= kNameCapacity || static_cast<unsigned char>(name[i]) >= 0x80) return false;
    out[i] = static_cast<wchar_t>(name[i]);
  }
  out[i] = L'\0';
  return true;
}

}  // namespace

bool EnvironmentHas(const char* name) {
  wchar_t wide[kNameCapacity];
  if (!WideName(name, wide)) return false;
  // The size asked for an existing variable includes its terminator, so it is at least 1.
  return GetEnvironmentVariableW(wide, nullptr, 0) > 0;
}

bool EnvironmentValue(const char* name, std::string* value) {
  wchar_t wide[kNameCapacity];
  if (!WideName(name, wide)) return false;
  std::wstring buffer(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(wide, &buffer[0], static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
      buffer.clear();
      break;
    }
    if (n < buffer.size()) {  // fitted: n characters without the terminator
      buffer.resize(n);
      break;
    }
    buffer.assign(n, L'\0');  // too small: n is the size needed, terminator included
  }
  std::string utf8;
  if (!buffer.empty()) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer.data(), static_cast<int>(buffer.size()), nullptr, 0, nullptr, nullptr);
    if (bytes > 0) {
      utf8.assign(static_cast<size_t>(bytes), '\0');
      WideCharToMultiByte(CP_UTF8, 0, buffer.data(), static_cast<int>(buffer.size()), &utf8[0], bytes, nullptr, nullptr);
    }
  }
  *value = std::move(utf8);
  return true;
}
#else
bool EnvironmentHas(const char* name) { return name != nullptr && std::getenv(name) != nullptr; }

bool EnvironmentValue(const char* name, std::string* value) {
  const char* v = name ? std::getenv(name) : nullptr;
  if (v == nullptr) return false;
  *value = v;
  return true;
}
#endif

}  // namespace ffglex
