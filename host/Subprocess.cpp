// POSIX side of host/Subprocess.h: posix_spawn with pipes made close-on-exec, so a child never
// inherits another child's pipe ends (an encoder would otherwise never see the end of its input).
#include "host/Subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace fxhost {
namespace {

// Resetting the descriptor to -1 makes a second close harmless, as happens when the destructor
// runs after Wait.
void CloseFd(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

// Setting O_CLOEXEC when the pipe is created keeps every pipe end out of any child spawned later.
bool MakePipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

// A broken pipe must come back as EPIPE from write(), not end this process. Children get the
// default action back through posix_spawnattr_setsigdefault.
void IgnoreSigpipe() {
  // The static initialiser runs once per process, so SIGPIPE stays ignored from the first start
  // that pipes stdin onwards.
  static const bool done = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

}  // namespace

std::string FindOnPath(const std::string& name) {
  if (name.empty()) return {};
  // A name containing a slash is not searched for; it is returned only if it is executable as
  // given.
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string dirs = path;
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    // An empty PATH entry means the current folder, and the <= bound lets a trailing colon produce
    // one: "/bin:" tries /bin and then ".".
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

// Holds one child's state: its pid, our pipe ends (-1 when absent or closed) and the unlinked
// stderr file. Once the child has been waited for, it also holds the exit status and the tail of
// stderr.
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

// A child that is still running is killed and reaped before the descriptors are closed, so no
// child is left unreaped.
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
  if (options.pipeStdin) IgnoreSigpipe();
  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
  // The child's stderr goes to a temporary file rather than a pipe, so it can never block on a
  // full pipe that nobody reads. Wait reads its tail.
  std::string tmpl = (std::filesystem::temp_directory_path() / "fxhost-stderr-XXXXXX").string();
  const int errFd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (errFd < 0) {
    if (err) *err = "cannot make a temporary file in " + std::filesystem::temp_directory_path().string() + ": " +
                    std::strerror(errno);
    return false;
  }
  ::unlink(tmpl.c_str());  // lives on through the open descriptors only
  s.errFile = errFd;
  if ((options.pipeStdin && !MakePipe(inPipe)) || (options.pipeStdout && !MakePipe(outPipe))) {
    if (err) *err = std::string("cannot make a pipe: ") + std::strerror(errno);
    CloseFd(&inPipe[0]);
    CloseFd(&inPipe[1]);
    return false;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.pipeStdin) {
    // Stdin and stdout that are not piped are bound to /dev/null, so the child never touches this
    // process's terminal through them.
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (options.pipeStdout) {
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // Gives the child back the default SIGPIPE action, which it would otherwise inherit as ignored
  // from IgnoreSigpipe.
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> all;
  all.reserve(args.size() + 1);
  all.push_back(executable);
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // posix_spawn takes char* arguments, so these point into the copies held in all, which outlive
  // the call.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, executable.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // If outPipe[1] stayed open in the parent, Read would never see end of file after the child
  // exits.
  CloseFd(&inPipe[0]);
  CloseFd(&outPipe[1]);
  if (rc != 0) {
    CloseFd(&inPipe[1]);
    CloseFd(&outPipe[0]);
    if (err) *err = "cannot start '" + executable + "': " + std::strerror(rc);
    return false;
  }
  s.pid = pid;
  s.in = inPipe[1];
  s.out = outPipe[0];
  s.waited = false;
  return true;
}

bool Subprocess::Running() const { return impl_->pid > 0 && !impl_->waited; }

// Loops until every byte is written and retries on EINTR. A write error, such as EPIPE once the
// child is gone, returns false.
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
    // Returns fewer bytes than asked only at end of file or on an error, and ReadAll takes a short
    // read as the end.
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
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(s.pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    s.waited = true;
    // The status is the exit code for a normal exit, 128 plus the signal number for a signal
    // (SIGKILL, 9, gives 137), and -1 when waitpid failed.
    s.status = r < 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    if (s.errFile >= 0) {
      const off_t end = ::lseek(s.errFile, 0, SEEK_END);
      // Keeps only the last 4000 bytes of the child's stderr: if 10000 bytes were written, bytes
      // 6000 to 9999 are read.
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
  // Only a child that has not been waited for is signalled, so a reaped pid is never killed.
  if (Running()) ::kill(impl_->pid, SIGKILL);
}

const std::string& Subprocess::ErrorText() const { return impl_->errorText; }

}  // namespace fxhost
