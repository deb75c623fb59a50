// Runs the fxhost binary as a child process (no shell), the way a user runs it.
#pragma once

#include <string>
#include <vector>

namespace qfxtest {

// Runs QFX_FXHOST_PATH with `args`; stdout is discarded, stderr is returned in *stderrText
// (captured through a scratch file in `scratchDir`). Returns the exit code, 128 + signal when the
// tool was killed, or -1 when it could not be started.
int RunFxhost(const std::vector<std::string>& args, std::string* stderrText, const std::string& scratchDir);

}  // namespace qfxtest
