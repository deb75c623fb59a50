/*
 * Starts test tools as child processes with posix_spawn and waits for their exit codes, and reads
 * Linux's /proc to find a process's children, state and name. StartProgram sends stdout to
 * /dev/null and stderr to a scratch file. WaitFxhost reaps the child, returns that file's text and
 * removes the file. The Run functions join both steps for a tool that simply runs to its end.
 */
#include "tests/support/RunFxhost.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace qfxtest {
namespace {

std::string ReadText(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  // A file that cannot be opened yields an empty string.
  ss << f.rdbuf();
  return ss.str();
}

// The fields of /proc/PID/stat after the program name (which may hold blanks and brackets):
// [0] state, [1] parent pid, ...
std::vector<std::string> StatFields(pid_t pid, std::string* name) {
  const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  // The name lies between the first '(' and the last ')', so it is taken whole even when it holds
  // brackets. For "12 (a b) S 1 ..." the name is "a b", fields[0] is "S" and fields[1] is "1".
  const size_t open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return {};
  if (name) *name = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 1));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;
}

}  // namespace

FxhostRun StartProgram(const char* program, const std::vector<std::string>& args, const std::string& scratchDir) {
  std::filesystem::create_directories(scratchDir);
  static int runs = 0;
  FxhostRun run;
  // The pid and a per-process counter keep file names apart across runs and across test processes
  // sharing scratchDir, e.g. stderr_4242_0.txt and then stderr_4242_1.txt.
  run.errPath = scratchDir + "/stderr_" + std::to_string(::getpid()) + "_" + std::to_string(runs++) + ".txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, run.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers point into `all`, which outlives the posix_spawn call.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  // As from a terminal: SIGINT and SIGTERM take their default actions even when this process was
  // started with them ignored (a background job of a shell without job control).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program, &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // When the spawn fails, pid stays -1, and WaitFxhost answers that with -1.
  if (rc == 0) run.pid = pid;
  return run;
}

int WaitFxhost(const FxhostRun& run, std::string* stderrText) {
  if (run.pid <= 0) return -1;
  int status = 0;
  waitpid(run.pid, &status, 0);
  if (stderrText) *stderrText = ReadText(run.errPath);
  std::remove(run.errPath.c_str());
  // A child ended by SIGTERM (15) gives 143, as a shell reports it.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

FxhostRun StartFxhost(const std::vector<std::string>& args, const std::string& scratchDir) {
  return StartProgram(QFX_FXHOST_PATH, args, scratchDir);
}

int RunFxhost(const std::vector<std::string>& args, std::string* stderrText, const std::string& scratchDir) {
  return WaitFxhost(StartFxhost(args, scratchDir), stderrText);
}

int RunFxfields(const std::vector<std::string>& args, std::string* stderrText, const std::string& scratchDir) {
  return WaitFxhost(StartProgram(QFX_FXFIELDS_PATH, args, scratchDir), stderrText);
}

std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only the numeric entries of /proc are processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::atoi(name.c_str()));
    const std::vector<std::string> f = StatFields(pid, nullptr);
    // A process that ended after the listing has no stat file left, gives no fields and is
    // skipped.
    if (f.size() > 1 && std::atoi(f[1].c_str()) == parent) children.push_back(pid);
  }
  return children;
}

bool ProcessRuns(pid_t pid) {
  const std::vector<std::string> f = StatFields(pid, nullptr);
  // Z is a zombie not yet reaped and X a dead process; an unreadable stat file counts as not
  // running.
  return !f.empty() && f[0] != "Z" && f[0] != "X";
}

std::string ProcessName(pid_t pid) {
  std::string name;
  StatFields(pid, &name);
  return name;
}

}  // namespace qfxtest
