#include "ffgl/ProgramShare.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

#include "ffgl/CurrentContext.h"
#include "ffgl/FFGLUtilities.h"
#include "ffgl/GLStats.h"
#include "ffgl/Log.h"

namespace ffglex {

// One program of one context. The key (context, name, texts) never changes after Acquire; the GL
// names and the state are touched only on a thread with the context current, and `holders` only
// under the registry's lock.
struct SharedProgram {
  enum class State { kPending, kReady, kFailed };

  void* context = nullptr;
  std::string name;
  std::string vertexText, fragmentText;
  size_t hash = 0;

  State state = State::kPending;
  GLuint program = 0;
  // What GL says of the linked program, looked at again before it is shared (see Acquire).
  GLint activeUniforms = -1, activeAttributes = -1;
  GLuint pending = 0, pendingVS = 0, pendingFS = 0;

  int holders = 0;
  std::atomic<bool> drawn{false};
};

namespace {

std::atomic<ShaderTextObserver> shaderTextObserver{nullptr};
thread_local uint64_t compiledOnThisThread = 0;

// The registry: entries that may still be shared (a failed entry leaves it at once, so that a new
// holder compiles again and sees the failure itself).
struct Registry {
  std::mutex lock;
  std::vector<std::shared_ptr<SharedProgram>> entries;
};

// Destroyed with the library (a host may unload it): its entries make no GL call then.
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// The program's counts as GL reports them in the current context.
void CountsOf(GLuint program, GLint* uniforms, GLint* attributes) {
  *uniforms = *attributes = -1;
  glGetProgramiv(program, GL_ACTIVE_UNIFORMS, uniforms);
  glGetProgramiv(program, GL_ACTIVE_ATTRIBUTES, attributes);
}

// Whether the entry's program is still the one it linked. A context made where a destroyed one
// was has the same handle, and may hold a program of its own under the old name.
bool StillOurs(const SharedProgram& e) {
  if (!glIsProgram(e.program)) return false;
  GLint uniforms = -1, attributes = -1, attached = -1;
  CountsOf(e.program, &uniforms, &attributes);
  glGetProgramiv(e.program, GL_ATTACHED_SHADERS, &attached);
  return uniforms == e.activeUniforms && attributes == e.activeAttributes && attached == 0;
}

size_t HashOf(const char* name, const std::string& vs, const std::string& fs) {
  const std::hash<std::string> h;
  size_t seed = h(name);
  seed ^= h(vs) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
  seed ^= h(fs) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
  return seed;
}

// The host's log line for a failed stage: "<stage> error in <name>: <compiler log>".
void LogFailure(const char* stage, const char* name, const std::string& info) {
  std::string message = stage;
  message += " error in ";
  message += name;
  message += ": ";
  message += info.c_str();
  ffgl::Log(message.c_str());
}

GLuint StartStage(GLenum stage, const char* name, const std::string& text) {
  if (ShaderTextObserver observer = shaderTextObserver.load()) observer(name, stage, text);
  GLuint shader = glCreateShader(stage);
  if (!shader) return 0;
  const char* src = text.c_str();
  glShaderSource(shader, 1, &src, nullptr);
  glCompileShader(shader);
  return shader;
}

// False, with the compiler's log sent to the host, when the stage did not compile.
bool StageCompiled(GLuint shader, GLenum stage, const char* name) {
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok == GL_TRUE) return true;
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  std::string info(size_t(length > 0 ? length : 1), '\0');
  glGetShaderInfoLog(shader, GLsizei(info.size()), nullptr, &info[0]);
  LogFailure(stage == GL_VERTEX_SHADER ? "Vertex Shader" : "Fragment Shader", name, info);
  return false;
}

void Unlist(Registry& r, const SharedProgram* entry) {
  r.entries.erase(std::remove_if(r.entries.begin(), r.entries.end(),
                                 [entry](const std::shared_ptr<SharedProgram>& e) { return e.get() == entry; }),
                  r.entries.end());
}

// Empties the holder; true when it was the last one (the entry is then out of the registry and the
// caller deletes or forgets its GL names).
bool Drop(std::shared_ptr<SharedProgram>& holder) {
  std::shared_ptr<SharedProgram> entry = std::move(holder);
  holder.reset();
  if (!entry) return false;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  if (--entry->holders > 0) return false;
  Unlist(r, entry.get());
  holder = std::move(entry);  // handed back to the caller for the GL part
  return true;
}

}  // namespace

void SetShaderTextObserver(ShaderTextObserver observer) { shaderTextObserver.store(observer); }

namespace ProgramShare {

std::shared_ptr<SharedProgram> Acquire(const char* name, const std::string& vertexText,
                                       const std::string& fragmentText, bool* compiled) {
  void* context = CurrentGLContext();
  const size_t hash = HashOf(name, vertexText, fragmentText);
  Registry& r = TheRegistry();
  {
    std::lock_guard<std::mutex> guard(r.lock);
    for (const std::shared_ptr<SharedProgram>& e : r.entries) {
      if (e->context != context || e->hash != hash || e->state == SharedProgram::State::kFailed) continue;
      if (e->name != name || e->vertexText != vertexText || e->fragmentText != fragmentText) continue;
      // A context made where an old one was (same handle) must not find the old one's programs.
      if (e->state == SharedProgram::State::kReady && !StillOurs(*e)) continue;
      ++e->holders;
      *compiled = false;
      return e;
    }
  }
  auto entry = std::make_shared<SharedProgram>();
  entry->context = context;
  entry->name = name;
  entry->vertexText = vertexText;
  entry->fragmentText = fragmentText;
  entry->hash = hash;
  entry->holders = 1;
  {
    std::lock_guard<std::mutex> guard(r.lock);
    r.entries.push_back(entry);
  }
  *compiled = true;
  return entry;
}

void StartCompile(SharedProgram& entry, const std::string& vertexText, const std::string& fragmentText) {
  ++Stats().programsCompiled;
  ++compiledOnThisThread;
  const char* name = entry.name.c_str();
  entry.pendingVS = StartStage(GL_VERTEX_SHADER, name, vertexText);
  entry.pendingFS = StartStage(GL_FRAGMENT_SHADER, name, fragmentText);
  entry.pending = glCreateProgram();
  if (!entry.pending || !entry.pendingVS || !entry.pendingFS) return;  // FinishCompile reports the failure
  glAttachShader(entry.pending, entry.pendingVS);
  glAttachShader(entry.pending, entry.pendingFS);
  glLinkProgram(entry.pending);
}

GLuint FinishCompile(SharedProgram& entry) {
  if (entry.state == SharedProgram::State::kReady) return entry.program;
  if (entry.state == SharedProgram::State::kFailed) return 0;
  const char* name = entry.name.c_str();
  const GLuint prog = std::exchange(entry.pending, 0);
  const GLuint vs = std::exchange(entry.pendingVS, 0), fs = std::exchange(entry.pendingFS, 0);
  bool ok = prog && vs && fs && StageCompiled(vs, GL_VERTEX_SHADER, name) && StageCompiled(fs, GL_FRAGMENT_SHADER, name);
  if (ok) {
    glDetachShader(prog, vs);
    glDetachShader(prog, fs);
    GLint linked = GL_FALSE;
    glGetProgramiv(prog, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
      GLint length = 0;
      glGetProgramiv(prog, GL_INFO_LOG_LENGTH, &length);
      std::string info(size_t(length > 0 ? length : 1), '\0');
      glGetProgramInfoLog(prog, GLsizei(info.size()), nullptr, &info[0]);
      LogFailure("Shader link", name, info);
      ok = false;
    }
  }
  if (vs) glDeleteShader(vs);
  if (fs) glDeleteShader(fs);
  if (!ok) {
    if (prog) glDeleteProgram(prog);
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    entry.state = SharedProgram::State::kFailed;
    Unlist(r, &entry);
    return 0;
  }
  entry.program = prog;
  CountsOf(prog, &entry.activeUniforms, &entry.activeAttributes);
  entry.state = SharedProgram::State::kReady;
  ++Stats().objectsCreated;
  return prog;
}

void Release(std::shared_ptr<SharedProgram>& holder) {
  if (!Drop(holder)) return;
  SharedProgram& e = *holder;
  if (e.program) {
    glDeleteProgram(e.program);
    ++Stats().objectsReleased;
  }
  if (e.pending) glDeleteProgram(e.pending);
  if (e.pendingVS) glDeleteShader(e.pendingVS);
  if (e.pendingFS) glDeleteShader(e.pendingFS);
  e.program = e.pending = e.pendingVS = e.pendingFS = 0;
  holder.reset();
}

void Abandon(std::shared_ptr<SharedProgram>& holder) {
  if (!Drop(holder)) return;
  SharedProgram& e = *holder;
  e.program = e.pending = e.pendingVS = e.pendingFS = 0;
  holder.reset();
}

uint64_t CompiledOnThisThread() { return compiledOnThisThread; }

std::vector<Record> ProgramsOfCurrentContext() {
  void* context = CurrentGLContext();
  std::vector<Record> out;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  for (const std::shared_ptr<SharedProgram>& e : r.entries)
    if (e->context == context && e->state == SharedProgram::State::kReady)
      out.push_back(Record{e->name, e->program, e->holders, e->drawn.load()});
  return out;
}

size_t EntryCount() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.entries.size();
}

#ifdef QFX_DEBUG_STATS
void NoteDrawn(GLuint program) {
  if (program == 0) return;
  void* context = CurrentGLContext();
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  for (const std::shared_ptr<SharedProgram>& e : r.entries)
    if (e->context == context && e->program == program) e->drawn.store(true);
}
#else
void NoteDrawn(GLuint) {}
#endif

void ClearDrawnMarks() {
  void* context = CurrentGLContext();
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  for (const std::shared_ptr<SharedProgram>& e : r.entries)
    if (e->context == context) e->drawn.store(false);
}

}  // namespace ProgramShare
}  // namespace ffglex
