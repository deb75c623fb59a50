// Child processes, environment and terminal questions: every platform-specific call of the host
// tool lives behind this header (the POSIX implementation is host/Subprocess.cpp).
//
// A child is always started from an executable path and an argument vector, never through a
// shell, so no character of an argument is ever interpreted. Its standard input is a pipe the
// caller writes or an empty stream; its standard output is a pipe the caller reads or is
// discarded; its standard error always goes to a private temporary file (so a chatty child can
// never block on a full pipe) that ErrorText() returns after Wait().
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace fxhost {

// The full path of `name` found in the folders of PATH (on Windows ".exe" is added when the name
// has no extension); empty when it is not there.
std::string FindOnPath(const std::string& name);

// Sets an environment variable of this process (children started later inherit it).
bool SetEnv(const std::string& name, const std::string& value);

// Whether standard error is an interactive terminal.
bool StderrIsTerminal();

// This process's id, for unique temporary names.
long ProcessId();

class Subprocess {
 public:
  struct Options {
    bool pipeStdin = false;   // false: the child reads an empty stream
    bool pipeStdout = false;  // false: the child's output is discarded
  };

  Subprocess();
  ~Subprocess();  // Kill() and Wait() when still running
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  // Starts `executable` (a path, not searched on PATH) with args[0..] as its arguments after the
  // program name.
  bool Start(const std::string& executable, const std::vector<std::string>& args, const Options& options,
             std::string* err);
  bool Running() const;

  // Writes all of `size` bytes to the child's standard input; false when the child has gone
  // (a broken pipe never raises a signal).
  bool Write(const void* data, size_t size);
  // Ends the child's standard input.
  void CloseStdin();
  // Reads until `size` bytes or the end of the child's output; returns the bytes read.
  size_t Read(void* data, size_t size);
  // Reads the child's output to its end.
  std::string ReadAll();

  // Waits for the child: its exit code, 128 + signal number when it was killed, -1 on error.
  int Wait();
  // Ends the child at once (used when giving up); Wait() must still be called.
  void Kill();
  // The child's standard error (its last 4000 bytes), available once Wait() returned.
  const std::string& ErrorText() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fxhost
