// POSIX side of host/media/Subprocess.h. A child is started with fork and exec so that it can be given
// its parent-death signal; pipes are made close-on-exec, so a child never inherits another child's
// pipe ends (an encoder would otherwise never see the end of its input).
#include "host/media/Subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace fxhost {
namespace {

void CloseFd(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

bool MakePipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

// A broken pipe must come back as EPIPE from write(), not end this process. Children get the
// default action back (RunChild).
void IgnoreSigpipe() {
  static const bool done = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

// Running children, for the interrupt handler: a fixed table of lock-free slots, since a signal
// handler may neither allocate nor lock. A pid stays here until just before it is reaped, so a
// pid the handler kills is never one the system has given to another process.
constexpr int kChildSlots = 64;
std::atomic<pid_t> g_children[kChildSlots];
static_assert(std::atomic<pid_t>::is_always_lock_free, "the child table is read in a signal handler");
volatile std::sig_atomic_t g_interrupt = 0;

void RegisterChild(pid_t pid) {
  for (auto& slot : g_children) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, pid)) break;
  }
  if (g_interrupt != 0) ::kill(pid, SIGKILL);  // the interrupt came while it was being started
}

void UnregisterChild(pid_t pid) {
  for (auto& slot : g_children) {
    pid_t mine = pid;
    if (slot.compare_exchange_strong(mine, 0)) break;
  }
}

void OnInterrupt(int sig) {
  if (g_interrupt == 0) g_interrupt = sig;
  for (auto& slot : g_children) {
    const pid_t pid = slot.load();
    if (pid > 0) ::kill(pid, SIGKILL);
  }
}

// Everything a new child needs, made before fork: after it, in a process that may run other
// threads (GL drivers do), the child calls only async-signal-safe functions.
struct ChildPlan {
  const char* executable;
  char** argv;
  pid_t parent;
  int fds[4];  // what becomes the child's descriptors 0, 1, 2 and 3 (-1: none)
  int report;  // close-on-exec pipe: the errno of a failed start, nothing once exec succeeded
};

[[noreturn]] void RunChild(const ChildPlan& p) {
#ifdef __linux__
  // Ends the child with its parent. When the parent is already gone, nothing will send the
  // signal any more: a parent other than the one that forked means exactly that.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != p.parent) ::_exit(127);
#endif
  // A process group of its own: Ctrl+C in a terminal signals the terminal's foreground group,
  // and only fxhost decides when a child stops (a render it is finishing must not lose its
  // encoder). The parent makes the same call, so the group exists whichever runs first.
  ::setpgid(0, 0);
  // SIGPIPE is ignored here and SIGINT/SIGTERM may be handled: the child starts with the default
  // actions (an interrupt ignored by whoever started fxhost stays ignored) and no blocked signal.
  ::signal(SIGPIPE, SIG_DFL);
  for (int sig : {SIGINT, SIGTERM}) {
    struct sigaction current;
    if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == &OnInterrupt) ::signal(sig, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Every source is first moved above the standard numbers, so that no dup2 below replaces a
  // source still to be used (fxhost may itself have been started with a standard stream closed).
  int moved[4];
  for (int i = 0; i < 4; ++i) {
    moved[i] = p.fds[i] < 0 ? -1 : ::fcntl(p.fds[i], F_DUPFD_CLOEXEC, 10);
    if (p.fds[i] >= 0 && moved[i] < 0) goto failed;
  }
  for (int i = 0; i < 4; ++i) {
    if (moved[i] >= 0 && ::dup2(moved[i], i) < 0) goto failed;
  }
  ::execve(p.executable, p.argv, environ);
failed:
  const int e = errno;
  ssize_t ignored = ::write(p.report, &e, sizeof e);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

void InstallInterruptHandler() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = &OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM}) {
    // A signal ignored from the start (SIGINT of a shell's background job) stays ignored.
    struct sigaction current;
    if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &sa, nullptr);
  }
}

int InterruptSignal() { return static_cast<int>(g_interrupt); }

void InterruptNow(int sig) { OnInterrupt(sig); }

bool RenameNoReplace(const std::string& from, const std::string& to, bool* exists, std::string* err) {
  *exists = false;
  int rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // No RENAME_NOREPLACE here: a hard link is made only when the name is free.
    rc = ::link(from.c_str(), to.c_str());
    if (rc == 0) ::unlink(from.c_str());
  }
  if (rc == 0) return true;
  *exists = errno == EEXIST;
  if (err) *err = "cannot rename '" + from + "' to '" + to + "': " + std::strerror(errno);
  return false;
}

bool FileIdOf(const std::string& path, FileId* id) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  id->device = static_cast<unsigned long long>(st.st_dev);
  id->file = static_cast<unsigned long long>(st.st_ino);
  return true;
}

std::string InterruptText() {
  const int sig = InterruptSignal();
  return std::string("stopped by ") + (sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "a signal");
}

void RandomBytes(void* out, size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    const ssize_t n = ::getrandom(p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::abort();  // the kernel's random source cannot fail on a supported system
    p += n;
    size -= static_cast<size_t>(n);
  }
}

NewFile::~NewFile() { Close(); }

bool NewFile::Open(const std::string& path, bool* exists, std::string* err) {
  Close();
  failed_ = false;
  path_ = path;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  *exists = fd < 0 && errno == EEXIST;
  if (fd >= 0) {
    handle_ = fd;
    return true;
  }
  if (err) *err = "cannot make '" + path + "': " + std::strerror(errno);
  path_.clear();
  return false;
}

bool NewFile::Write(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0 && !failed_) {
    if (handle_ < 0) {
      failed_ = true;
      break;
    }
    const ssize_t n = ::write(static_cast<int>(handle_), p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      break;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return !failed_;
}

bool NewFile::Close() {
  if (handle_ >= 0 && ::close(static_cast<int>(handle_)) != 0) failed_ = true;
  handle_ = -1;
  return !failed_;
}

int NewFile::Descriptor() const { return static_cast<int>(handle_); }

std::string FindOnPath(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string dirs = path;
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = end > start ? dirs.substr(start, end - start) : std::string(".");
    const std::string candidate = dir + "/" + name;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return {};
}

bool SetEnv(const std::string& name, const std::string& value) { return ::setenv(name.c_str(), value.c_str(), 1) == 0; }

bool StderrIsTerminal() { return ::isatty(2) == 1; }

long ProcessId() { return static_cast<long>(::getpid()); }

struct Subprocess::Impl {
  pid_t pid = -1;
  int in = -1;   // our end of the child's stdin
  int out = -1;  // our end of the child's stdout
  int errFile = -1;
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
  CloseFd(&impl_->in);
  CloseFd(&impl_->out);
  CloseFd(&impl_->errFile);
}

bool Subprocess::Start(const std::string& executable, const std::vector<std::string>& args, const Options& options,
                       std::string* err) {
  Impl& s = *impl_;
  if (s.pid > 0) {
    if (err) *err = "internal error: process already started";
    return false;
  }
  IgnoreSigpipe();  // the child gets the default action back (RunChild)
  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, report[2] = {-1, -1};
  int devNull = -1;
  auto closeAll = [&] {
    for (int* fd : {&inPipe[0], &inPipe[1], &outPipe[0], &outPipe[1], &report[0], &report[1], &devNull}) CloseFd(fd);
  };
  std::string tmpl = (std::filesystem::temp_directory_path() / "fxhost-stderr-XXXXXX").string();
  const int errFd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (errFd < 0) {
    if (err) *err = "cannot make a temporary file in " + std::filesystem::temp_directory_path().string() + ": " +
                    std::strerror(errno);
    return false;
  }
  ::unlink(tmpl.c_str());  // lives on through the open descriptors only
  s.errFile = errFd;
  if ((options.pipeStdin && !MakePipe(inPipe)) || (options.pipeStdout && !MakePipe(outPipe)) || !MakePipe(report) ||
      ((!options.pipeStdin || !options.pipeStdout) && (devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC)) < 0)) {
    if (err) *err = std::string("cannot make a pipe: ") + std::strerror(errno);
    closeAll();
    return false;
  }

  std::vector<std::string> all;
  all.reserve(args.size() + 1);
  all.push_back(executable);
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const ChildPlan plan = {executable.c_str(),
                          argv.data(),
                          ::getpid(),
                          {options.pipeStdin ? inPipe[0] : devNull, options.pipeStdout ? outPipe[1] : devNull, errFd,
                           options.passFd},
                          report[1]};

  // No handler may run in the child before it has reset them: signals stay blocked across fork.
  sigset_t all_signals, previous;
  sigfillset(&all_signals);
  ::pthread_sigmask(SIG_SETMASK, &all_signals, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) RunChild(plan);
  const int forkErrno = errno;
  if (pid > 0) {
    ::setpgid(pid, pid);  // see RunChild; EACCES once the child has exec'd is harmless
    RegisterChild(pid);
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) {
    if (err) *err = "cannot start '" + executable + "': " + std::strerror(forkErrno);
    closeAll();
    return false;
  }
  CloseFd(&inPipe[0]);
  CloseFd(&outPipe[1]);
  CloseFd(&report[1]);
  CloseFd(&devNull);
  int childErrno = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &childErrno, sizeof childErrno);
  } while (n < 0 && errno == EINTR);
  CloseFd(&report[0]);
  s.pid = pid;
  s.in = inPipe[1];
  s.out = outPipe[0];
  s.waited = false;
  if (n > 0) {
    Wait();
    s.pid = -1;
    if (err) *err = "cannot start '" + executable + "': " + std::strerror(childErrno);
    return false;
  }
  return true;
}

bool Subprocess::Running() const { return impl_->pid > 0 && !impl_->waited; }

bool Subprocess::Write(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    if (impl_->in < 0) return false;
    const ssize_t n = ::write(impl_->in, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void Subprocess::CloseStdin() { CloseFd(&impl_->in); }

size_t Subprocess::Read(void* data, size_t size) {
  char* p = static_cast<char*>(data);
  size_t got = 0;
  while (got < size && impl_->out >= 0) {
    const ssize_t n = ::read(impl_->out, p + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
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
  if (s.pid <= 0) return -1;
  if (!s.waited) {
    CloseFd(&s.in);
    CloseFd(&s.out);  // a child still writing gets EPIPE instead of blocking forever
    // The child stays in the interrupt handler's table until it has ended (waitid without
    // reaping it), so the handler can still end it while this waits.
    siginfo_t info;
    while (::waitid(P_PID, static_cast<id_t>(s.pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    UnregisterChild(s.pid);
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(s.pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    s.waited = true;
    s.status = r < 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    if (s.errFile >= 0) {
      const off_t end = ::lseek(s.errFile, 0, SEEK_END);
      const off_t from = end > 4000 ? end - 4000 : 0;
      s.errorText.assign(static_cast<size_t>(end - from), '\0');
      const ssize_t n = ::pread(s.errFile, s.errorText.data(), s.errorText.size(), from);
      s.errorText.resize(n > 0 ? static_cast<size_t>(n) : 0);
      CloseFd(&s.errFile);
    }
  }
  return s.status;
}

void Subprocess::Kill() {
  if (Running()) ::kill(impl_->pid, SIGKILL);
}

const std::string& Subprocess::ErrorText() const { return impl_->errorText; }

}  // namespace fxhost
