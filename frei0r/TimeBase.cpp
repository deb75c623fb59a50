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

}  // namespace

bool MillisecondHostFile(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  for (char& c : base)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return StartsWith(base, "libavfilter") || StartsWith(base, "avfilter") || base == "ffmpeg" ||
         base == "ffmpeg.exe" || base == "ffplay" || base == "ffplay.exe";
}

#ifdef _WIN32
bool CallerPassesMilliseconds(const void* returnAddress) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(returnAddress), &module))
    return false;
  wchar_t name[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(module, name, MAX_PATH * 4);
  if (n == 0 || n >= MAX_PATH * 4) return false;
  return MillisecondHostFile(fxhost::Utf8FromWide(std::wstring(name, n)));
}
#else
bool CallerPassesMilliseconds(const void* returnAddress) {
  Dl_info info;
  if (dladdr(returnAddress, &info) == 0 || info.dli_fname == nullptr) return false;
  return MillisecondHostFile(info.dli_fname);
}
#endif

}  // namespace qfx_frei0r
