// subprocess_check: checks host/media/Subprocess.h against itself on the platform it was built for.
//
//   subprocess_check              runs every case, one line each ("ok NAME" / "FAIL NAME: why"),
//                                 then a summary line; exit code 0 only when every case passed
//   subprocess_check child MODE   what a case asks of the child (the parent starts this same
//                                 executable as its child)
//
// Child modes:
//   echo            copies standard input to standard output, byte for byte
//   args A...       writes each argument as "LENGTH:BYTES\n"
//   stderr N CODE   writes N bytes of numbered lines to standard error, exits with CODE
//   exit CODE       exits with CODE at once, reading nothing
//   sleep           writes "ready\n", then sleeps for a minute
//   env NAME        writes the value of NAME (exit code 4 when it is not set)
//   count           reads standard input to its end, writes the byte count to standard error,
//                   then 1 MB to standard output
//   flood           writes up to 64 MB to standard output (exit code 9 once a write fails)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/media/Subprocess.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include "host/platform/WinText.h"
#else
#include <unistd.h>
#endif

namespace {

constexpr size_t kErrorTail = 4000;  // what ErrorText() keeps
constexpr int kKilledCode = 137;     // Wait() after Kill(), on every platform

// ---------------------------------------------------------------- shared by parent and child

// The child's standard error in the "stderr" mode: numbered lines, so that any cut is visible.
std::string ErrorStream(size_t size) {
  std::string text;
  text.reserve(size + 64);
  char line[64];
  for (int i = 0; text.size() < size; ++i) {
    std::snprintf(line, sizeof line, "error line %06d of the child\n", i);
    text += line;
  }
  text.resize(size);
  return text;
}

// Deterministic bytes that include every byte value (CR, LF, NUL and Ctrl-Z among them), so a
// text-mode stream anywhere on the way would change them.
std::string Pattern(size_t size) {
  std::string data(size, '\0');
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    data[i] = static_cast<char>(i % 7 == 0 ? static_cast<unsigned char>(i / 7) : (x & 0xFF));
  }
  return data;
}

// ---------------------------------------------------------------- child

// Writes all of it; false once the stream is broken.
bool WriteAll(std::FILE* f, const std::string& data) {
  return std::fwrite(data.data(), 1, data.size(), f) == data.size() && std::fflush(f) == 0;
}

// The arguments after "child args" as this process received them, in UTF-8. On Windows they come
// from the wide command line (the narrow argv is in the ANSI code page); the C runtime's own
// split must agree with it for every ASCII argument.
bool ChildArguments(int argc, char** argv, std::vector<std::string>* out, std::string* why) {
#ifdef _WIN32
  int wargc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
  if (wargv == nullptr) {
    *why = "CommandLineToArgvW failed";
    return false;
  }
  if (wargc != argc) {
    *why = "the C runtime split the command line into " + std::to_string(argc) + " arguments, CommandLineToArgvW into " +
           std::to_string(wargc);
    LocalFree(wargv);
    return false;
  }
  for (int i = 3; i < argc; ++i) {
    const std::string a = fxhost::Utf8FromWide(wargv[i]);
    const bool ascii = std::all_of(a.begin(), a.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii && a != argv[i]) {
      *why = "argument " + std::to_string(i) + ": the C runtime read '" + argv[i] + "', CommandLineToArgvW '" + a + "'";
      LocalFree(wargv);
      return false;
    }
    out->push_back(a);
  }
  LocalFree(wargv);
#else
  for (int i = 3; i < argc; ++i) out->emplace_back(argv[i]);
#endif
  return true;
}

bool ChildEnv(const char* name, std::string* value) {
#ifdef _WIN32
  const std::wstring n = fxhost::WideFromUtf8(name);
  std::wstring v(32768, L'\0');
  const DWORD len = GetEnvironmentVariableW(n.c_str(), &v[0], static_cast<DWORD>(v.size()));
  if (len == 0 || len >= v.size()) return false;
  v.resize(len);
  *value = fxhost::Utf8FromWide(v);
  return true;
#else
  const char* v = std::getenv(name);
  if (v == nullptr) return false;
  *value = v;
  return true;
#endif
}

int RunChild(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  const std::string mode = argc > 2 ? argv[2] : "";
  if (mode == "echo") {
    std::vector<char> buf(1 << 16);
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), stdin)) > 0) {
      if (std::fwrite(buf.data(), 1, n, stdout) != n) return 9;
    }
    return std::fflush(stdout) == 0 ? 0 : 9;
  }
  if (mode == "args") {
    std::vector<std::string> args;
    std::string why;
    if (!ChildArguments(argc, argv, &args, &why)) {
      std::fprintf(stderr, "%s\n", why.c_str());
      return 3;
    }
    std::string text;
    for (const std::string& a : args) text += std::to_string(a.size()) + ":" + a + "\n";
    return WriteAll(stdout, text) ? 0 : 9;
  }
  if (mode == "stderr" && argc == 5) {
    WriteAll(stderr, ErrorStream(std::strtoul(argv[3], nullptr, 10)));
    return std::atoi(argv[4]);
  }
  if (mode == "exit" && argc == 4) return std::atoi(argv[3]);
  if (mode == "sleep") {
    WriteAll(stdout, "ready\n");
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
  }
  if (mode == "env" && argc == 4) {
    std::string value;
    if (!ChildEnv(argv[3], &value)) return 4;
    return WriteAll(stdout, value) ? 0 : 9;
  }
  if (mode == "count") {
    std::vector<char> buf(1 << 16);
    size_t total = 0, n;
    while ((n = std::fread(buf.data(), 1, buf.size(), stdin)) > 0) total += n;
    std::fprintf(stderr, "%zu\n", total);
    return WriteAll(stdout, std::string(1 << 20, 'x')) ? 0 : 9;
  }
  if (mode == "flood") {
    const std::string chunk(1 << 16, 'y');
    for (int i = 0; i < 1024; ++i) {
      if (!WriteAll(stdout, chunk)) return 9;
    }
    return 0;
  }
  std::fprintf(stderr, "subprocess_check: unknown child mode '%s'\n", mode.c_str());
  return 2;
}

// ---------------------------------------------------------------- parent

std::string g_self;  // this executable, absolute

std::string SelfPath(const char* argv0) {
#ifdef _WIN32
  (void)argv0;
  std::wstring path(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
  path.resize(n < path.size() ? n : 0);
  return fxhost::Utf8FromWide(path);
#else
  const std::string a = argv0;
  if (a.find('/') == std::string::npos) return fxhost::FindOnPath(a);
  return std::filesystem::absolute(a).lexically_normal().string();
#endif
}

struct ChildRun {
  bool started = false;
  std::string startError;
  bool wrote = true;  // every Write() returned true
  std::string out;
  int code = -1;
  std::string errorText;
};

// Starts this executable as "child MODE args...", writes `input` from a second thread while this
// one reads the output (so neither pipe can fill up and stall the other), then waits.
ChildRun Run(const std::vector<std::string>& childArgs, bool pipeStdin, bool pipeStdout, const std::string& input = "") {
  ChildRun r;
  fxhost::Subprocess p;
  std::vector<std::string> args = {"child"};
  args.insert(args.end(), childArgs.begin(), childArgs.end());
  fxhost::Subprocess::Options o;
  o.pipeStdin = pipeStdin;
  o.pipeStdout = pipeStdout;
  r.started = p.Start(g_self, args, o, &r.startError);
  if (!r.started) return r;
  std::thread writer;
  if (pipeStdin) {
    writer = std::thread([&] {
      // Uneven pieces, so writes end in the middle of the child's reads.
      size_t at = 0, piece = 1;
      while (at < input.size() && r.wrote) {
        const size_t n = std::min(piece, input.size() - at);
        r.wrote = p.Write(input.data() + at, n);
        at += n;
        piece = piece * 3 + 1;
        if (piece > 300000) piece = 7;
      }
      p.CloseStdin();
    });
  }
  if (pipeStdout) {
    // A fixed-size Read first, then the rest.
    std::string head(1000, '\0');
    head.resize(p.Read(&head[0], head.size()));
    r.out = head + p.ReadAll();
  }
  if (writer.joinable()) writer.join();
  r.code = p.Wait();
  r.errorText = p.ErrorText();
  return r;
}

std::string Printable(const std::string& s) {
  std::string t;
  for (unsigned char c : s.substr(0, 200)) {
    if (c >= 0x20 && c < 0x7F) {
      t += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      t += hex;
    }
  }
  return s.size() > 200 ? t + "..." : t;
}

std::string ExpectCode(const ChildRun& r, int code) {
  if (!r.started) return "Start failed: " + r.startError;
  if (r.code != code) {
    return "Wait() returned " + std::to_string(r.code) + ", expected " + std::to_string(code) +
           " (child's standard error: '" + Printable(r.errorText) + "')";
  }
  return {};
}

// Several megabytes through both pipes at once come back unchanged and in order.
std::string CaseEcho() {
  const std::string data = Pattern(3 * 1024 * 1024 + 12345);
  const ChildRun r = Run({"echo"}, true, true, data);
  std::string why = ExpectCode(r, 0);
  if (!why.empty()) return why;
  if (!r.wrote) return "a Write() to a child that reads everything returned false";
  if (r.out.size() != data.size()) {
    return "got " + std::to_string(r.out.size()) + " bytes back, sent " + std::to_string(data.size());
  }
  const auto diff = std::mismatch(data.begin(), data.end(), r.out.begin());
  if (diff.first != data.end()) return "first different byte at offset " + std::to_string(diff.first - data.begin());
  return {};
}

// Arguments arrive exactly as given: no shell, no splitting at blanks, no quote or backslash
// rewriting, no wildcard expansion.
std::string CaseArguments() {
  const std::vector<std::string> args = {
      "plain",
      "",
      "two words",
      "  leading and trailing blanks  ",
      "tab\there",
      "new\nline",
      "say \"hi\"",
      "\"",
      "\"\"",
      "\\",
      "\\\\",
      "trailing\\",
      "trailing blank and backslash \\",
      "two trailing\\\\",
      "back\\\"quote",
      "back\\\\\"quote",
      "C:\\Program Files\\Quarn\\",
      "\\\\server\\share\\file name.mov",
      "-dash",
      "--set=Scope=Person Only",
      "-",
      "*.cpp",
      "?",
      "%PATH% $HOME `x` $(y) a|b>c<d&e;f",
      "gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93 \xE6\x97\xA5\xE6\x9C\xAC",
      "\xF0\x9F\x98\x80 outside the basic plane",
      std::string(3000, 'L') + " \" " + std::string(300, '\\'),
      "last",
  };
  std::vector<std::string> childArgs = {"args"};
  childArgs.insert(childArgs.end(), args.begin(), args.end());
  const ChildRun r = Run(childArgs, false, true);
  std::string why = ExpectCode(r, 0);
  if (!why.empty()) return why;
  size_t at = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const size_t colon = r.out.find(':', at);
    if (colon == std::string::npos) return "the child listed only " + std::to_string(i) + " arguments";
    const size_t len = std::strtoul(r.out.substr(at, colon - at).c_str(), nullptr, 10);
    if (colon + 1 + len >= r.out.size() || r.out[colon + 1 + len] != '\n') {
      return "the child's listing is malformed after " + std::to_string(i) + " arguments";
    }
    const std::string got = r.out.substr(colon + 1, len);
    if (got != args[i]) {
      return "argument " + std::to_string(i) + " arrived as '" + Printable(got) + "', sent '" + Printable(args[i]) + "'";
    }
    at = colon + 2 + len;
  }
  if (at != r.out.size()) return "the child listed more arguments than were sent";
  return {};
}

// Standard error larger than any pipe buffer never stalls the child; ErrorText() keeps its end.
std::string CaseErrorText() {
  struct Row {
    size_t size;
    int code;
  };
  for (const Row row : {Row{200000, 42}, Row{100, 0}, Row{0, 255}, Row{kErrorTail, 1}}) {
    const ChildRun r = Run({"stderr", std::to_string(row.size), std::to_string(row.code)}, false, false);
    std::string why = ExpectCode(r, row.code);
    if (!why.empty()) return why;
    const std::string all = ErrorStream(row.size);
    const std::string expected = all.substr(all.size() - std::min(all.size(), kErrorTail));
    if (r.errorText != expected) {
      return std::to_string(row.size) + " bytes of standard error gave ErrorText() of " +
             std::to_string(r.errorText.size()) + " bytes, not the last " + std::to_string(expected.size()) +
             " (starts '" + Printable(r.errorText.substr(0, 40)) + "')";
    }
  }
  return {};
}

// A child that exits without reading: Write() reports it (no signal ends this process).
std::string CaseEarlyExit() {
  const ChildRun r = Run({"exit", "5"}, true, false, std::string(8 * 1024 * 1024, 'z'));
  std::string why = ExpectCode(r, 5);
  if (!why.empty()) return why;
  if (r.wrote) return "8 MB written to a child that exited without reading: every Write() returned true";
  return {};
}

// Without pipes the child reads an empty stream and its output goes nowhere (never blocks).
std::string CaseNoPipes() {
#ifndef _WIN32
  // Meanwhile this process's own standard input holds a few bytes and its standard output is a
  // file: a child that inherited either instead of an empty stream and a discarded output would
  // show there.
  std::fflush(stdout);
  std::FILE* capture = std::tmpfile();
  const int savedStdin = ::dup(0), savedStdout = ::dup(1);
  int fds[2];
  if (capture == nullptr || savedStdin < 0 || savedStdout < 0 || ::pipe(fds) != 0) {
    return "cannot replace this process's standard streams";
  }
  const bool filled = ::write(fds[1], "leak\n", 5) == 5;
  ::close(fds[1]);
  ::dup2(fds[0], 0);
  ::close(fds[0]);
  ::dup2(::fileno(capture), 1);
  const ChildRun r = Run({"count"}, false, false);
  ::dup2(savedStdin, 0);
  ::dup2(savedStdout, 1);
  ::close(savedStdin);
  ::close(savedStdout);
  const long leaked = std::fseek(capture, 0, SEEK_END) == 0 ? std::ftell(capture) : -1;
  std::fclose(capture);
  if (!filled) return "cannot fill this process's standard input";
  if (leaked != 0) return std::to_string(leaked) + " bytes of the child's output reached this process's standard output";
#else
  const ChildRun r = Run({"count"}, false, false);
#endif
  std::string why = ExpectCode(r, 0);
  if (!why.empty()) return why;
  if (r.errorText != "0\n") return "the child read '" + Printable(r.errorText) + "' bytes, expected 0";
  return {};
}

// Wait() after reading only part of the output: the child's writes fail instead of blocking.
std::string CaseWaitBeforeOutputEnd() {
  fxhost::Subprocess p;
  fxhost::Subprocess::Options o;
  o.pipeStdin = true;  // makes the parent ignore SIGPIPE, which the child must not inherit
  o.pipeStdout = true;
  std::string err;
  if (!p.Start(g_self, {"child", "flood"}, o, &err)) return "Start failed: " + err;
  char buf[10];
  if (p.Read(buf, sizeof buf) != sizeof buf) return "could not read the first 10 bytes";
  const int code = p.Wait();
#ifdef _WIN32
  const int expected = 9;  // its write failed
#else
  const int expected = 128 + 13;  // SIGPIPE, with the default action a child gets
#endif
  if (code != expected) return "Wait() returned " + std::to_string(code) + ", expected " + std::to_string(expected);
  return {};
}

// Kill() ends a running child at once; Wait() then gives 137.
std::string CaseKill() {
  fxhost::Subprocess p;
  fxhost::Subprocess::Options o;
  o.pipeStdin = true;
  o.pipeStdout = true;
  std::string err;
  if (!p.Start(g_self, {"child", "sleep"}, o, &err)) return "Start failed: " + err;
  char buf[6];
  if (p.Read(buf, sizeof buf) != sizeof buf || std::memcmp(buf, "ready\n", 6) != 0) return "the child did not start";
  if (!p.Running()) return "Running() is false for a sleeping child";
  p.Kill();
  const int code = p.Wait();
  if (code != kKilledCode) return "Wait() after Kill() returned " + std::to_string(code);
  if (p.Running()) return "Running() is still true after Wait()";
  if (p.Wait() != kKilledCode) return "a second Wait() gave a different code";
  return {};
}

// A missing executable: Start() fails with a message, and nothing is left running.
std::string CaseStartFailure() {
  fxhost::Subprocess p;
  std::string err;
  const std::string missing = (std::filesystem::path(g_self).parent_path() / "no-such-program.exe").string();
  if (p.Start(missing, {}, {}, &err)) return "Start() of a missing executable succeeded";
  if (err.empty()) return "Start() failed without a message";
  if (p.Running()) return "Running() is true after a failed Start()";
  if (p.Wait() != -1) return "Wait() after a failed Start() did not return -1";
  return {};
}

// SetEnv reaches children; FindOnPath finds this program once its folder is on PATH.
std::string CaseEnvironmentAndPath() {
  const std::string value = "a b=c \"quoted\" gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93";
  if (!fxhost::SetEnv("QFX_SUBPROCESS_CHECK", value)) return "SetEnv failed";
  ChildRun r = Run({"env", "QFX_SUBPROCESS_CHECK"}, false, true);
  std::string why = ExpectCode(r, 0);
  if (!why.empty()) return "child reading the variable: " + why;
  if (r.out != value) return "the child sees '" + Printable(r.out) + "', set '" + Printable(value) + "'";

  const std::filesystem::path self(g_self);
  std::string name = self.filename().string();
#ifdef _WIN32
  const char sep = ';';
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) name.resize(name.size() - 4);
  const std::string dir = "\"" + self.parent_path().string() + "\"";  // a quoted PATH entry
#else
  const char sep = ':';
  const std::string dir = self.parent_path().string();
#endif
  const std::string unique = name + "-not-a-program";
  if (!fxhost::FindOnPath(unique).empty()) return "FindOnPath found '" + unique + "'";
  const std::string missingDir = (self.parent_path() / "no-such-folder").string();
  if (!fxhost::SetEnv("PATH", missingDir + sep + dir + sep + "/nowhere")) return "SetEnv(PATH) failed";
  const std::string found = fxhost::FindOnPath(name);
  std::error_code ec;
  if (found.empty() || !std::filesystem::equivalent(found, self, ec)) {
    return "FindOnPath('" + name + "') gave '" + found + "', expected " + g_self;
  }
  if (!fxhost::FindOnPath(unique).empty()) return "FindOnPath found '" + unique + "' with this folder on PATH";
  // The found path starts the child as well as the original one does.
  fxhost::Subprocess p;
  fxhost::Subprocess::Options o;
  o.pipeStdout = true;
  std::string err;
  if (!p.Start(found, {"child", "env", "PATH"}, o, &err)) return "Start of the found path failed: " + err;
  const std::string childPath = p.ReadAll();
  if (p.Wait() != 0 || childPath.find(dir) == std::string::npos) {
    return "the child's PATH is '" + Printable(childPath) + "'";
  }
  return {};
}

int RunParent() {
  if (g_self.empty()) {
    std::fprintf(stderr, "subprocess_check: cannot find this program's own path\n");
    return 2;
  }
  const std::vector<std::pair<const char*, std::function<std::string()>>> cases = {
      {"echo", CaseEcho},
      {"arguments", CaseArguments},
      {"error-text", CaseErrorText},
      {"early-exit", CaseEarlyExit},
      {"no-pipes", CaseNoPipes},
      {"wait-before-output-end", CaseWaitBeforeOutputEnd},
      {"kill", CaseKill},
      {"start-failure", CaseStartFailure},
      {"environment-and-path", CaseEnvironmentAndPath},
  };
  int failed = 0;
  for (const auto& c : cases) {
    const std::string why = c.second();
    if (why.empty()) {
      std::printf("ok %s\n", c.first);
    } else {
      std::printf("FAIL %s: %s\n", c.first, why.c_str());
      ++failed;
    }
    std::fflush(stdout);
  }
  if (failed == 0) {
    std::printf("subprocess_check: all %zu cases passed\n", cases.size());
  } else {
    std::printf("subprocess_check: %d of %zu cases failed\n", failed, cases.size());
  }
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "child") == 0) return RunChild(argc, argv);
  if (argc > 1) {
    std::fprintf(stderr, "usage: subprocess_check (runs every case; 'child MODE ...' is for its own use)\n");
    return 2;
  }
  g_self = SelfPath(argv[0]);
  return RunParent();
}
