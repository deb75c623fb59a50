/*
 * Creates and deletes the framebuffer-and-texture pair that a RenderTarget holds. Release deletes
 * whichever of the two names exists and counts each one in Stats. Create checks the size, saves
 * the caller's bindings and generates both names. It then gives the texture storage, attaches it
 * and checks that the framebuffer is complete. The bindings are put back on success and on failure
 * alike, and any failure deletes what was made.
 */
#include "ffgl/RenderTarget.h"

#include "ffgl/DebugChecks.h"
#include "ffgl/GLQueries.h"
#include "ffgl/GLStats.h"

namespace ffglex {

void glkind::Target::Release(Value& value) {
  if (value.fbo) {
    glDeleteFramebuffers(1, &value.fbo);
    ++Stats().objectsReleased;
  }
  if (value.texture) {
    glDeleteTextures(1, &value.texture);
    ++Stats().objectsReleased;
  }
}

bool RenderTarget::Create(int w, int h, GLenum internalFormat) {
  Value& held = Held();
  // Holding either name means the target was made already, so it is never made again.
  if (held.fbo || held.texture) return false;
  if (w <= 0 || h <= 0) return false;
  GLint maxSize = 0;
  GetIntegers(GL_MAX_TEXTURE_SIZE, &maxSize);
  // For example, a 5000x1000 request fails when GL reports a limit of 4096.
  if (w > maxSize || h > maxSize) return false;

  GLint prevDraw = 0, prevRead = 0, prevTex = 0;
  GetIntegers(GL_DRAW_FRAMEBUFFER_BINDING, &prevDraw);
  GetIntegers(GL_READ_FRAMEBUFFER_BINDING, &prevRead);
  GetIntegers(GL_TEXTURE_BINDING_2D, &prevTex);

  // Clears errors left by earlier calls, so the check after the texture setup sees only errors
  // from this creation.
  while (glGetError() != GL_NO_ERROR) {
  }
  glGenTextures(1, &held.texture);
  glGenFramebuffers(1, &held.fbo);
  bool ok = held.texture != 0 && held.fbo != 0;
  if (ok) {
    Stats().objectsCreated += 2;
    glBindTexture(GL_TEXTURE_2D, held.texture);
    // 8-bit formats take unsigned-byte storage and every other format takes float; the null
    // pointer allocates storage without uploading data.
    const GLenum type = internalFormat == GL_RGBA8 || internalFormat == GL_SRGB8_ALPHA8 ? GL_UNSIGNED_BYTE : GL_FLOAT;
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(internalFormat), w, h, 0, GL_RGBA, type, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    ok = glGetError() == GL_NO_ERROR;
  }
  if (ok) {
    glBindFramebuffer(GL_FRAMEBUFFER, held.fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, held.texture, 0);
    ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (ok) PoisonDrawFramebuffer(internalFormat, false);
  }
  // Bindings are restored before the failure branch, so the caller's state comes back whether
  // creation succeeded or not.
  glBindTexture(GL_TEXTURE_2D, GLuint(prevTex));
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(prevDraw));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(prevRead));
  if (!ok) {
    Release();
    return false;
  }
  // Size and format are recorded only after success.
  held.width = w;
  held.height = h;
  held.format = internalFormat;
  return true;
}

}  // namespace ffglex
