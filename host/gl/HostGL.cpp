/*
 * Fills the process-wide entry-point table once. Each listed symbol is resolved through
 * GLContext::GetProc into a local table, which is copied out only when every symbol resolved, so
 * GL() never returns a half-filled table.
 */
#include "host/gl/HostGL.h"

#include "host/gl/GLContext.h"

namespace fxhost {
namespace {

HostGL g_gl;
bool g_loaded = false;

}  // namespace

bool LoadHostGL(std::string* err) {
  if (g_loaded) return true;
  HostGL table;
#define FXHOST_GL_LOAD(type, member, symbol)                               \
  table.member = reinterpret_cast<type>(GLContext::GetProc(#symbol));     \
  if (table.member == nullptr) {                                           \
    if (err) *err = "OpenGL entry point " #symbol " is not available";     \
    return false;                                                          \
  }
  FXHOST_GL_FUNCTIONS(FXHOST_GL_LOAD)
#undef FXHOST_GL_LOAD
  g_gl = table;
  g_loaded = true;
  return true;
}

const HostGL& GL() { return g_gl; }

}  // namespace fxhost
