// Child processes for the OBS tests: an Xvfb server on a display it picks itself, programs started
// with their own environment, and a program's whole standard output. Every child dies with the
// test process (parent-death signal), and nothing goes through a shell.
#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace qfxtest {

// Xvfb on a free display (-displayfd); *display gets ":N". Returns its pid, or -1 with *err.
pid_t StartXvfb(std::string* display, std::string* err);

// Starts `args` (args[0] found on PATH) with `env` set on top of this process's environment and
// standard output and error appended to `logPath`. Returns the pid, or -1.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
            const std::string& logPath);

// Waits up to `seconds` for `pid` to end: its exit status as waitpid gives it, or -1 when it is
// still running.
int WaitFor(pid_t pid, double seconds);

// Runs `args` and collects its standard output; false when it cannot start or exits non-zero.
bool ReadOutput(const std::vector<std::string>& args, std::vector<unsigned char>* out);

// Ends a child: SIGTERM, then SIGKILL if it is still there after `seconds`.
void Stop(pid_t pid, double seconds = 10.0);

}  // namespace qfxtest
