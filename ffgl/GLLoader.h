// GL entry points for the plug-in. The plug-in loads them itself, once per process, when the
// first instance gets its GL context: a host is not required to have done it.
#pragma once

#include <GL/glew.h>

namespace ffglex {

// Loads every core entry point through GLEW. Safe to call repeatedly; the work happens once
// (a failed attempt is retried on the next call). Needs a current GL context.
bool LoadGLEntryPoints();

}  // namespace ffglex
