/*
 * Stats() returns one process-wide GLStats, built on its first call.
 */
#include "ffgl/GLStats.h"

namespace ffglex {

GLStats& Stats() {
  static GLStats stats;
  return stats;
}

}  // namespace ffglex
