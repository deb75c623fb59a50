// Counts of GL work that must not happen on a warm frame: object creation, program compiles
// and uniform-location lookups. Always counted (a few integer increments); read by the
// benchmark and the tests to prove warm frames create nothing.
#pragma once

#include <cstdint>

namespace ffglex {

struct GLStats {
  uint64_t objectsCreated = 0;   // textures, framebuffers, buffers, vertex arrays, queries
  uint64_t programsCompiled = 0;
  uint64_t uniformLookups = 0;   // glGetUniformLocation calls
  uint64_t objectsReleased = 0;
  uint64_t feedbackLoops = 0;    // draws that sampled a texture attached to their framebuffer
};

GLStats& Stats();

}  // namespace ffglex
