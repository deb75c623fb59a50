/*
 * Measures frame rate, GPU time and CPU time per render call, and appends a summary line to a log
 * file in a settings folder. A process-wide Shared record holds the candidate folders, the
 * Documents lookup and the on/off switch found by the last scan. Each PerfLog instance copies that
 * switch and folder at most every 3 seconds in FrameSetup. FrameSetup stamps the CPU start and a
 * GPU begin timestamp; RecordFrame stamps the end, adds the CPU time and writes a line once a
 * 5-second window has passed. PollSlots collects finished GPU pairs without waiting, and Release
 * (with a context) or Abandon (without) clears the queries and switches the instance off.
 */
#include "diagnostics/PerfLog.h"

#include <GL/glew.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#ifdef _WIN32
#include <windows.h>
#include <sys/stat.h>
#include <sys/types.h>
#else
#include <sys/stat.h>
#endif

#include "ffgl/Environment.h"
#include "ffgl/GLStats.h"

namespace qfx {

namespace {

#ifdef _WIN32
// Used in the folder tails, so candidate paths carry the platform's own separator.
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
#endif

constexpr double kCheckInterval = 3.0;   // seconds between switch checks (instance) and scans (process)
constexpr double kScanSkewLimit = 10.0;  // a next-scan time further ahead than this is stale
// Length of a measuring window; the line is written by the first RecordFrame at or after this, so
// a window can run slightly longer.
constexpr double kWindowSeconds = 5.0;

// Process-wide state behind S(), shared by every instance; ResetProcessState returns it to these
// defaults.
struct Shared {
  std::vector<std::string> candidates;
  // Set once the Documents lookup has run, so an empty result is not looked up again when the
  // candidate list is rebuilt.
  bool documentsLooked = false;
  std::string documents;
  bool enabled = false;
  // Folder chosen by the last scan, ending in a separator, or empty when logging has no folder.
  char folder[PerfLog::kFolderCapacity] = {};
  // Time at or after which the next check rescans; 0 makes the first check scan.
  double nextScan = 0.0;
};

// Built on first use; every instance and the static helpers share this one record.
Shared& S() {
  static Shared shared;
  return shared;
}

// Clock installed by SetClock; nullptr means MonotonicSeconds.
PerfLog::ClockFn g_clock = nullptr;

// Seconds from an arbitrary start that only moves forward: the performance counter divided by its
// frequency on Windows, CLOCK_MONOTONIC elsewhere. Only differences of these values are used.
double MonotonicSeconds() {
#ifdef _WIN32
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
#else
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
#endif
}

// Copies src with its terminator; capacity counts the terminator, so with capacity 1024 a
// 1023-character path fits and a 1024-character one yields an empty string.
void CopyBounded(char* dst, const char* src, size_t capacity) {
  size_t n = std::strlen(src);
  if (n >= capacity) n = 0;  // a path that does not fit is no path
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// base + tail, with exactly one separator between them.
std::string Join(std::string base, const char* tail) {
  while (!base.empty() && (base.back() == '/' || base.back() == '\\')) base.pop_back();
  // Trailing separators of base are stripped first, so Join("/home/u/", "/Documents") gives
  // "/home/u/Documents"; an empty base yields the tail alone.
  return base + tail;
}

#ifdef _WIN32
// UTF-8 to UTF-16; strings that are not valid UTF-8 are taken in the ANSI code page instead.
std::wstring Wide(const char* s) {
  // Null or empty input gives an empty string without calling the converter.
  if (!s || !*s) return std::wstring();
  UINT cp = CP_UTF8;
  // With a null buffer the call returns the length needed, terminator included.
  int n = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, s, -1, nullptr, 0);
  DWORD flags = MB_ERR_INVALID_CHARS;
  if (n <= 0) {
    cp = CP_ACP;
    flags = 0;
    n = MultiByteToWideChar(cp, 0, s, -1, nullptr, 0);
    if (n <= 0) return std::wstring();
  }
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(cp, flags, s, -1, &w[0], n);
  // Drops the terminator counted in n.
  w.resize(static_cast<size_t>(n - 1));
  return w;
}

// The user's Documents folder from the shell. shell32 is reached at run time, so the plug-in
// imports nothing beyond the core system DLLs and loads even where the shell is missing.
std::string LookUpDocuments() {
  HMODULE shell = LoadLibraryW(L"shell32.dll");
  if (!shell) return std::string();
  using Fn = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);
  auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(shell, "SHGetFolderPathW")));
  wchar_t path[260] = {};
  const bool found = fn && SUCCEEDED(fn(nullptr, 5 /* CSIDL_PERSONAL */, nullptr, 0 /* SHGFP_TYPE_CURRENT */, path));
  FreeLibrary(shell);
  if (!found) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, path, -1, nullptr, 0, nullptr, nullptr);
  // n counts the terminator, so 1 means an empty path, treated as not found.
  if (n <= 1) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, path, -1, &out[0], n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

bool Exists(const char* path) {
  struct _stat64 st;
  // Any entry counts, file or folder, since only the success of stat is tested.
  return _wstat64(Wide(path).c_str(), &st) == 0;
}

// Binary append mode: each line goes to the end of the file, which is created when missing; its
// folder never is.
std::FILE* OpenForAppend(const char* path) { return _wfopen(Wide(path).c_str(), L"ab"); }

// Converts into the caller's tm rather than shared static storage; false when the time cannot be
// converted.
bool LocalTime(std::time_t t, std::tm* out) { return localtime_s(out, &t) == 0; }
#else
// The Documents folder of the XDG user-dirs convention: XDG_DOCUMENTS_DIR from
// $XDG_CONFIG_HOME/user-dirs.dirs (or $HOME/.config/user-dirs.dirs), whose value is either
// "$HOME/..." or an absolute path; else $HOME/Documents. Without HOME only an absolute
// configured path counts.
std::string LookUpDocuments() {
  std::string home, xdg, config;
  ffglex::EnvironmentValue("HOME", &home);
  ffglex::EnvironmentValue("XDG_CONFIG_HOME", &xdg);
  // A relative XDG_CONFIG_HOME is ignored in favour of the HOME default.
  if (!xdg.empty() && xdg[0] == '/')
    config = Join(xdg, "/user-dirs.dirs");
  else if (!home.empty())
    config = Join(home, "/.config/user-dirs.dirs");

  std::string found;
  // The config file is optional: with no path or no readable file, only the $HOME/Documents
  // fallback remains.
  if (std::FILE* f = config.empty() ? nullptr : std::fopen(config.c_str(), "r")) {
    char line[4096];
    // Each matching line overwrites found, so the last XDG_DOCUMENTS_DIR line in the file wins.
    while (std::fgets(line, sizeof line, f)) {
      const char* p = line;
      while (*p == ' ' || *p == '\t') ++p;
      static const char kKey[] = "XDG_DOCUMENTS_DIR=";
      if (std::strncmp(p, kKey, sizeof kKey - 1) != 0) continue;
      std::string value(p + sizeof kKey - 1);
      while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' ' || value.back() == '\t'))
        value.pop_back();
      // Trimming comes first, then one pair of surrounding quotes is removed, so a quoted
      // "$HOME/Docs" becomes $HOME/Docs.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      // "$HOME" alone or followed by '/' is replaced by HOME without trailing separators: HOME
      // /home/u/ and value $HOME/Docs give /home/u/Docs. $HOMEX and relative values are ignored.
      if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/')) {
        if (!home.empty()) found = Join(home, "") + value.substr(5);
      } else if (!value.empty() && value[0] == '/') {
        found = value;
      }
    }
    std::fclose(f);
  }
  if (!found.empty()) return found;
  if (!home.empty()) return Join(home, "/Documents");
  return std::string();
}

bool Exists(const char* path) {
  struct stat st;
  // Any entry counts, file or folder, since only the success of stat is tested.
  return ::stat(path, &st) == 0;
}

std::FILE* OpenForAppend(const char* path) { return std::fopen(path, "ab"); }

bool LocalTime(std::time_t t, std::tm* out) { return localtime_r(&t, out) != nullptr; }
#endif

// Appended by Join: the leading separator replaces the base's stripped ones, and the trailing one
// lets file names such as perf_on be appended directly.
const char kQuarnTail[] = {kSep, 'Q', 'u', 'a', 'r', 'n', 'F', 'X', kSep, '\0'};
const char kDocumentsTail[] = {kSep, 'D', 'o', 'c', 'u', 'm', 'e', 'n', 't', 's',
                               kSep, 'Q', 'u', 'a', 'r', 'n', 'F', 'X', kSep, '\0'};

// Runs the Documents lookup once per process (until ResetProcessState), then appends candidates in
// priority order. A variable that is unset adds nothing, so the list can stay empty and is then
// rebuilt on the next CandidateFolders call.
void BuildCandidates(Shared& s) {
  if (!s.documentsLooked) {
    s.documentsLooked = true;
    s.documents = LookUpDocuments();
  }
  if (!s.documents.empty()) s.candidates.push_back(Join(s.documents, kQuarnTail));
  for (const char* var : {"OneDrive", "USERPROFILE", "PUBLIC"}) {
    std::string base;
    // An empty value names no folder (it would put the folder at the file-system root).
    if (ffglex::EnvironmentValue(var, &base) && !base.empty()) s.candidates.push_back(Join(base, kDocumentsTail));
  }
}

// Looks for the marker in the candidates, in priority order, and sets the shared switch.
void Scan(Shared& s, double now) {
  // The next scan is set first, so a scan that finds nothing still waits the full interval.
  s.nextScan = now + kCheckInterval;
  // FX_PERF alone switches logging on, but only a found marker or the candidate list provides a
  // folder.
  s.enabled = ffglex::EnvironmentHas("FX_PERF");
  s.folder[0] = '\0';
  const std::vector<std::string>& candidates = PerfLog::CandidateFolders();
  char path[PerfLog::kFolderCapacity + 16];
  for (const std::string& c : candidates) {
    // A candidate of 1024 or more characters is skipped, since folder could not hold it.
    if (c.size() >= PerfLog::kFolderCapacity) continue;
    // path has 16 bytes beyond the folder capacity, enough for the marker name after a candidate
    // shorter than 1024.
    std::snprintf(path, sizeof path, "%sperf_on", c.c_str());
    if (Exists(path)) {
      s.enabled = true;
      CopyBounded(s.folder, c.c_str(), sizeof s.folder);
      return;
    }
  }
  // With FX_PERF and no marker, the first candidate is used whether it exists or not; WriteLine
  // then loses the lines if it does not.
  if (s.enabled && !candidates.empty()) CopyBounded(s.folder, candidates.front().c_str(), sizeof s.folder);
}

}  // namespace

void PerfLog::SetClock(ClockFn clock) { g_clock = clock; }

double PerfLog::Now() { return g_clock ? g_clock() : MonotonicSeconds(); }

// Builds the list on first use, or on a later call while it is empty.
const std::vector<std::string>& PerfLog::CandidateFolders() {
  Shared& s = S();
  if (s.candidates.empty()) BuildCandidates(s);
  return s.candidates;
}

// Instances keep their own copies of enabled and folder until their next check.
void PerfLog::ResetProcessState() {
  Shared& s = S();
  s.candidates.clear();
  s.documentsLooked = false;
  s.documents.clear();
  s.enabled = false;
  s.folder[0] = '\0';
  s.nextScan = 0.0;
}

// The next line falls due at now + 5 s, and all CPU and GPU sums restart.
void PerfLog::StartWindow(double now) {
  nextLine = now + kWindowSeconds;
  windowStart = now;
  cpuTotal = cpuMax = 0.0;
  cpuFrames = 0;
  gpuTotal = gpuMax = 0.0;
  gpuSamples = 0;
}

void PerfLog::FrameSetup(const char* effectName) {
  const double now = Now();
  // The shared switch is consulted at most every 3 seconds per instance; between checks a disabled
  // instance returns at the cost of one clock read.
  if (now >= nextCheck) {
    nextCheck = now + kCheckInterval;
    Shared& s = S();
    // Rescans when due, or when nextScan lies more than 10 s ahead; for example, nextScan 1000
    // against now 5 after the clock changes would otherwise hold off scans.
    if (now >= s.nextScan || s.nextScan > now + kScanSkewLimit) Scan(s, now);
    std::memcpy(folder, s.folder, sizeof folder);
    // Switching off drops the current window's sums unwritten.
    if (!s.enabled) {
      enabled = false;
      return;
    }
    // Switching on starts a new window at this frame, so a line only covers frames since then.
    if (!enabled) {
      StartWindow(now);
      enabled = true;
    }
  } else if (!enabled) {
    return;
  }

  // Keeps the caller's pointer, not a copy, which is why the name must stay valid until
  // RecordFrame.
  name = effectName ? effectName : "";
  // CPU time runs from here to RecordFrame, even in frames without GPU queries.
  frameStart = now;
  if (!queriesCreated) {
    queriesCreated = true;
    // The && stops creation at the first failure; the release loop below then frees any that were
    // made, and the next frame tries again.
    for (ffglex::Query& q : queries) queriesCreated = queriesCreated && q.Create();
    if (!queriesCreated) {  // no query names to be had: CPU times only this frame
      for (ffglex::Query& q : queries) q.Release();
      return;
    }
    // A fresh ring starts empty at slot 0.
    for (unsigned char& p : pending) p = 0;
    ringPos = 0;
  }
  // Finished slots are collected before the current slot is tested, so a slot that just finished
  // is reused this frame.
  PollSlots();
  // A still-pending slot means four frames in flight: this frame gets no begin stamp, RecordFrame
  // then skips the end stamp, and the frame adds no GPU sample.
  if (!pending[ringPos]) glQueryCounter(queries[2 * ringPos].Get(), GL_TIMESTAMP);
}

// Tests only the end query's availability and reads both results only then, so the call never
// waits on the GPU.
void PerfLog::PollSlots() {
  for (int i = 0; i < kRingSlots; ++i) {
    if (!pending[i]) continue;
    GLint available = 0;
    glGetQueryObjectiv(queries[2 * i + 1].Get(), GL_QUERY_RESULT_AVAILABLE, &available);
    if (!available) continue;
    GLuint64 begin = 0, end = 0;
    glGetQueryObjectui64v(queries[2 * i].Get(), GL_QUERY_RESULT, &begin);
    glGetQueryObjectui64v(queries[2 * i + 1].Get(), GL_QUERY_RESULT, &end);
    pending[i] = 0;
    // A pair whose end is not later than its begin is cleared but not counted.
    if (end > begin) {
      // Nanoseconds to milliseconds: 2500000 ns gives 2.5 ms.
      const double ms = static_cast<double>(end - begin) / 1000000.0;
      ++gpuSamples;
      gpuTotal += ms;
      if (ms > gpuMax) gpuMax = ms;
    }
  }
}

// The end time is taken first, so issuing the GPU stamp and writing the line stay outside the CPU
// measurement.
void PerfLog::RecordFrame(int hostW, int hostH, float renderScale) {
  if (!enabled) return;
  const double now = Now();
  // Only a slot that got a begin stamp in FrameSetup gets an end stamp; the ring then advances,
  // wrapping after slot 3.
  if (queriesCreated && !pending[ringPos]) {
    glQueryCounter(queries[2 * ringPos + 1].Get(), GL_TIMESTAMP);
    pending[ringPos] = 1;
    ringPos = (ringPos + 1) % kRingSlots;
  }
  const double cpuMs = (now - frameStart) * 1000.0;
  ++cpuFrames;
  cpuTotal += cpuMs;
  if (cpuMs > cpuMax) cpuMax = cpuMs;
  // The first frame at or after the window's end writes the line, and a new window starts at that
  // frame.
  if (now < nextLine) return;
  WriteLine(now, hostW, hostH, renderScale);
  StartWindow(now);
}

// Opens, appends and closes the file for each line, so nothing stays open between lines.
void PerfLog::WriteLine(double now, int hostW, int hostH, float renderScale) {
  // Without a settings folder nothing is written: the log never lands anywhere else.
  if (folder[0] == '\0') return;
  char path[kFolderCapacity + 16];
  std::snprintf(path, sizeof path, "%sperf.log", folder);
  std::FILE* f = OpenForAppend(path);
  if (!f) return;  // the folder is missing or not writable: the line is lost

  char stamp[32] = "";
  std::tm local{};
  // On a failed conversion or formatting, the stamp is left empty rather than partial.
  if (!LocalTime(std::time(nullptr), &local) || std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local) == 0)
    stamp[0] = '\0';
  const double elapsed = now - windowStart;
  // Frames are counted over the window's real length, with 1 ms as the smallest divisor: 300
  // frames in 5.0 s print 60.0.
  const double fps = static_cast<double>(cpuFrames) / (elapsed > 0.001 ? elapsed : 0.001);
  // -1 marks a window without any GPU sample.
  const double gpu = gpuSamples > 0 ? gpuTotal / static_cast<double>(gpuSamples) : -1.0;
  const double gpuPeak = gpuSamples > 0 ? gpuMax : 0.0;
  // Only RecordFrame calls WriteLine, after counting the frame, so cpuFrames is at least 1 here.
  const double cpu = cpuTotal / static_cast<double>(cpuFrames > 1 ? cpuFrames : 1);
  // The name is padded or cut to 16 characters, and the scale is printed as a percentage, 0.5
  // giving " 50%".
  std::fprintf(f, "%s  %-16.16s  %5dx%-5d scale %3.0f%%  %5.1f fps  gpu %6.2f ms (max %6.2f)  cpu %5.2f ms (max %5.2f)\n",
               stamp, name, hostW, hostH, static_cast<double>(renderScale) * 100.0, fps, gpu, gpuPeak, cpu, cpuMax);
  std::fclose(f);
}

// Deletes the query names in the current context, then Abandon clears the flags.
void PerfLog::Release() {
  for (ffglex::Query& q : queries) q.Release();
  Abandon();
}

// Makes no GL call. enabled becomes false but nextCheck is kept, so the instance stays off until
// its next check, up to 3 s later, starts a new window.
void PerfLog::Abandon() {
  for (ffglex::Query& q : queries) q.Abandon();
  queriesCreated = false;
  for (unsigned char& p : pending) p = 0;
  ringPos = 0;
  enabled = false;
}

}  // namespace qfx
