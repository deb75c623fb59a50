#include "host/commands/StudioServer.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#ifdef __linux__
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace fxhost {

// ---- connection threads ---------------------------------------------------------------------

// Kept alive by every thread, so a thread left behind at shutdown never uses freed memory.
struct ConnectionThreads::Shared {
  std::mutex mutex;
  std::condition_variable wake, ended;
  std::deque<std::function<void()>> connections;
  bool stopping = false;
  int alive = 0;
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

ConnectionThreads::~ConnectionThreads() = default;

void ConnectionThreads::enqueue(std::function<void()> connection) {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (shared_->stopping) return;
    shared_->connections.push_back(std::move(connection));
  }
  shared_->wake.notify_one();
}

void ConnectionThreads::shutdown() {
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
int PortOf(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

// The descriptor of this process's TCP socket from local port `local` to remote port `remote`.
int FindSocket(int local, int remote) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int found = -1;
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd == ::dirfd(dir)) continue;
    sockaddr_storage peer{}, self{};
    socklen_t peerLen = sizeof peer, selfLen = sizeof self;
    if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) continue;
    if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&self), &selfLen) != 0) continue;
    if (PortOf(peer) == remote && PortOf(self) == local) {
      found = static_cast<int>(fd);
      break;
    }
  }
  ::closedir(dir);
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
  bool tooLong = false;
  const bool read = reader([&](const char* data, size_t size) {
    if (body->size() + size > limit) {
      tooLong = true;
      return false;
    }
    body->append(data, size);
    return true;
  });
  if (tooLong) return 413;
  return read ? 0 : 400;
}

}  // namespace fxhost
