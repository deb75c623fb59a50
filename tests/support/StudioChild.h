// fxhost studio as a child process, for the studio's tests: started as a user starts it, its
// address read from its first line, answered over HTTP and over raw connections.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/media/Image.h"
#include "host/media/Subprocess.h"
#include "tests/support/ClipTools.h"

extern char** environ;

namespace qfxtest {

// The studio as a child process: started with its arguments, its first line of output read
// for the address, stopped with SIGTERM.
class StudioProcess {
 public:
  // With `ownGroup`, the studio leads a process group of its own, as a shell's foreground job does,
  // so the whole group can be signalled as a terminal signals it.
  bool Start(const std::vector<std::string>& args, std::string* err, bool ownGroup = false) {
    int out[2];
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (ownGroup) {
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
      posix_spawnattr_setpgroup(&attr, 0);
    }
    std::vector<std::string> all = {QFX_FXHOST_PATH, "studio"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, QFX_FXHOST_PATH, &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
      close(out[0]);
      *err = "cannot start fxhost";
      return false;
    }
    // The address line, within two minutes (the plug-in's programs compile first).
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    char c = 0;
    while (line.find('\n') == std::string::npos && poll(&p, 1, 120000) > 0 && read(out[0], &c, 1) == 1) line += c;
    close(out[0]);
    const std::string prefix = "studio: http://127.0.0.1:";
    if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 3 || line.compare(line.size() - 2, 2, "/\n") != 0) {
      *err = "unexpected first line '" + line + "'";
      return false;
    }
    port_ = std::stoi(line.substr(prefix.size()));
    return port_ > 0;
  }

  // SIGTERM, then the exit code (128 + signal when killed).
  int Stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    return Wait();
  }
  // The exit code once it has ended.
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Whether it has ended (then Code() is its exit code).
  bool Ended() {
    int status = 0;
    if (pid_ <= 0) return true;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = 0;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }
  int Code() const { return code_; }
  pid_t Pid() const { return pid_; }

  ~StudioProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  int Port() const { return port_; }

 private:
  pid_t pid_ = 0;
  int port_ = 0;
  int code_ = -1;
};

// A PNG answer decoded (through a file in the test output, one per process).
inline bool DecodePng(const std::string& body, fxhost::Image* out) {
  const std::string dir = std::string(QFX_TEST_OUTPUT_DIR) + "/studio_png_" + std::to_string(fxhost::ProcessId());
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/decoded.png";
  std::ofstream(path, std::ios::binary) << body;
  return fxhost::ReadImageFile(path, out, nullptr);
}

// dir/name: ffmpeg's testsrc2 (`source`: "size=WxH:rate=R") for `seconds`, encoded with `options`.
inline std::string MakeClip(const std::string& dir, const std::string& name, const std::string& source,
                     const std::string& seconds, const std::vector<std::string>& options) {
  std::vector<std::string> args = {"-loglevel",          "error", "-y",   "-f", "lavfi", "-i",
                                   "testsrc2=" + source, "-t",    seconds};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(dir + "/" + name);
  qfxtest::RunTool("ffmpeg", args);
  return args.back();
}

// A raw connection to the studio, for requests httplib's client will not send.
class Raw {
 public:
  explicit Raw(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Close();
  }
  ~Raw() { Close(); }
  // Sends all of `text`, waiting at most 10 s for room; false once the server answered or closed.
  bool Send(const std::string& text) {
    size_t at = 0;
    while (fd_ >= 0 && at < text.size()) {
      pollfd p{fd_, POLLOUT | POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0 || (p.revents & ~POLLOUT) != 0) return false;
      const ssize_t n = send(fd_, text.data() + at, text.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) return false;
      at += static_cast<size_t>(n);
    }
    return fd_ >= 0;
  }
  bool Readable() {
    pollfd p{fd_, POLLIN, 0};
    return fd_ >= 0 && poll(&p, 1, 0) > 0;
  }
  // Everything the server sends until it closes (at most `limit` bytes).
  std::string ReadAll(size_t limit = 1 << 20) {
    std::string got;
    char buf[4096];
    ssize_t n = 0;
    pollfd p{fd_, POLLIN, 0};
    while (fd_ >= 0 && got.size() < limit && poll(&p, 1, 20000) > 0 && (n = recv(fd_, buf, sizeof buf, 0)) > 0)
      got.append(buf, static_cast<size_t>(n));
    return got;
  }
  // Reads on into *got until `text` occurs `count` times in it; false when the server closes
  // first or sends nothing for 60 s.
  bool ReadUntil(const std::string& text, int count, std::string* got) {
    const auto seen = [&] {
      int n = 0;
      for (size_t at = got->find(text); at != std::string::npos; at = got->find(text, at + 1)) ++n;
      return n;
    };
    char buf[4096];
    ssize_t n = 0;
    pollfd p{fd_, POLLIN, 0};
    while (seen() < count) {
      if (fd_ < 0 || poll(&p, 1, 60000) <= 0 || (n = recv(fd_, buf, sizeof buf, 0)) <= 0) return false;
      got->append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A studio of its own for one test, in `dir`, on `input` (synth:dancer at 320x180 by default).
inline std::unique_ptr<StudioProcess> OwnStudio(const std::string& dir, std::vector<std::string> extra,
                                         bool ownGroup = false) {
  std::vector<std::string> args = {QFX_PLUGIN_PATH, "--port", "0", "--out-dir", dir};
  args.insert(args.end(), extra.begin(), extra.end());
  auto studio = std::make_unique<StudioProcess>();
  std::string err;
  if (!studio->Start(args, &err, ownGroup)) {
    ADD_FAILURE() << "studio did not start: " << err;
    return nullptr;
  }
  return studio;
}

inline httplib::Client ClientOf(const StudioProcess& s) {
  httplib::Client c("127.0.0.1", s.Port());
  c.set_read_timeout(600, 0);
  return c;
}

}  // namespace qfxtest
