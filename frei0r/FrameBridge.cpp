/*
 * Builds and drives the GL objects that carry one frame between frei0r's straight-alpha rows and
 * the effect's premultiplied texture. Create compiles two conversion programs sharing one
 * full-screen vertex shader, then makes an upload texture, three texture-backed framebuffers and
 * two pixel-pack buffers, all at one size. Upload and ReadBack each run one conversion pass
 * through Convert. Between them, BindOutput leaves the effect's target bound for the plug-in to
 * draw into. Release frees everything and zeroes the size, so the next Create rebuilds.
 */
#include "frei0r/FrameBridge.h"

#include <cstring>

#include "host/gl/HostGL.h"

namespace qfx_frei0r {
namespace {

using fxhost::GL;

// One triangle over the viewport, from the vertex id alone (no vertex buffer).
constexpr const char* kFullScreenVert = R"(#version 410 core
void main() {
  vec2 p = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID & 2) * 2 - 1));
  gl_Position = vec4(p, 0.0, 1.0);
}
)";

// Straight rows, top row first -> premultiplied, bottom row first.
constexpr const char* kPremultiplyFrag = R"(#version 410 core
uniform sampler2D source;
out vec4 colour;
void main() {
  ivec2 size = textureSize(source, 0);
  ivec2 p = ivec2(gl_FragCoord.xy);
  uvec4 c = uvec4(texelFetch(source, ivec2(p.x, size.y - 1 - p.y), 0) * 255.0 + 0.5);
  uvec3 premultiplied = (c.rgb * c.a + 127u) / 255u;
  colour = vec4(vec3(premultiplied), float(c.a)) / 255.0;
}
)";

// Premultiplied, bottom row first -> straight rows, top row first.
constexpr const char* kUnpremultiplyFrag = R"(#version 410 core
uniform sampler2D source;
out vec4 colour;
void main() {
  ivec2 size = textureSize(source, 0);
  ivec2 p = ivec2(gl_FragCoord.xy);
  uvec4 c = uvec4(texelFetch(source, ivec2(p.x, size.y - 1 - p.y), 0) * 255.0 + 0.5);
  uvec3 straight = c.a == 0u ? uvec3(0u) : min((c.rgb * 255u + c.a / 2u) / c.a, uvec3(255u));
  colour = vec4(vec3(straight), float(c.a)) / 255.0;
}
)";

// Returns the shader's name, or 0 with `err` set. The zeroed 512-byte log and a limit of size
// minus one keep the message terminated even when the driver's log is longer.
uint32_t CompileStage(GLenum stage, const char* text, const char* name, std::string* err) {
  const fxhost::HostGL& gl = GL();
  const GLuint shader = gl.CreateShader(stage);
  gl.ShaderSource(shader, 1, &text, nullptr);
  gl.CompileShader(shader);
  GLint ok = GL_FALSE;
  gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    char log[512] = {};
    gl.GetShaderInfoLog(shader, sizeof log - 1, nullptr, log);
    *err = std::string("the ") + name + " shader does not compile: " + log;
    gl.DeleteShader(shader);
    return 0;
  }
  return shader;
}

// Every program uses kFullScreenVert: vertex ids 0, 1, 2 give (-1,-1), (3,-1), (-1,3), one
// triangle covering the viewport, so Convert needs only an empty vertex array. On any failure the
// shaders and program made so far are deleted and 0 is returned.
uint32_t LinkProgram(const char* fragment, const char* name, std::string* err) {
  const fxhost::HostGL& gl = GL();
  const GLuint vs = CompileStage(GL_VERTEX_SHADER, kFullScreenVert, name, err);
  if (vs == 0) return 0;
  const GLuint fs = CompileStage(GL_FRAGMENT_SHADER, fragment, name, err);
  if (fs == 0) {
    gl.DeleteShader(vs);
    return 0;
  }
  const GLuint program = gl.CreateProgram();
  gl.AttachShader(program, vs);
  gl.AttachShader(program, fs);
  gl.LinkProgram(program);
  gl.DeleteShader(vs);  // flagged; freed with the program
  gl.DeleteShader(fs);
  GLint ok = GL_FALSE;
  gl.GetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok != GL_TRUE) {
    char log[512] = {};
    gl.GetProgramInfoLog(program, sizeof log - 1, nullptr, log);
    *err = std::string("the ") + name + " program does not link: " + log;
    gl.DeleteProgram(program);
    return 0;
  }
  // The sampler is set to unit 0 once here, so Convert only binds the source texture and never
  // touches uniforms.
  gl.UseProgram(program);
  gl.Uniform1i(gl.GetUniformLocation(program, "source"), 0);
  gl.UseProgram(0);
  return program;
}

// Allocates storage only; the contents are undefined until written. Clamp-to-edge and linear
// filtering are what the plug-in gets when it samples the effect input.
void MakeTexture(uint32_t* texture, int width, int height) {
  const fxhost::HostGL& gl = GL();
  gl.GenTextures(1, texture);
  gl.BindTexture(GL_TEXTURE_2D, *texture);
  gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  gl.BindTexture(GL_TEXTURE_2D, 0);
}

}  // namespace

// The names are stored in `t` before the completeness check, so Release still frees a target that
// failed.
bool FrameBridge::MakeTarget(Target* t, std::string* err) {
  const fxhost::HostGL& gl = GL();
  MakeTexture(&t->texture, width_, height_);
  gl.GenFramebuffers(1, &t->fbo);
  gl.BindFramebuffer(GL_FRAMEBUFFER, t->fbo);
  gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->texture, 0);
  const GLenum status = gl.CheckFramebufferStatus(GL_FRAMEBUFFER);
  gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    *err = "a framebuffer of " + std::to_string(width_) + "x" + std::to_string(height_) + " is incomplete";
    return false;
  }
  return true;
}

// width_ and height_ are set before anything is built, because MakeTarget and the pixel buffers
// take their size from them.
bool FrameBridge::Create(int width, int height, std::string* err) {
  // Programs exist and the size matches, so the objects held are reused as they are.
  if (premultiply_ != 0 && width == width_ && height == height_) return true;
  Release();
  const fxhost::HostGL& gl = GL();
  width_ = width;
  height_ = height;
  premultiply_ = LinkProgram(kPremultiplyFrag, "premultiply", err);
  if (premultiply_ == 0) return false;
  unpremultiply_ = LinkProgram(kUnpremultiplyFrag, "un-premultiply", err);
  if (unpremultiply_ == 0) return false;
  gl.GenVertexArrays(1, &vao_);
  MakeTexture(&frei0rInput_, width, height);
  if (!MakeTarget(&effectInput_, err) || !MakeTarget(&effectOutput_, err) || !MakeTarget(&frei0rOutput_, err))
    return false;
  // The product is widened before multiplying. For example, 32768 x 32768 x 4 is 4 GiB, which does
  // not fit in an int. At 1920x1080 each buffer holds 8,294,400 bytes.
  const GLsizeiptr bytes = static_cast<GLsizeiptr>(width) * height * 4;
  gl.GenBuffers(2, pixelBuffers_);
  for (uint32_t buffer : pixelBuffers_) {
    gl.BindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
    gl.BufferData(GL_PIXEL_PACK_BUFFER, bytes, nullptr, GL_STREAM_READ);
  }
  gl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  // A single error check covers every allocation above, including texture and buffer storage that
  // the driver may fail to provide.
  if (gl.GetError() != GL_NO_ERROR) {
    *err = "GL error while making the frame objects at " + std::to_string(width) + "x" + std::to_string(height);
    return false;
  }
  return true;
}

// Draws the triangle into `destination` at the full bridge size, sampling `source` on unit 0. Both
// fragment shaders read row size.y - 1 - p.y, so each pass also flips the picture vertically.
void FrameBridge::Convert(uint32_t program, uint32_t source, const Target& destination) const {
  const fxhost::HostGL& gl = GL();
  gl.BindFramebuffer(GL_FRAMEBUFFER, destination.fbo);
  gl.Viewport(0, 0, width_, height_);
  gl.UseProgram(program);
  gl.BindVertexArray(vao_);
  gl.BindTexture(GL_TEXTURE_2D, source);
  gl.DrawArrays(GL_TRIANGLES, 0, 3);
  gl.BindTexture(GL_TEXTURE_2D, 0);
  gl.BindVertexArray(0);
  gl.UseProgram(0);
  gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

bool FrameBridge::Upload(const uint32_t* rows, std::string* err) {
  const fxhost::HostGL& gl = GL();
  gl.BindTexture(GL_TEXTURE_2D, frei0rInput_);
  // Row 0 of the texture receives the host's top row. The premultiply pass below flips it, so the
  // effect input ends up bottom row first.
  gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, rows);
  gl.BindTexture(GL_TEXTURE_2D, 0);
  // For example, c = 200 and a = 128 gives (200 * 128 + 127) / 255 = 100, in integer arithmetic.
  Convert(premultiply_, frei0rInput_, effectInput_);
  if (gl.GetError() != GL_NO_ERROR) {
    *err = "GL error while uploading the frame";
    return false;
  }
  return true;
}

// The framebuffer stays bound after this returns. Callers unbind framebuffer 0 themselves once the
// plug-in has drawn.
void FrameBridge::BindOutput(bool clear) const {
  const fxhost::HostGL& gl = GL();
  gl.BindFramebuffer(GL_FRAMEBUFFER, effectOutput_.fbo);
  gl.Viewport(0, 0, width_, height_);
  if (clear) {
    gl.ClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    gl.Clear(GL_COLOR_BUFFER_BIT);
  }
}

bool FrameBridge::ReadBack(uint32_t* rows, std::string* err) {
  const fxhost::HostGL& gl = GL();
  // For example, c' = 100 and a = 128 gives (100 * 255 + 64) / 128 = 199; a = 0 gives colour 0.
  Convert(unpremultiply_, effectOutput_.texture, frei0rOutput_);
  const uint32_t buffer = pixelBuffers_[nextBuffer_];
  // The two buffers take turns: 0, 1, 0, and so on from frame to frame.
  nextBuffer_ = 1 - nextBuffer_;
  const size_t bytes = static_cast<size_t>(width_) * height_ * 4;
  gl.BindFramebuffer(GL_READ_FRAMEBUFFER, frei0rOutput_.fbo);
  gl.BindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
  // With a pack buffer bound, the null pointer means offset 0 in that buffer, so the pixels go to
  // the GPU buffer and not to client memory.
  gl.ReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  // The host wants this frame now: wait for its copy alone (the fence flushes the commands).
  GLsync fence = gl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  // Waits at most 10 s, given in nanoseconds. A timeout or a failed wait leaves `ok` false, and
  // the host gets an error instead of stale rows.
  const GLenum waited = gl.ClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 10'000'000'000ull);
  gl.DeleteSync(fence);
  bool ok = waited == GL_ALREADY_SIGNALED || waited == GL_CONDITION_SATISFIED;
  if (ok) {
    // Maps the buffer still bound at 367. `rows` must hold width_ x height_ pixels.
    const void* mapped = gl.MapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(bytes), GL_MAP_READ_BIT);
    if (mapped != nullptr) {
      std::memcpy(rows, mapped, bytes);
      gl.UnmapBuffer(GL_PIXEL_PACK_BUFFER);
    } else {
      ok = false;
    }
  }
  // The pack buffer is unbound on every path, including a failed map.
  gl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  if (!ok || gl.GetError() != GL_NO_ERROR) {
    *err = "the frame could not be read back";
    return false;
  }
  return true;
}

// Needs the module's context current. Each name of 0 is skipped, so this is harmless after a
// partial or repeated Create.
void FrameBridge::Release() {
  const fxhost::HostGL& gl = GL();
  for (Target* t : {&effectInput_, &effectOutput_, &frei0rOutput_}) {
    if (t->fbo != 0) gl.DeleteFramebuffers(1, &t->fbo);
    if (t->texture != 0) gl.DeleteTextures(1, &t->texture);
    *t = Target{};
  }
  if (frei0rInput_ != 0) gl.DeleteTextures(1, &frei0rInput_);
  if (premultiply_ != 0) gl.DeleteProgram(premultiply_);
  if (unpremultiply_ != 0) gl.DeleteProgram(unpremultiply_);
  if (vao_ != 0) gl.DeleteVertexArrays(1, &vao_);
  // Create generates both pixel buffers in one call, so a nonzero first name means both exist.
  if (pixelBuffers_[0] != 0) gl.DeleteBuffers(2, pixelBuffers_);
  frei0rInput_ = premultiply_ = unpremultiply_ = vao_ = 0;
  pixelBuffers_[0] = pixelBuffers_[1] = 0;
  // A zero size makes the next Create rebuild everything, even at the old size.
  width_ = height_ = 0;
}

}  // namespace qfx_frei0r
