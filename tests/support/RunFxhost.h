// Runs the fxhost and fxfields binaries as child processes (no shell), the way a user runs them.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qfxtest {

// Runs QFX_FXHOST_PATH with `args`; stdout is discarded, stderr is returned in *stderrText
// (captured through a scratch file in `scratchDir`). Returns the exit code, 128 + signal when the
// tool was killed, or -1 when it could not be started.
int RunFxhost(const std::vector<std::string>& args, std::string* stderrText, const std::string& scratchDir);
// The same for QFX_FXFIELDS_PATH.
int RunFxfields(const std::vector<std::string>& args, std::string* stderrText, const std::string& scratchDir);

// The same in two steps, for tests that act on the tool while it runs: StartFxhost gives its
// process id (-1 when it could not be started), WaitFxhost its exit code as RunFxhost does.
struct FxhostRun {
  pid_t pid = -1;
  std::string errPath;
};
FxhostRun StartFxhost(const std::vector<std::string>& args, const std::string& scratchDir);
int WaitFxhost(const FxhostRun& run, std::string* stderrText);

// Processes whose parent is `parent`, from /proc.
std::vector<pid_t> ChildrenOf(pid_t parent);
// Whether `pid` is a process that still runs (not gone, not a zombie waiting to be reaped).
bool ProcessRuns(pid_t pid);
// The program name of `pid` ("ffmpeg"), empty when it is gone.
std::string ProcessName(pid_t pid);

}  // namespace qfxtest
