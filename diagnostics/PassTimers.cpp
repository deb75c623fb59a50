#include "diagnostics/PassTimers.h"

#include <GL/glew.h>

#include <cstdlib>

#include "ffgl/CurrentContext.h"
#include "ffgl/Environment.h"
#include "ffgl/GLStats.h"
#include "ffgl/Log.h"

namespace qfx {

namespace {

// Read while the library is loaded, before any instance exists, and never again: a host that
// changes the variable later sees no difference until the process restarts.
const bool g_passTimesAtLoad = ffglex::EnvironmentHas("FX_PASS_TIMES");

}  // namespace

PassTimers& PassTimers::Get() {
  static PassTimers timers(g_passTimesAtLoad, stderr);
  return timers;
}

PassTimers::PassTimers(bool enabled_, std::FILE* out_) : enabled(enabled_), out(out_) {}

// The process-wide timers outlive every context: sets never released are forgotten.
PassTimers::~PassTimers() {
  for (QuerySet& s : sets)
    for (ffglex::Query& q : s.queries) q.Abandon();
}

const char* PassTimers::WindowLabel(int k) { return (k >= 0 && k < kWindows) ? kPassWindowLabels[k] : ""; }

PassTimers::QuerySet* PassTimers::SetForCurrentContext(bool create) {
  void* context = ffglex::CurrentGLContext();
  QuerySet* freeSet = nullptr;
  for (QuerySet& s : sets) {
    if (s.created && s.context == context) return &s;
    if (!s.created && !freeSet) freeSet = &s;
  }
  if (!create || !freeSet) return nullptr;
  for (ffglex::Query& q : freeSet->queries) {
    if (!q.Create()) {  // no names to be had: leave the slot free and time nothing this frame
      for (ffglex::Query& made : freeSet->queries) made.Release();
      return nullptr;
    }
  }
  freeSet->created = true;
  freeSet->context = context;
  return freeSet;
}

void PassTimers::BeginWindow(int k) {
  if (!enabled || k < 0 || k >= kWindows) return;
  if (!frameSet) {
    frameSet = SetForCurrentContext(true);
    if (!frameSet) return;
  }
  if (open >= 0) {
    glEndQuery(GL_TIME_ELAPSED);
    open = -1;
  }
  glBeginQuery(GL_TIME_ELAPSED, frameSet->queries[k].Get());
  issued[k] = 1;
  open = k;
}

void PassTimers::EndFrame() {
  ReportDebugStats();
  if (!enabled) return;
  if (open >= 0) {
    glEndQuery(GL_TIME_ELAPSED);
    open = -1;
  }
  for (int k = 0; k < kWindows; ++k) {
    if (!issued[k]) continue;
    issued[k] = 0;
    if (!frameSet) continue;
    GLuint64 ns = 0;
    glGetQueryObjectui64v(frameSet->queries[k].Get(), GL_QUERY_RESULT, &ns);  // waits for the GPU
    accumulated[k] += static_cast<double>(ns) / 1000000.0;
  }
  frameSet = nullptr;
  ++frameCount;
  if (frameCount % kFramesPerLine != 0) return;
  // The line is composed first and written with one call, so that it reaches the stream whole.
  char line[64 + kWindows * 48];
  int used = std::snprintf(line, sizeof line, "passes ms:");
  for (int k = 0; k < kWindows; ++k) {
    const int n = std::snprintf(line + used, sizeof line - size_t(used), " %s %.3f", kPassWindowLabels[k],
                                accumulated[k] / double(kFramesPerLine));
    if (n < 0 || size_t(used + n) >= sizeof line - 1) break;
    used += n;
  }
  line[used++] = '\n';
  std::fwrite(line, 1, size_t(used), out);
  for (double& a : accumulated) a = 0.0;
}

void PassTimers::Release() {
  QuerySet* s = SetForCurrentContext(false);
  if (!s) return;
  if (frameSet == s) {  // teardown inside a frame: drop the frame's windows
    if (open >= 0) glEndQuery(GL_TIME_ELAPSED);
    open = -1;
    for (unsigned char& i : issued) i = 0;
    frameSet = nullptr;
  }
  for (ffglex::Query& q : s->queries) q.Release();
  s->created = false;
  s->context = nullptr;
}

void ReportDebugStats() {
#ifdef QFX_DEBUG_STATS
  const ffglex::GLStats& st = ffglex::Stats();
  char line[160];
  std::snprintf(line, sizeof line, "qfx-stats objects %llu programs %llu uniforms %llu released %llu queries %llu",
                static_cast<unsigned long long>(st.objectsCreated), static_cast<unsigned long long>(st.programsCompiled),
                static_cast<unsigned long long>(st.uniformLookups), static_cast<unsigned long long>(st.objectsReleased),
                static_cast<unsigned long long>(st.stateQueries));
  ffgl::Log(line);
#endif
}

}  // namespace qfx
