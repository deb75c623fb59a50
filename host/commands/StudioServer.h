// The studio's HTTP plumbing on top of cpp-httplib (Debian's 0.11), for what that version does not
// do itself:
//   - ConnectionThreads: the server's connection threads. More of them than httplib's default
//     pool, so cheap requests are answered while pictures wait for the GL thread; and a shutdown
//     that does not wait for idle or slow connections (httplib's pool joins every thread, so one
//     client sending a header byte a second held the exit).
//   - ConnectionClosed: whether the client of a request has gone away, so work it gave up on is
//     dropped (httplib does not hand the socket to handlers: it is found by its two ports).
//   - ReadBody: a request body up to a limit, chunked or not (httplib caps only bodies with a
//     Content-Length and reads a chunked one whole).
#pragma once

#include <cstddef>
#include <functional>
#include <httplib.h>
#include <memory>
#include <string>

namespace fxhost {

class ConnectionThreads : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(int threads);
  ~ConnectionThreads() override;

  void enqueue(std::function<void()> connection) override;
  // Drops connections not yet started, waits up to `grace` for those being answered and leaves
  // the rest (idle keep-alive or slow clients) to end with the process. httplib calls this from
  // listen_after_bind() once stop() was called.
  void shutdown() override;

  // Whether every thread has ended (then the server may be destroyed; otherwise a thread left
  // behind still uses it and it must be kept until the process ends). The check outlives this
  // queue, which httplib deletes once it has shut it down.
  std::function<bool()> EndedCheck() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// Whether the client of `req` has closed its connection (read side at its end or an error). Always
// false where the socket cannot be found (Windows).
class ConnectionWatch {
 public:
  explicit ConnectionWatch(const httplib::Request& req);
  bool Closed() const;

 private:
  int socket_ = -1;
};

// The body of a request with a body, at most `limit` bytes, however it is sent. 0 when read whole,
// else the status to answer: 413 when longer (reading stops there; the connection is closed after
// the answer), 400 when the body could not be read.
int ReadBody(const httplib::Request& req, const httplib::ContentReader& reader, size_t limit, std::string* body);

}  // namespace fxhost
