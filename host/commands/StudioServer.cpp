#include "host/commands/StudioServer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "host/commands/Studio.h"

#ifdef __linux__
#include <cerrno>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fxhost {

using Clock = std::chrono::steady_clock;

namespace {

#ifdef __linux__
int PortOf(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

// Every descriptor of this process, with `visit` called for each until it returns true.
template <typename Visit>
void ForEachDescriptor(Visit visit) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return;
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd == ::dirfd(dir)) continue;
    if (visit(static_cast<int>(fd))) break;
  }
  ::closedir(dir);
}

// The sockets of this process connected to local port `local` that are not among `known` (by
// inode, which no other open socket shares): the one the listening thread has just accepted, as it
// hands each connection over before accepting the next.
std::vector<std::pair<int, ino_t>> UnknownConnections(int local, const std::set<ino_t>& known) {
  std::vector<std::pair<int, ino_t>> found;
  ForEachDescriptor([&](int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode) || known.count(st.st_ino) != 0) return false;
    sockaddr_storage self{}, peer{};
    socklen_t selfLen = sizeof self, peerLen = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &selfLen) != 0 || PortOf(self) != local) return false;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) return false;  // the listener
    found.emplace_back(fd, st.st_ino);
    return false;
  });
  return found;
}

// Where the head of the request in `data` ends (past its empty line), or npos while it has not.
size_t HeadEnd(const std::string& data) {
  const size_t crlf = data.find("\r\n\r\n");
  const size_t lf = data.find("\n\n");
  if (crlf == std::string::npos && lf == std::string::npos) return std::string::npos;
  if (lf == std::string::npos || (crlf != std::string::npos && crlf + 2 <= lf)) return crlf + 4;
  return lf + 2;
}

// The value of header `name` (lower case, with its colon) in a request head, or "" when absent.
std::string HeadValue(const std::string& head, const std::string& name) {
  size_t line = head.find('\n');
  while (line != std::string::npos && line + 1 < head.size()) {
    const size_t start = line + 1;
    line = head.find('\n', start);
    if (head.size() - start < name.size()) break;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) {
      char c = head[start + i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == name[i];
    }
    if (!same) continue;
    std::string value = head.substr(start + name.size(), (line == std::string::npos ? head.size() : line) - start - name.size());
    const size_t b = value.find_first_not_of(" \t"), e = value.find_last_not_of(" \t\r");
    return b == std::string::npos ? " " : value.substr(b, e - b + 1);  // present, even when empty
  }
  return "";
}

// What is to be done with a connection whose client has sent `data` so far.
enum class Arrival { kWait, kWhole, kTooLarge };

Arrival Judge(const std::string& data) {
  const size_t end = HeadEnd(data);
  if (end == std::string::npos) return data.size() >= kMaxHead ? Arrival::kTooLarge : Arrival::kWait;
  if (end > kMaxHead) return Arrival::kTooLarge;
  const std::string head = data.substr(0, end);
  // A body that does not arrive with its head (chunked, large, or sent once the server says
  // "100 Continue") is read by the connection thread, within ReadBody's deadline.
  if (!HeadValue(head, "transfer-encoding:").empty() || !HeadValue(head, "expect:").empty()) return Arrival::kWhole;
  const std::string length = HeadValue(head, "content-length:");
  if (length.empty() || length.size() > 9 || length.find_first_not_of("0123456789") != std::string::npos)
    return Arrival::kWhole;
  const size_t bytes = std::strtoul(length.c_str(), nullptr, 10);
  return bytes > kLobbyBody || data.size() >= end + bytes ? Arrival::kWhole : Arrival::kWait;
}

// Answers a connection the lobby gives up on and closes it. What the client sent is read first,
// so that closing does not reset the connection before the answer is read.
void Turn(int fd, const char* answer) {
  if (answer != nullptr) ::send(fd, answer, std::char_traits<char>::length(answer), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
  char sink[4096];
  for (int i = 0; i < 64 && ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
  }
  ::close(fd);
}

// Connections waiting for their request to arrive whole, watched by one thread (edge-triggered:
// each arrival wakes it once; what has arrived is looked at, not read, and left for httplib).
class Lobby {
 public:
  using Pass = std::function<bool(std::function<void()>)>;  // to a connection thread; false: stopping
  using Forget = std::function<void(ino_t)>;

  Lobby(Pass pass, Forget forget) : pass_(std::move(pass)), forget_(std::move(forget)) {}
  ~Lobby() { Stop(); }

  bool Start() {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_ < 0 || wake_ < 0) return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev) != 0) return false;
    try {
      thread_ = std::thread([this] { Loop(); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  // False when the lobby cannot take it (then the caller hands it on as it is).
  bool Add(int fd, ino_t inode, std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || !thread_.joinable()) return false;
    if (waiting_.size() >= static_cast<size_t>(kMaxLobby)) {
      auto oldest = waiting_.begin();
      for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (it->second.since < oldest->second.since) oldest = it;
      }
      DropLocked(oldest, nullptr);
    }
    Waiting w{inode, std::move(task), Clock::now(), false};
    waiting_.emplace(fd, std::move(w));
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    ev.data.fd = fd;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
      waiting_.erase(fd);
      return false;
    }
    return true;  // what has arrived already is reported at once
  }

  // Closes every waiting connection and ends the thread.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
    }
    if (wake_ >= 0) {
      const uint64_t one = 1;
      (void)!::write(wake_, &one, sizeof one);
    }
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    while (!waiting_.empty()) DropLocked(waiting_.begin(), nullptr);
    if (epoll_ >= 0) ::close(epoll_);
    if (wake_ >= 0) ::close(wake_);
    epoll_ = wake_ = -1;
  }

 private:
  struct Waiting {
    ino_t inode;
    std::function<void()> task;
    Clock::time_point since;
    bool started;  // some of the request has arrived
  };
  using Entry = std::map<int, Waiting>::iterator;

  void DropLocked(Entry it, const char* answer) {
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->first, nullptr);
    Turn(it->first, answer);
    forget_(it->second.inode);
    waiting_.erase(it);
  }

  void Loop() {
    std::string seen(kMaxHead + kLobbyBody, '\0');
    epoll_event events[64];
    for (;;) {
      const int n = ::epoll_wait(epoll_, events, 64, 250);
      std::vector<std::pair<int, std::function<void()>>> ready;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        for (int i = 0; i < n; ++i) {
          auto it = waiting_.find(events[i].data.fd);
          if (it == waiting_.end()) continue;
          const ssize_t got = ::recv(it->first, &seen[0], seen.size(), MSG_PEEK | MSG_DONTWAIT);
          if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
          if (got <= 0) {  // closed before a request, or broken
            DropLocked(it, nullptr);
            continue;
          }
          it->second.started = true;
          const Arrival a = Judge(seen.substr(0, static_cast<size_t>(got)));
          if (a == Arrival::kTooLarge) {
            DropLocked(it, "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
          } else if (a == Arrival::kWhole) {
            ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->first, nullptr);
            ready.emplace_back(it->first, std::move(it->second.task));
            waiting_.erase(it);
          }
        }
        // Too slow: answered and closed (a connection that never sent a byte, such as a browser's
        // spare one, is closed without a word).
        const Clock::time_point late = Clock::now() - std::chrono::seconds(kHeadDeadlineSeconds);
        for (auto it = waiting_.begin(); it != waiting_.end();) {
          auto next = std::next(it);
          if (it->second.since < late)
            DropLocked(it, it->second.started
                               ? "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"
                               : nullptr);
          it = next;
        }
      }
      for (auto& [fd, task] : ready) {
        if (!pass_(std::move(task))) ::close(fd);  // stopping: never to be served
      }
    }
  }

  Pass pass_;
  Forget forget_;
  int epoll_ = -1, wake_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::map<int, Waiting> waiting_;
  bool stopping_ = false;
};
#endif

}  // namespace

// ---- connection threads ---------------------------------------------------------------------

// Kept alive by every thread, so a thread left behind at shutdown never uses freed memory.
struct ConnectionThreads::Shared {
  std::mutex mutex;
  std::condition_variable wake, ended;
  std::deque<std::function<void()>> connections;
  bool stopping = false;
  int alive = 0;
#ifdef __linux__
  std::atomic<int> port{0};
  std::mutex knownMutex;
  std::set<ino_t> known;  // the sockets of connections handed over, open until their task ends
  std::unique_ptr<Lobby> lobby;
#endif

  bool Pass(std::function<void()> connection) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (stopping) return false;
      connections.push_back(std::move(connection));
    }
    wake.notify_one();
    return true;
  }
};

ConnectionThreads::ConnectionThreads(int threads) : shared_(std::make_shared<Shared>()) {
  shared_->alive = threads;
  for (int i = 0; i < threads; ++i) {
    std::thread([s = shared_] {
      std::unique_lock<std::mutex> lock(s->mutex);
      for (;;) {
        s->wake.wait(lock, [&] { return s->stopping || !s->connections.empty(); });
        if (s->stopping) break;
        std::function<void()> connection = std::move(s->connections.front());
        s->connections.pop_front();
        lock.unlock();
        connection();
        connection = nullptr;
        lock.lock();
      }
      --s->alive;
      s->ended.notify_all();
    }).detach();
  }
}

ConnectionThreads::~ConnectionThreads() {
#ifdef __linux__
  // Ended here, never from its own thread (which may hold the last reference to the rest).
  if (shared_->lobby) shared_->lobby->Stop();
#endif
}

void ConnectionThreads::Listening(int port) {
#ifdef __linux__
  Shared* s = shared_.get();
  std::weak_ptr<Shared> weak = shared_;
  s->lobby = std::make_unique<Lobby>(
      [weak](std::function<void()> task) {
        auto shared = weak.lock();
        return shared && shared->Pass(std::move(task));
      },
      [weak](ino_t inode) {
        if (auto shared = weak.lock()) {
          std::lock_guard<std::mutex> lock(shared->knownMutex);
          shared->known.erase(inode);
        }
      });
  if (s->lobby->Start()) {
    s->port = port;
  } else {
    s->lobby.reset();
  }
#else
  (void)port;
#endif
}

void ConnectionThreads::enqueue(std::function<void()> connection) {
#ifdef __linux__
  Shared* s = shared_.get();
  if (s->port > 0) {
    std::vector<std::pair<int, ino_t>> found;
    {
      std::lock_guard<std::mutex> lock(s->knownMutex);
      found = UnknownConnections(s->port, s->known);
      for (const auto& f : found) s->known.insert(f.second);
    }
    if (found.size() == 1) {
      const ino_t inode = found.front().second;
      std::weak_ptr<Shared> weak = shared_;
      std::function<void()> task = [connection = std::move(connection), weak, inode] {
        connection();  // httplib closes the socket
        if (auto shared = weak.lock()) {
          std::lock_guard<std::mutex> lock(shared->knownMutex);
          shared->known.erase(inode);
        }
      };
      if (s->lobby->Add(found.front().first, inode, task)) return;
      connection = std::move(task);
    }
    // Not told apart from others (never expected): served as it comes.
  }
#endif
  shared_->Pass(std::move(connection));
}

void ConnectionThreads::shutdown() {
#ifdef __linux__
  if (shared_->lobby) shared_->lobby->Stop();
#endif
  std::unique_lock<std::mutex> lock(shared_->mutex);
  shared_->stopping = true;
  shared_->connections.clear();
  shared_->wake.notify_all();
  // Long enough for an answer being written to reach its client; a slow or idle client is not
  // waited for.
  shared_->ended.wait_for(lock, std::chrono::milliseconds(300), [&] { return shared_->alive == 0; });
}

std::function<bool()> ConnectionThreads::EndedCheck() const {
  return [s = shared_] {
    std::lock_guard<std::mutex> lock(s->mutex);
    return s->alive == 0;
  };
}

// ---- whether the client has gone -----------------------------------------------------------

namespace {

#ifdef __linux__
// The descriptor of this process's TCP socket from local port `local` to remote port `remote`.
int FindSocket(int local, int remote) {
  int found = -1;
  ForEachDescriptor([&](int fd) {
    sockaddr_storage peer{}, self{};
    socklen_t peerLen = sizeof peer, selfLen = sizeof self;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) return false;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &selfLen) != 0) return false;
    if (PortOf(peer) != remote || PortOf(self) != local) return false;
    found = fd;
    return true;
  });
  return found;
}
#endif

}  // namespace

ConnectionWatch::ConnectionWatch(const httplib::Request& req) {
#ifdef __linux__
  // The socket stays open while its request is being answered: the descriptor cannot be reused.
  if (req.local_port > 0 && req.remote_port > 0) socket_ = FindSocket(req.local_port, req.remote_port);
#else
  (void)req;
#endif
}

bool ConnectionWatch::Closed() const {
#ifdef __linux__
  if (socket_ < 0) return false;
  pollfd p{socket_, POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLHUP | POLLERR | POLLRDHUP)) return true;
  // Readable: the end of the stream, or the client's next request (kept for httplib).
  char c = 0;
  const ssize_t n = ::recv(socket_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
#else
  return false;
#endif
}

// ---- bodies --------------------------------------------------------------------------------

int ReadBody(const httplib::Request& req, const httplib::ContentReader& reader, size_t limit, std::string* body) {
  // Announced as too long: refused before a byte of it is read.
  const std::string length = req.get_header_value("Content-Length");
  if (!length.empty() && (length.size() > 18 || std::strtoull(length.c_str(), nullptr, 10) > limit)) return 413;
  // A small body with a length arrived with its head (the lobby waited for it). Others are read as
  // they come, by a few connection threads at once, so slow senders cannot take them all.
  static std::atomic<int> readers{0};
  struct Slot {
    bool held = false;
    ~Slot() {
      if (held) --readers;
    }
  } slot;
  if (length.empty() || std::strtoull(length.c_str(), nullptr, 10) > kLobbyBody || req.has_header("Expect")) {
    if (++readers > kMaxBodyReaders) {
      --readers;
      return 503;
    }
    slot.held = true;
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(kBodyDeadlineSeconds);
  bool tooLong = false, late = false;
  const bool read = reader([&](const char* data, size_t size) {
    if (body->size() + size > limit) {
      tooLong = true;
      return false;
    }
    if (Clock::now() > deadline) {
      late = true;
      return false;
    }
    body->append(data, size);
    return true;
  });
  if (tooLong) return 413;
  if (late) return 408;
  return read ? 0 : 400;
}

// ---- what may reach the routes --------------------------------------------------------------

httplib::Server::HandlerResponse ScreenRequest(const httplib::Request& req, httplib::Response& res, int port,
                                               size_t maxBody) {
  const std::string& m = req.method;
  const bool reads = m == "GET" || m == "HEAD" || m == "OPTIONS";
  // Not to be shown in another site's page, whatever else is said below.
  if (m == "GET" || m == "HEAD") res.set_header("Cross-Origin-Resource-Policy", "same-origin");
  int status = 0;
  std::string why;
  if (req.get_header_value_count("Host") != 1) {
    status = 400;
    why = "a request must have exactly one Host header";
  } else if (req.get_header_value_count("Origin") > 1) {
    status = 400;
    why = "a request must have at most one Origin header";
  } else if (!StudioRequestAllowed(port, req.get_header_value("Host"), req.get_header_value("Origin"), !reads, &why)) {
    status = 403;
  } else if (req.path.rfind("/api/", 0) == 0 &&
             (req.get_header_value_count("Sec-Fetch-Site") > 1 || req.get_header_value("Sec-Fetch-Site") == "cross-site" ||
              req.get_header_value("Sec-Fetch-Site") == "same-site")) {
    status = 403;
    why = "forbidden: a request from another site's page";
  } else if (!reads && m != "PUT" && m != "POST") {
    // Only PUT and POST routes read a body, and they read it capped (ReadBody).
    status = 405;
    why = "method not allowed";
  } else if (reads && req.has_header("Transfer-Encoding")) {
    status = 413;
    why = "a " + m + " request takes no body";
  } else if (reads && req.has_header("Content-Length")) {
    const std::string length = req.get_header_value("Content-Length");
    if (length.size() > 18 || length.find_first_not_of("0123456789") != std::string::npos ||
        std::strtoull(length.c_str(), nullptr, 10) > maxBody) {
      status = 413;
      why = "a " + m + " request takes no body";
    }
  }
  if (status == 0) return httplib::Server::HandlerResponse::Unhandled;
  res.status = status;
  res.set_header("Connection", "close");
  res.set_header("Cache-Control", "no-store");
  res.set_content(nlohmann::json{{"error", why}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                  "application/json");
  return httplib::Server::HandlerResponse::Handled;
}

}  // namespace fxhost
