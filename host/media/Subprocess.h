// Child processes, environment and terminal questions: every platform-specific call of the host
// tool lives behind this header (the POSIX implementation is host/media/Subprocess.cpp).
//
// A child is always started from an executable path and an argument vector, never through a
// shell, so no character of an argument is ever interpreted. Its standard input is a pipe the
// caller writes or an empty stream; its standard output is a pipe the caller reads or is
// discarded; its standard error always goes to a private temporary file (so a chatty child can
// never block on a full pipe) that ErrorText() returns after Wait().
//
// Each child runs in a process group of its own (Windows: CREATE_NEW_PROCESS_GROUP), so an
// interrupt typed at the terminal reaches fxhost only; fxhost decides when a child stops.
//
// Children never outlive this process. On Linux each child is given SIGKILL as its parent-death
// signal (children must be started from the main thread: the signal follows the thread that
// started them); on Windows every child is put into one job object that ends its processes when
// the last handle to it closes, which happens when this process ends, however it ends.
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

// This process's id.
long ProcessId();

// SIGINT and SIGTERM (Windows: Ctrl+C, Ctrl+Break and closing the console) no longer end this
// process at once: the handler ends every running child at once (so nothing blocks on a pipe to
// one) and records the signal; the main loop polls InterruptSignal(), gives up and removes what it
// wrote. Installed once, by the tool's main().
void InstallInterruptHandler();
// 0 until an interrupt arrived, then its signal number (SIGINT 2, SIGTERM 15; 2 for every console
// event on Windows).
int InterruptSignal();
// Does from a signal handler (async-signal-safe) what InstallInterruptHandler's handler does:
// records `sig` for InterruptSignal() and ends every running child at once. For a command with
// its own handler (the studio stops on the second interrupt, not the first).
void InterruptNow(int sig);
// "stopped by SIGTERM" and the like, for the message of a command that gave up.
std::string InterruptText();

// A new file for a temporary output next to its final name: "PATH.part-" and 16 random letters and
// digits, made exclusively (O_CREAT | O_EXCL | O_NOFOLLOW; on Windows CREATE_NEW), so it is never
// an existing file and never reached through a link planted under that name; another name is
// drawn if one is taken. The file is open for writing until Close() or destruction; it is not
// removed by this class (the owner renames it into place or removes it).
class NewFile {
 public:
  NewFile() = default;
  ~NewFile();  // Close()
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  bool Create(const std::string& finalPath, std::string* err);  // host/media/NewFile.cpp
  // Makes exactly `path`, exclusively: false (*exists true) when anything has that name already.
  bool Open(const std::string& path, bool* exists, std::string* err);
  const std::string& Path() const { return path_; }
  // Writes all of `size` bytes; false on an error (disk full, ...).
  bool Write(const void* data, size_t size);
  // Closes the file; false when an earlier write or the close itself failed.
  bool Close();
  // The open POSIX descriptor (-1 on Windows or when closed), to hand to a child.
  int Descriptor() const;

 private:
  std::string path_;
  long long handle_ = -1;  // fd, or a Windows HANDLE
  bool failed_ = false;
};

// Which file a path names, whatever the name: two names are the same file (a hard link, a
// symbolic link, "a/../b") when their ids are equal. false when the path names nothing.
struct FileId {
  unsigned long long device = 0, file = 0;
  bool operator==(const FileId& o) const { return device == o.device && file == o.file; }
  bool operator<(const FileId& o) const { return device != o.device ? device < o.device : file < o.file; }
};
bool FileIdOf(const std::string& path, FileId* id);

// Renames `from` to `to` unless anything has that name: atomically (renameat2 RENAME_NOREPLACE,
// or link and unlink where the file system lacks it; MoveFileExW without replacing on Windows).
// false with *exists true when the name is taken.
bool RenameNoReplace(const std::string& from, const std::string& to, bool* exists, std::string* err);

// `size` bytes from the system's random source (getrandom; rand_s on Windows).
void RandomBytes(void* out, size_t size);
// The random part of a temporary name: `length` lowercase letters and digits from RandomBytes, five
// bits each (host/media/NewFile.cpp).
std::string RandomSuffix(size_t length);

class Subprocess {
 public:
  struct Options {
    bool pipeStdin = false;   // false: the child reads an empty stream
    bool pipeStdout = false;  // false: the child's output is discarded
    // POSIX: a descriptor the child gets as its descriptor 3 (a NewFile an encoder writes through
    // "/dev/fd/3", so it never opens the output by name); -1: none. Ignored on Windows.
    int passFd = -1;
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
