// Counts of GL work that must not happen on a warm frame: object creation, program compiles
// and uniform-location lookups; and of the state queries a frame makes (GLQueries.h). Always
// counted (a few atomic increments: instances of different contexts may run on different
// threads); read by the benchmark and the tests to prove warm frames create nothing and ask
// little. A copy of Stats() is a snapshot.
#pragma once

#include <atomic>
#include <cstdint>
#include <ostream>

namespace ffglex {

// A process-wide counter: atomic, copied as its value.
class StatCounter {
 public:
  StatCounter() = default;
  StatCounter(const StatCounter& other) : value(other.value.load(std::memory_order_relaxed)) {}
  StatCounter& operator=(const StatCounter& other) {
    value.store(other.value.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
  }
  StatCounter& operator++() {
    value.fetch_add(1, std::memory_order_relaxed);
    return *this;
  }
  StatCounter& operator+=(uint64_t n) {
    value.fetch_add(n, std::memory_order_relaxed);
    return *this;
  }
  operator uint64_t() const { return value.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> value{0};
};

inline std::ostream& operator<<(std::ostream& os, const StatCounter& c) { return os << uint64_t(c); }

struct GLStats {
  StatCounter objectsCreated;   // textures, framebuffers, buffers, vertex arrays, queries
  StatCounter programsCompiled;
  StatCounter uniformLookups;   // glGetUniformLocation calls
  StatCounter objectsReleased;
  StatCounter feedbackLoops;    // draws that sampled a texture attached to their framebuffer
  StatCounter stateQueries;     // glGet* and glIsEnabled calls, through GLQueries.h
};

GLStats& Stats();

}  // namespace ffglex
