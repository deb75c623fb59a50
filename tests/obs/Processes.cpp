/*
 * Starts child processes by fork and execvp, with no shell, and gives each one a parent-death
 * SIGKILL so none outlives the test process. StartXvfb learns the display number Xvfb chose
 * through a pipe. Spawn sends output to a log, ReadOutput gathers standard output until end of
 * file, and WaitFor and Stop poll and end children by pid.
 */
#include "tests/obs/Processes.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qfxtest {
namespace {

// args[0] is looked up on PATH, and the argument list ends with the null pointer execvp needs.
[[noreturn]] void Exec(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  // Reached only when exec fails. _exit skips the exit handlers and stdio flushing the child
  // inherited from the test process.
  _exit(127);
}

}  // namespace

// Xvfb writes the display it picked, then a newline, to the descriptor named after -displayfd. For
// example, "99\n" gives ":99".
pid_t StartXvfb(std::string* display, std::string* err) {
  int fds[2];
  if (pipe(fds) != 0) {
    *err = "pipe failed";
    return -1;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    *err = "fork failed";
    return -1;
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close(fds[0]);
    const int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    Exec({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
  }
  // The parent closes its write end so the read loop sees end of file once the child has gone.
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  // Nothing read means Xvfb closed the pipe without a number, or the exec failed and the child
  // exited with 127.
  if (number.empty()) {
    *err = "Xvfb did not start (is xvfb installed?)";
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  *display = ":" + number;
  return pid;
}

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
            const std::string& logPath) {
  const pid_t pid = fork();
  // The parent gets the pid, or -1 when fork fails; only the child goes on.
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
  // O_CLOEXEC closes the original descriptor at exec, while its copies on 1 and 2 stay open.
  const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log >= 0) {
    dup2(log, 1);
    dup2(log, 2);
  }
  const int devnull = open("/dev/null", O_RDONLY);
  if (devnull >= 0) dup2(devnull, 0);
  Exec(args);
}

int WaitFor(pid_t pid, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    int status = 0;
    // Polls every 100 ms. With `seconds` at 0 the status is checked once.
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    if (std::chrono::steady_clock::now() >= end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool ReadOutput(const std::vector<std::string>& args, std::vector<unsigned char>* out) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close(fds[0]);
    dup2(fds[1], 1);
    Exec(args);
  }
  close(fds[1]);
  unsigned char buf[65536];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out->insert(out->end(), buf, buf + n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Stop(pid_t pid, double seconds) {
  // A pid of -1 from a failed start is ignored.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (WaitFor(pid, seconds) != -1) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace qfxtest
