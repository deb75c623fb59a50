/*
 * Creates, draws and deletes the two-triangle full-screen quad held through GLOwner. Create
 * uploads six interleaved vertices into one buffer and describes them with one vertex array, Draw
 * issues them with whatever program is bound, and Release deletes both names.
 */
#include "ffgl/FFGLScreenQuad.h"

#include "ffgl/DebugChecks.h"
#include "ffgl/GLStats.h"

namespace ffglex {

void glkind::Quad::Release(Value& value) {
  // Each name is deleted only when it is non-zero and counted once in Stats, so a half-made quad
  // is released without stray calls.
  if (value.vao) {
    glDeleteVertexArrays(1, &value.vao);
    ++Stats().objectsReleased;
  }
  if (value.vbo) {
    glDeleteBuffers(1, &value.vbo);
    ++Stats().objectsReleased;
  }
}

bool FFGLScreenQuad::Create() {
  // Releasing first means a second Create does not leave the earlier pair behind.
  Release();
  // Interleaved u, v, x, y, z: top-left, top-right, bottom-left, bottom-left, top-right, bottom-right.
  static const float kVertices[] = {
      0.f, 1.f, -1.f, 1.f, 0.f,  1.f, 1.f, 1.f, 1.f, 0.f,  0.f, 0.f, -1.f, -1.f, 0.f,
      0.f, 0.f, -1.f, -1.f, 0.f, 1.f, 1.f, 1.f, 1.f, 0.f,  1.f, 0.f, 1.f, -1.f, 0.f,
  };
  Value& held = Held();
  glGenVertexArrays(1, &held.vao);
  glGenBuffers(1, &held.vbo);
  if (!held.vao || !held.vbo) {
    Release();
    return false;
  }
  Stats().objectsCreated += 2;
  glBindVertexArray(held.vao);
  glBindBuffer(GL_ARRAY_BUFFER, held.vbo);
  glBufferData(GL_ARRAY_BUFFER, sizeof kVertices, kVertices, GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  // The stride is five floats. Position reads x, y, z from byte offset 8 and the texture
  // coordinate reads u, v from offset 0, e.g. the first vertex sits at (-1, 1, 0) with uv (0, 1).
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 5 * sizeof(float), reinterpret_cast<const void*>(2 * sizeof(float)));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(float), nullptr);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindVertexArray(0);
  return true;
}

void FFGLScreenQuad::Draw() const {
  if (!Held().vao) return;
  // The feedback check runs with the same program and framebuffer that the draw will use.
  CheckDrawFeedback("a full-screen pass");
  glBindVertexArray(Held().vao);
  glDrawArrays(GL_TRIANGLES, 0, 6);
  glBindVertexArray(0);
}

}  // namespace ffglex
