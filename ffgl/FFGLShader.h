// A shader program of our FFGL layer, shared with the other owners of the same texts in the
// GL context (ffgl/ProgramShare.h), with a uniform-location cache. The lifetime verbs are those of
// every GL owner (ffgl/GLOwner.h).
#pragma once

#include <GL/glew.h>

#include <memory>
#include <string>
#include <vector>

#include "ffgl/GLOwner.h"

namespace ffglex {

struct SharedProgram;

// The version line in front of every program text of ours.
inline constexpr const char kGlslVersion[] = "#version 410 core\n";

// The vertex shader of the full-screen passes, without its version line: attribute 0 is the
// quad's position, attribute 1 its 0..1 texture coordinate, passed on as `uv`.
inline constexpr const char kFullscreenVS[] = R"GLSL(
layout(location = 0) in vec4 vPosition;
layout(location = 1) in vec2 vUV;
out vec2 uv;
void main() {
    gl_Position = vPosition;
    uv = vUV;
}
)GLSL";

// The vertex shader of programs built from an effect's text: i_uv = vUV * maxUV.
extern const char* const kEffectVertexShader;

// Every text handed to the GL compiler, with the program's name and the stage
// (GL_VERTEX_SHADER or GL_FRAGMENT_SHADER), is reported to the observer when one is set, so a
// check can run each of them through an offline compiler. Null (the default) reports nothing.
// A program found in the context's share (ffgl/ProgramShare.h) is not compiled, so not reported.
using ShaderTextObserver = void (*)(const char* programName, GLenum stage, const std::string& text);
void SetShaderTextObserver(ShaderTextObserver observer);

// glGetUniformLocation, counted in Stats().uniformLookups. Call at GL initialisation only; frames
// use the locations found then.
GLint LookUpUniform(GLuint program, const char* name);

// Asks a driver that offers GL_KHR_parallel_shader_compile (or the ARB form) to use as many
// compiler threads as it likes. Nothing otherwise.
void AllowParallelShaderCompile();

namespace glkind {
// What an FFGLShader holds: its share of the context's program, and what it learnt of it.
struct Program {
  struct CachedLocation {
    std::string name;
    GLint location;
  };
  struct Value {
    // From Start on: this owner's share of the context's program (being linked until Finish).
    std::shared_ptr<SharedProgram> share;
    GLuint program = 0;
    bool compiledHere = false;
    const char* name = nullptr;
    std::vector<CachedLocation> cache;
  };
  static bool Holds(const Value& value) { return value.share != nullptr; }
  static void Release(Value& value);
  static void Abandon(Value& value);
};
}  // namespace glkind

class FFGLShader : public GLOwner<glkind::Program> {
 public:
  // Compiles and links the program called `name` (the pass it draws, for the host's log), after
  // releasing what the object held. A program of the same name and texts that another owner in
  // the current GL context holds is shared instead of compiled (ffgl/ProgramShare.h). On failure
  // logs "Vertex Shader error in <name>: ", "Fragment Shader error in <name>: " or
  // "Shader link error in <name>: " followed by the compiler's log to the host, and leaves the
  // object empty. Create is Start then Finish.
  bool Create(const char* name, const std::string& vertexText, const std::string& fragmentText);
  // A full-screen pass: kFullscreenVS and `fragmentText`, each behind kGlslVersion.
  bool CreateFullscreen(const char* name, const char* fragmentText);
  // The two halves of Create. Start hands both texts to the compiler and links without asking
  // for any result, so a driver that compiles in the background (GL_KHR_parallel_shader_compile)
  // works on every started program at once; Finish waits for the link, reports a failure as
  // Create does and leaves the program ready or the object empty. Start every program of a
  // group before finishing any. Finish on an object that was not started is false.
  void Start(const char* name, const std::string& vertexText, const std::string& fragmentText);
  void StartFullscreen(const char* name, const char* fragmentText);
  bool Finish();
  // Ready once linked (a started program is held but not ready until Finish).
  bool IsReady() const { return Held().program != 0; }
  GLuint GetGLID() const { return Held().program; }
  // Whether the last Start compiled the program (false: another owner in the context had made it).
  bool CompiledHere() const { return Held().compiledHere; }
  // The name the program was started with (null before the first Start).
  const char* Name() const { return Held().name; }

  // Location of a uniform, looked up in GL once per program and then served from the cache.
  // The cache lookup compares C strings and allocates nothing once the name is cached.
  GLint FindUniform(const char* name);

  void Set(const char* name, float v);
  void Set(const char* name, float x, float y);
  void Set(const char* name, float x, float y, float z, float w);
  void Set(const char* name, int v);
};

}  // namespace ffglex
