// The studio's HTTP plumbing on top of cpp-httplib (Debian's 0.11), for what that version does not
// do itself:
//   - ConnectionThreads: the server's connection threads. More of them than httplib's default
//     pool, so cheap requests are answered while pictures wait for the GL thread; and a shutdown
//     that does not wait for idle or slow connections (httplib's pool joins every thread, so one
//     client sending a header byte a second held the exit).
//     httplib gives each connection a thread for as long as it is open, reading its request as
//     slowly as it comes. Here (Linux) a connection waits in a lobby, served by one thread, until
//     its request head (and a body of up to kLobbyBody bytes with a Content-Length) has arrived
//     whole; only then does it get a thread. A request head not whole within kHeadDeadline, or
//     larger than kMaxHead, is answered there and closed; past kMaxLobby waiting connections the
//     one waiting longest is closed. So however many clients connect and send slowly or nothing,
//     they take no connection thread, and the page's own requests are answered. Each connection
//     carries one request (no keep-alive, see RunStudio): a thread is never left waiting for a
//     client's next request either.
//   - ScreenRequest: what a request must be before any route sees it (Host, Origin, Sec-Fetch-Site,
//     bodies where no route reads one).
//   - ConnectionWatch: whether the client of a request has gone away, so work it gave up on is
//     dropped (httplib does not hand the socket to handlers: it is found by its two ports).
//   - ReadBody: a request body up to a limit, chunked or not (httplib caps only bodies with a
//     Content-Length and reads a chunked one whole), within a deadline.
#pragma once

#include <cstddef>
#include <functional>
#include <httplib.h>
#include <memory>
#include <string>

namespace fxhost {

constexpr int kHeadDeadlineSeconds = 5;  // for a request's head (and a small body) to arrive whole
constexpr size_t kMaxHead = 16 << 10;    // a request's head, at most
constexpr size_t kLobbyBody = 16 << 10;  // a body with a Content-Length up to this waits in the lobby
// Connections waiting for their request at once; past it the one waiting longest is closed, so the
// process's descriptors stay well under 1024 however many clients connect.
constexpr int kMaxLobby = 256;
constexpr int kBodyDeadlineSeconds = 20; // for a body read by a connection thread (ReadBody)
constexpr int kMaxBodyReaders = 4;       // connection threads reading such bodies at once

class ConnectionThreads : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(int threads);
  ~ConnectionThreads() override;

  // From the server's listening thread, right after it accepted a connection.
  void enqueue(std::function<void()> connection) override;
  // Once the server is bound to `port`: from then on connections wait in the lobby (Linux).
  void Listening(int port);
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

// Answers a request that may not reach the routes (then Handled): more than one Host or Origin
// header (400); a Host other than 127.0.0.1:PORT or localhost:PORT, or a foreign Origin on a PUT or
// POST (403, see StudioRequestAllowed); under /api/, a Sec-Fetch-Site of "cross-site" or
// "same-site" (403: another site's page may neither read the studio's data nor start its work);
// a method other than GET, HEAD, OPTIONS, PUT and POST (405); a GET, HEAD or OPTIONS with a body
// longer than `maxBody` or of unknown length (413: no route of theirs reads a body, and what is
// not read is never taken for a next request, as each connection carries one). A GET or HEAD
// answer carries Cross-Origin-Resource-Policy: same-origin, so no other site's page can show it.
httplib::Server::HandlerResponse ScreenRequest(const httplib::Request& req, httplib::Response& res, int port,
                                               size_t maxBody);

// The body of a request with a body, at most `limit` bytes, however it is sent. 0 when read whole,
// else the status to answer: 413 when longer (reading stops there; the connection is closed after
// the answer), 408 when not whole within kBodyDeadlineSeconds, 503 when kMaxBodyReaders other
// connections are reading a body that did not arrive with its request, 400 when the body could
// not be read.
int ReadBody(const httplib::Request& req, const httplib::ContentReader& reader, size_t limit, std::string* body);

}  // namespace fxhost
