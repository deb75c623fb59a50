// Windows side of host/media/Subprocess.h: CreateProcessW with anonymous pipes. Only the three handles
// meant for a child are inheritable, and the child is given exactly those (an explicit handle
// list), so a child never holds another child's pipe end (an encoder would otherwise never see
// the end of its input). Arguments are quoted the way the C runtime splits a command line, so
// each argument arrives exactly as given. Every child is started suspended and put into one job
// object that ends its processes when its last handle closes, which is when this process ends.
#ifdef _WIN32

// rand_s (the system's random source, RtlGenRandom) is declared only with this, before stdlib.h.
#define _CRT_RAND_S

#include "host/media/Subprocess.h"

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "host/platform/WinText.h"

namespace fxhost {
namespace {

void CloseHandleOnce(HANDLE* h) {
  if (*h != nullptr && *h != INVALID_HANDLE_VALUE) CloseHandle(*h);
  *h = nullptr;
}

std::string WinErrorText(const char* what) {
  return std::string(what) + " failed (Windows error " + std::to_string(GetLastError()) + ")";
}

// One argument as CommandLineToArgvW and the C runtime read it back: plain when it holds no
// blank or quote, else quoted, with backslashes doubled where they precede a quote.
void AppendQuoted(std::wstring* line, const std::wstring& arg) {
  if (!line->empty()) line->push_back(L' ');
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line->append(arg);
    return;
  }
  line->push_back(L'"');
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line->append(backslashes * 2 + 1, L'\\');
    } else {
      line->append(backslashes, L'\\');
    }
    backslashes = 0;
    line->push_back(c);
  }
  line->append(backslashes * 2, L'\\');
  line->push_back(L'"');
}

bool IsFile(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring EnvironmentWide(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD n = GetEnvironmentVariableW(name, &value[0], static_cast<DWORD>(value.size()));
    if (n == 0) return std::wstring();
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    value.assign(n, L'\0');
  }
}

// The job every child is put into. Its handle is never closed by hand: the system closes it
// when this process ends, however it ends, and the job's kill-on-close limit then ends every
// child still running.
HANDLE ChildJob() {
  static const HANDLE job = [] {
    HANDLE j = CreateJobObjectW(nullptr, nullptr);
    if (j == nullptr) return j;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      CloseHandle(j);
      return HANDLE(nullptr);
    }
    return j;
  }();
  return job;
}

volatile LONG g_interrupt = 0;

// Runs on a thread of its own that the system starts for the console event.
BOOL WINAPI OnConsoleEvent(DWORD) {
  InterlockedCompareExchange(&g_interrupt, 2, 0);  // reported as SIGINT
  if (ChildJob() != nullptr) TerminateJobObject(ChildJob(), 137);
  return TRUE;
}

}  // namespace

void InstallInterruptHandler() {
  ChildJob();
  SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
}

int InterruptSignal() { return static_cast<int>(g_interrupt); }

void InterruptNow(int sig) {
  InterlockedCompareExchange(&g_interrupt, sig, 0);
  if (ChildJob() != nullptr) TerminateJobObject(ChildJob(), 137);
}

bool RenameNoReplace(const std::string& from, const std::string& to, bool* exists, std::string* err) {
  *exists = false;
  if (MoveFileExW(WideFromUtf8(from).c_str(), WideFromUtf8(to).c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  const DWORD e = GetLastError();
  *exists = e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS;
  if (err) *err = "cannot rename '" + from + "' to '" + to + "': " + WinErrorText("MoveFileExW");
  return false;
}

bool FileIdOf(const std::string& path, FileId* id) {
  // Opened for no access at all, sharing everything: a file another process holds stays usable.
  HANDLE h = CreateFileW(WideFromUtf8(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const BOOL ok = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  if (!ok) return false;
  id->device = info.dwVolumeSerialNumber;
  id->file = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

std::string InterruptText() { return "stopped by Ctrl+C"; }

void RandomBytes(void* out, size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  for (size_t i = 0; i < size; ++i) {
    unsigned int r = 0;
    if (rand_s(&r) != 0) std::abort();  // RtlGenRandom cannot fail on a supported system
    p[i] = static_cast<unsigned char>(r);
  }
}

NewFile::~NewFile() { Close(); }

bool NewFile::Open(const std::string& path, bool* exists, std::string* err) {
  Close();
  failed_ = false;
  path_ = path;
  // CREATE_NEW fails on any existing name, a link included; an encoder opens the file again by
  // name while this handle is still open, hence the sharing.
  const HANDLE h = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    *exists = false;
    handle_ = reinterpret_cast<intptr_t>(h);
    return true;
  }
  const DWORD error = GetLastError();
  *exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
  if (err) *err = "cannot make '" + path + "': Windows error " + std::to_string(error);
  path_.clear();
  return false;
}

bool NewFile::Write(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0 && !failed_) {
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD n = 0;
    if (handle_ == -1 || !WriteFile(reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle_)), p, chunk, &n, nullptr) ||
        n == 0) {
      failed_ = true;
      break;
    }
    p += n;
    size -= n;
  }
  return !failed_;
}

bool NewFile::Close() {
  if (handle_ != -1 && !CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle_)))) failed_ = true;
  handle_ = -1;
  return !failed_;
}

int NewFile::Descriptor() const { return -1; }

std::string FindOnPath(const std::string& name) {
  if (name.empty()) return {};
  std::wstring file = WideFromUtf8(name);
  const size_t slash = file.find_last_of(L"\\/:");
  const bool hasDir = slash != std::wstring::npos;
  if (file.find(L'.', hasDir ? slash + 1 : 0) == std::wstring::npos) file += L".exe";
  if (hasDir) return IsFile(file) ? Utf8FromWide(file) : std::string();
  const std::wstring path = EnvironmentWide(L"PATH");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring dir = path.substr(start, end - start);
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
    if (!dir.empty()) {
      if (dir.back() != L'\\' && dir.back() != L'/') dir.push_back(L'\\');
      if (IsFile(dir + file)) return Utf8FromWide(dir + file);
    }
    start = end + 1;
  }
  return {};
}

bool SetEnv(const std::string& name, const std::string& value) {
  const std::wstring n = WideFromUtf8(name), v = WideFromUtf8(value);
  if (n.empty() || n.find(L'=') != std::wstring::npos) return false;
  // The process environment block (what children inherit and GetEnvironmentVariableW reads) and
  // the C runtime's copy (what getenv reads); an empty value exists only in the block, because
  // the runtime takes "NAME=" as a removal.
  if (!SetEnvironmentVariableW(n.c_str(), v.c_str())) return false;
  if (!v.empty()) _wputenv((n + L"=" + v).c_str());
  return true;
}

bool StderrIsTerminal() {
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode);
}

long ProcessId() { return static_cast<long>(GetCurrentProcessId()); }

struct Subprocess::Impl {
  HANDLE process = nullptr;
  HANDLE in = nullptr;   // our end of the child's stdin
  HANDLE out = nullptr;  // our end of the child's stdout
  HANDLE errFile = nullptr;
  bool started = false;
  bool waited = false;
  int status = -1;
  std::string errorText;
};

Subprocess::Subprocess() : impl_(new Impl) {}

Subprocess::~Subprocess() {
  if (Running()) {
    Kill();
    Wait();
  }
  CloseHandleOnce(&impl_->in);
  CloseHandleOnce(&impl_->out);
  CloseHandleOnce(&impl_->errFile);
  CloseHandleOnce(&impl_->process);
}

bool Subprocess::Start(const std::string& executable, const std::vector<std::string>& args, const Options& options,
                       std::string* err) {
  Impl& s = *impl_;
  if (s.started) {
    if (err) *err = "internal error: process already started";
    return false;
  }
  SECURITY_ATTRIBUTES inherit = {};
  inherit.nLength = sizeof inherit;
  inherit.bInheritHandle = TRUE;

  // The child's ends (inheritable) and ours (not).
  HANDLE childIn = nullptr, childOut = nullptr, childErr = nullptr, ourIn = nullptr, ourOut = nullptr;
  auto closeAll = [&] {
    CloseHandleOnce(&childIn);
    CloseHandleOnce(&childOut);
    CloseHandleOnce(&childErr);
    CloseHandleOnce(&ourIn);
    CloseHandleOnce(&ourOut);
    CloseHandleOnce(&s.errFile);
  };

  // Standard error: a temporary file that removes itself once the last handle to it is closed.
  wchar_t tempDir[MAX_PATH + 1], tempName[MAX_PATH + 1];
  const DWORD dirLen = GetTempPathW(MAX_PATH + 1, tempDir);
  if (dirLen == 0 || dirLen > MAX_PATH || GetTempFileNameW(tempDir, L"fxh", 0, tempName) == 0) {
    if (err) *err = WinErrorText("making a temporary file");
    return false;
  }
  childErr = CreateFileW(tempName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (childErr == INVALID_HANDLE_VALUE) {
    childErr = nullptr;
    DeleteFileW(tempName);
    if (err) *err = WinErrorText("opening a temporary file");
    return false;
  }
  HANDLE errOurs = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), childErr, GetCurrentProcess(), &errOurs, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    if (err) *err = WinErrorText("DuplicateHandle");
    closeAll();
    return false;
  }
  s.errFile = errOurs;

  if (options.pipeStdin) {
    if (!CreatePipe(&childIn, &ourIn, &inherit, 0) || !SetHandleInformation(ourIn, HANDLE_FLAG_INHERIT, 0)) {
      if (err) *err = WinErrorText("CreatePipe");
      closeAll();
      return false;
    }
  } else {
    childIn = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  }
  if (options.pipeStdout) {
    if (!CreatePipe(&ourOut, &childOut, &inherit, 0) || !SetHandleInformation(ourOut, HANDLE_FLAG_INHERIT, 0)) {
      if (err) *err = WinErrorText("CreatePipe");
      closeAll();
      return false;
    }
  } else {
    childOut = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  }
  if (childIn == INVALID_HANDLE_VALUE || childOut == INVALID_HANDLE_VALUE) {
    if (childIn == INVALID_HANDLE_VALUE) childIn = nullptr;
    if (childOut == INVALID_HANDLE_VALUE) childOut = nullptr;
    if (err) *err = WinErrorText("opening NUL");
    closeAll();
    return false;
  }

  // Exactly these three handles go to the child.
  HANDLE handles[3] = {childIn, childOut, childErr};
  SIZE_T attrSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<unsigned char> attrBuffer(attrSize);
  auto attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuffer.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize) ||
      !UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles, nullptr, nullptr)) {
    if (err) *err = WinErrorText("preparing the child's handle list");
    closeAll();
    return false;
  }
  STARTUPINFOEXW si = {};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = childIn;
  si.StartupInfo.hStdOutput = childOut;
  si.StartupInfo.hStdError = childErr;
  si.lpAttributeList = attrs;

  const std::wstring app = WideFromUtf8(executable);
  std::wstring line;
  AppendQuoted(&line, app);
  for (const std::string& a : args) AppendQuoted(&line, WideFromUtf8(a));
  PROCESS_INFORMATION pi = {};
  // Suspended until it is in the job, so not even a grandchild it starts can escape it; in a
  // process group of its own, so a Ctrl+C at the console reaches fxhost only.
  const DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP;
  const BOOL ok =
      CreateProcessW(app.c_str(), &line[0], nullptr, nullptr, TRUE, flags, nullptr, nullptr, &si.StartupInfo, &pi);
  const std::string startError = ok ? std::string() : WinErrorText("CreateProcessW");
  DeleteProcThreadAttributeList(attrs);
  CloseHandleOnce(&childIn);
  CloseHandleOnce(&childOut);
  CloseHandleOnce(&childErr);
  if (!ok) {
    closeAll();
    if (err) *err = "cannot start '" + executable + "': " + startError;
    return false;
  }
  // Outside a job (a system too old to nest jobs) the child runs all the same.
  if (ChildJob() != nullptr) AssignProcessToJobObject(ChildJob(), pi.hProcess);
  if (g_interrupt != 0) TerminateProcess(pi.hProcess, 137);  // the interrupt came while it was being started
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  s.process = pi.hProcess;
  s.in = ourIn;
  s.out = ourOut;
  s.started = true;
  s.waited = false;
  return true;
}

bool Subprocess::Running() const { return impl_->started && !impl_->waited; }

bool Subprocess::Write(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    if (impl_->in == nullptr) return false;
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD n = 0;
    if (!WriteFile(impl_->in, p, chunk, &n, nullptr)) return false;  // ERROR_NO_DATA: the child has gone
    p += n;
    size -= n;
  }
  return true;
}

void Subprocess::CloseStdin() { CloseHandleOnce(&impl_->in); }

size_t Subprocess::Read(void* data, size_t size) {
  char* p = static_cast<char*>(data);
  size_t got = 0;
  while (got < size && impl_->out != nullptr) {
    const size_t left = size - got;
    const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD n = 0;
    if (!ReadFile(impl_->out, p + got, chunk, &n, nullptr) || n == 0) break;  // ERROR_BROKEN_PIPE: the end
    got += n;
  }
  return got;
}

std::string Subprocess::ReadAll() {
  std::string text;
  char buf[4096];
  for (;;) {
    const size_t n = Read(buf, sizeof buf);
    text.append(buf, n);
    if (n < sizeof buf) break;
  }
  return text;
}

int Subprocess::Wait() {
  Impl& s = *impl_;
  if (!s.started) return -1;
  if (!s.waited) {
    CloseHandleOnce(&s.in);
    CloseHandleOnce(&s.out);  // a child still writing gets a broken pipe instead of blocking forever
    DWORD code = 0;
    const bool done = WaitForSingleObject(s.process, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(s.process, &code);
    s.waited = true;
    s.status = done ? static_cast<int>(code) : -1;
    CloseHandleOnce(&s.process);
    if (s.errFile != nullptr) {
      LARGE_INTEGER end = {};
      if (GetFileSizeEx(s.errFile, &end)) {
        const LONGLONG from = end.QuadPart > 4000 ? end.QuadPart - 4000 : 0;
        s.errorText.assign(static_cast<size_t>(end.QuadPart - from), '\0');
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(from & 0xFFFFFFFF);
        at.OffsetHigh = static_cast<DWORD>(from >> 32);
        DWORD n = 0;
        if (s.errorText.empty() ||
            !ReadFile(s.errFile, &s.errorText[0], static_cast<DWORD>(s.errorText.size()), &n, &at))
          n = 0;
        s.errorText.resize(n);
      }
      CloseHandleOnce(&s.errFile);
    }
  }
  return s.status;
}

void Subprocess::Kill() {
  // 128 + 9: the code a POSIX host reports for a killed child.
  if (Running() && impl_->process != nullptr) TerminateProcess(impl_->process, 137);
}

const std::string& Subprocess::ErrorText() const { return impl_->errorText; }

}  // namespace fxhost

#endif  // _WIN32
