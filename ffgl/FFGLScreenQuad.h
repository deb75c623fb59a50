// The full-screen quad of our FFGL layer. The lifetime verbs are those of every GL owner
// (ffgl/GLOwner.h).
#pragma once

#include <GL/glew.h>

#include "ffgl/GLOwner.h"

namespace ffglex {

namespace glkind {
struct Quad {
  struct Value {
    GLuint vao = 0;
    GLuint vbo = 0;
  };
  static bool Holds(const Value& value) { return value.vao != 0 || value.vbo != 0; }
  static void Release(Value& value);
  static void Abandon(Value&) {}
};
}  // namespace glkind

// Two triangles over clip space -1..1: position (x, y, 0) at attribute 0, texture coordinate
// at attribute 1 running 0..1 with (0, 0) at the bottom-left. Draws with the current program.
class FFGLScreenQuad : public GLOwner<glkind::Quad> {
 public:
  bool Create();
  void Draw() const;
  bool IsReady() const { return Held().vao != 0; }
};

}  // namespace ffglex
