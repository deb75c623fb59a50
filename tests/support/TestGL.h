// In-process GL for GPU tests: one EGL surfaceless OpenGL 4.1 core context per process,
// entry points loaded through the plug-in's own loader, and small helpers to render a
// full-screen quad into float targets and read the result back.
#pragma once

#include <GL/glew.h>

#include <string>
#include <vector>

namespace qfxtest {

// Creates (once) and makes current the process-wide test context. Returns false with a message.
bool EnsureGL(std::string* err = nullptr);

// A second, independent context (for tests of per-context state). MakeCurrent switches.
struct ExtraContext {
  void* display = nullptr;
  void* context = nullptr;
};
bool CreateExtraContext(ExtraContext& out, std::string* err = nullptr);
void MakeCurrent(const ExtraContext& ctx);
void MakeMainCurrent();
void DestroyExtraContext(ExtraContext& ctx);

// GL debug output. Every context made here is a debug context with synchronous debug output:
// its messages of type error, deprecated behaviour, undefined behaviour or portability, whatever
// their source and severity (those the code inserts with glDebugMessageInsert among them), fail
// the test during which they arrive, naming the messages. A message that arrives between tests
// fails the next test to end.
//
// A test that provokes such messages on purpose (an invalid texture, a shader that does not
// compile) holds an ExpectDebugMessages while it does: what arrives meanwhile is kept by the scope
// instead, and the scope fails the test if nothing arrived, so that the provocation is known to
// work.
class ExpectDebugMessages {
 public:
  enum class Required { kAtLeastOne, kAny };
  explicit ExpectDebugMessages(Required required = Required::kAtLeastOne);
  ~ExpectDebugMessages();
  ExpectDebugMessages(const ExpectDebugMessages&) = delete;
  ExpectDebugMessages& operator=(const ExpectDebugMessages&) = delete;

  // The messages kept so far, each as "<type> from <source> (id <n>): <text>".
  std::vector<std::string> Messages() const;

 private:
  friend struct DebugMessageSink;
  Required required;
  ExpectDebugMessages* outer;
  std::vector<std::string> kept;
};

// Vertex shader of effect programs: i_uv = vUV * maxUV.
extern const char* const kEffectVS;
// Vertex shader of utility programs: uv = vUV.
extern const char* const kFullscreenVS;
// The text our FFGL layer puts in front of every effect fragment text.
std::string SdkPrefix(const std::vector<std::string>& paramNames);

GLuint CompileProgram(const std::string& vs, const std::string& fs, std::string* log = nullptr);

// Float texture (GL_RGBA32F, linear, clamp to edge). rgba has w*h*4 values, row 0 = bottom.
GLuint MakeFloatTexture(int w, int h, const std::vector<float>& rgba);
void DeleteTexture(GLuint tex);

// Draws the full-screen quad with `program` (already set up with its uniforms) into a fresh
// GL_RGBA32F target of w x h and reads it back (RGBA floats, row 0 = bottom). Restores program 0.
std::vector<float> RenderToFloat(GLuint program, int w, int h);

// Reads back a texture's level 0 as RGBA floats.
std::vector<float> ReadTextureFloat(GLuint tex, int w, int h);
// Reads back the currently bound read framebuffer region.
std::vector<float> ReadFramebufferFloat(int w, int h);

// Draws the shared full-screen quad (attribute 0 position xyz, attribute 1 uv) with whatever program is current.
void DrawQuad();

inline const float* Texel(const std::vector<float>& img, int w, int x, int y) { return &img[(size_t(y) * w + x) * 4]; }

}  // namespace qfxtest

#define QFX_REQUIRE_GL()                                   \
  do {                                                     \
    std::string qfxGlErr_;                                 \
    ASSERT_TRUE(qfxtest::EnsureGL(&qfxGlErr_)) << qfxGlErr_; \
  } while (0)
