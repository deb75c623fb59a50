/*
 * Finds the file that holds a given return address through the platform loader, then classifies it
 * by its lowercased base name as MLT's frei0r module or as an ffmpeg library or program. Names
 * match by prefix, so versioned files such as libavfilter.so.9 count.
 */
#include "frei0r/TimeBase.h"

#ifdef _WIN32
#include <windows.h>

#include "host/platform/WinText.h"
#else
#include <dlfcn.h>
#endif

namespace qfx_frei0r {
namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Both separators are accepted on every platform: "C:\ffmpeg\bin\avfilter-9.dll" yields
// "avfilter-9.dll".
std::string LowerBaseName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  for (char& c : base)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return base;
}

// The file (library or program) holding the code at `address`; empty when unknown.
std::string FileOfAddress(const void* address);

}  // namespace

bool CallerIsMlt(const void* returnAddress) {
  const std::string base = LowerBaseName(FileOfAddress(returnAddress));
  return StartsWith(base, "libmltfrei0r") || StartsWith(base, "mltfrei0r");
}

bool MillisecondHostFile(const std::string& path) {
  const std::string base = LowerBaseName(path);
  return StartsWith(base, "libavfilter") || StartsWith(base, "avfilter") || base == "ffmpeg" ||
         base == "ffmpeg.exe" || base == "ffplay" || base == "ffplay.exe";
}

bool CallerPassesMilliseconds(const void* returnAddress) {
  const std::string file = FileOfAddress(returnAddress);
  // An address whose file cannot be found counts as a seconds host.
  return !file.empty() && MillisecondHostFile(file);
}

namespace {

#ifdef _WIN32
std::string FileOfAddress(const void* address) {
  HMODULE module = nullptr;
  // The unchanged-refcount flag looks the module up without pinning it, so no FreeLibrary is owed.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module))
    return std::string();
  wchar_t name[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(module, name, MAX_PATH * 4);
  // A result that fills the whole buffer may be truncated, so it is treated as unknown.
  if (n == 0 || n >= MAX_PATH * 4) return std::string();
  return fxhost::Utf8FromWide(std::wstring(name, n));
}
#else
std::string FileOfAddress(const void* address) {
  Dl_info info;
  // dladdr returns 0 when no loaded object holds the address.
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return std::string();
  return info.dli_fname;
}
#endif

}  // namespace

}  // namespace qfx_frei0r
