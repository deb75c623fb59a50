/*
 * Debug-build checks for two kinds of misuse: reading a render target before writing it, and
 * sampling a texture that the same draw writes to. PoisonDrawFramebuffer clears whatever is bound
 * for drawing to the pattern SetPoisonPattern last chose. CheckDrawFeedback compares, before a
 * draw, the current program's 2D samplers with the textures attached to the draw framebuffer. Both
 * work through GL queries, so they need a current context, and each puts back the masks, scissor
 * or active unit it changes. In other builds all three functions do nothing.
 */
#include "ffgl/DebugChecks.h"

#include <atomic>
#include <cstdio>
#include <limits>

#include "ffgl/GLStats.h"
#include "ffgl/Log.h"
#include "ffgl/ProgramShare.h"

namespace ffglex {

#ifdef QFX_DEBUG_STATS

namespace {
// Read on every poison: 0 selects the first pattern, any other value the second.
std::atomic<int> poisonPattern{0};
}  // namespace

void SetPoisonPattern(int pattern) { poisonPattern = pattern; }

void PoisonDrawFramebuffer(GLenum colourFormat, bool depthStencil) {
  // These defaults apply only if a query fails. The real masks are read so they can be restored,
  // because glClearBuffer obeys the write masks and the scissor and would otherwise clear only
  // part of the target.
  GLboolean colourMask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
  GLboolean depthMask = GL_TRUE;
  GLint stencilMask = 0xFF;
  glGetBooleanv(GL_COLOR_WRITEMASK, colourMask);
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
  glGetIntegerv(GL_STENCIL_WRITEMASK, &stencilMask);
  const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // Only these two formats get the float pattern; every other colour format is cleared with the
  // 8-bit values.
  const bool floatColour = colourFormat == GL_RGBA16F || colourFormat == GL_RGBA32F;
  // The second pattern differs per channel too, so that even a ratio of two channels changes.
  const int bits = poisonPattern == 0 ? 0xA5 : 0x5A;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const GLfloat floats[2][4] = {{nan, nan, nan, nan}, {-7.0f, 3.0f, 1000.0f, 0.25f}};
  const GLfloat bytes[2][4] = {{0xA5 / 255.0f, 0xA5 / 255.0f, 0xA5 / 255.0f, 0xA5 / 255.0f},
                               {0x5A / 255.0f, 0x33 / 255.0f, 0xC3 / 255.0f, 0x77 / 255.0f}};
  const int p = poisonPattern == 0 ? 0 : 1;
  // Depth takes the same byte as a fraction: 0xA5 gives 165/255 ≈ 0.647 and 0x5A gives 90/255 ≈
  // 0.353. The stencil takes the byte itself.
  const float byte = float(bits) / 255.0f;
  glClearBufferfv(GL_COLOR, 0, floatColour ? floats[p] : bytes[p]);
  if (depthStencil) {
    // Depth and stencil clears also obey their write masks, so both are opened here and put back
    // below.
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    glClearBufferfi(GL_DEPTH_STENCIL, 0, byte, bits);
  }
  glColorMask(colourMask[0], colourMask[1], colourMask[2], colourMask[3]);
  glDepthMask(depthMask);
  glStencilMask(GLuint(stencilMask));
  if (scissor) glEnable(GL_SCISSOR_TEST);
}

void CheckDrawFeedback(const char* pass) {
  GLint program = 0, drawFbo = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFbo);
  // Every draw is reported to ProgramShare, including draws with no program bound or to the
  // default framebuffer.
  ProgramShare::NoteDrawn(GLuint(program));
  if (program == 0 || drawFbo == 0) return;  // the default framebuffer has no textures

  // The textures attached to the draw framebuffer: the eight colour attachments every GL 4.1
  // driver has, depth and stencil.
  constexpr GLenum kAttachments[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2,
                                     GL_COLOR_ATTACHMENT3, GL_COLOR_ATTACHMENT4, GL_COLOR_ATTACHMENT5,
                                     GL_COLOR_ATTACHMENT6, GL_COLOR_ATTACHMENT7, GL_DEPTH_ATTACHMENT,
                                     GL_STENCIL_ATTACHMENT};
  // Ten slots, one per queried attachment, so attached cannot overrun.
  constexpr int kMaxAttached = int(sizeof kAttachments / sizeof kAttachments[0]);
  GLuint attached[kMaxAttached] = {};
  int attachedCount = 0;
  for (GLenum attachment : kAttachments) {
    GLint type = GL_NONE, name = 0;
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
    // Renderbuffers cannot be sampled, so only texture attachments are collected.
    if (type != GL_TEXTURE) continue;
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
    if (name != 0) attached[attachedCount++] = GLuint(name);
  }
  if (attachedCount == 0) return;

  // Every sampler the program uses, through the unit it names.
  GLint uniforms = 0, active = 0;
  glGetProgramiv(GLuint(program), GL_ACTIVE_UNIFORMS, &uniforms);
  // Reading each sampler's binding means switching units, so the active unit is saved here and
  // restored after the loop.
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  for (GLint u = 0; u < uniforms; ++u) {
    char uniformName[128];
    GLint size = 0;
    GLenum type = GL_NONE;
    glGetActiveUniform(GLuint(program), GLuint(u), sizeof uniformName, nullptr, &size, &type, uniformName);
    if (type != GL_SAMPLER_2D) continue;
    const GLint location = glGetUniformLocation(GLuint(program), uniformName);
    if (location < 0) continue;
    GLint unit = 0, texture = 0;
    // A sampler uniform holds a unit index: a value of 2 selects GL_TEXTURE0 + 2, whose 2D binding
    // is then compared.
    glGetUniformiv(GLuint(program), location, &unit);
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    for (int a = 0; a < attachedCount; ++a) {
      // A unit with nothing bound can never match.
      if (texture == 0 || GLuint(texture) != attached[a]) continue;
      char message[320];
      std::snprintf(message, sizeof message,
                    "feedback loop in %s: sampler %s (unit %d) reads texture %d, which is attached to the draw "
                    "framebuffer %d",
                    pass ? pass : "a pass", uniformName, int(unit), int(texture), int(drawFbo));
      // Each match is counted, logged and sent as a debug message only when that entry point was
      // loaded.
      ++Stats().feedbackLoops;
      ffgl::Log(message);
      if (glDebugMessageInsert)
        glDebugMessageInsert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR, 1, GL_DEBUG_SEVERITY_HIGH,
                             -1, message);
    }
  }
  glActiveTexture(GLenum(active));
}

#else

// Same signatures without QFX_DEBUG_STATS, so callers need no conditionals of their own.
void PoisonDrawFramebuffer(GLenum, bool) {}
void SetPoisonPattern(int) {}
void CheckDrawFeedback(const char*) {}

#endif

}  // namespace ffglex
