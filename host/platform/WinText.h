// UTF-8 <-> UTF-16 for the Windows side of the host: the host keeps every path and argument as
// UTF-8 and converts only at the Windows API.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <string>

namespace fxhost {

// UTF-8 to UTF-16; text that is not valid UTF-8 is taken in the ANSI code page instead (a path
// typed in a legacy console arrives that way).
inline std::wstring WideFromUtf8(const std::string& s) {
  if (s.empty()) return std::wstring();
  UINT cp = CP_UTF8;
  DWORD flags = MB_ERR_INVALID_CHARS;
  int n = MultiByteToWideChar(cp, flags, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) {
    cp = CP_ACP;
    flags = 0;
    n = MultiByteToWideChar(cp, flags, s.data(), static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0) return std::wstring();
  }
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(cp, flags, s.data(), static_cast<int>(s.size()), &w[0], n);
  return w;
}

inline std::string Utf8FromWide(const std::wstring& w) {
  if (w.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr, nullptr);
  return s;
}

}  // namespace fxhost

#endif  // _WIN32
