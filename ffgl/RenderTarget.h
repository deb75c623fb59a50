// A render target of our FFGL layer: a framebuffer with one 2D colour texture (linear filtering,
// clamp to edge, no depth). The lifetime verbs are those of every GL owner (ffgl/GLOwner.h).
#pragma once

#include <GL/glew.h>

#include "ffgl/GLOwner.h"

namespace ffglex {

namespace glkind {
struct Target {
  struct Value {
    GLuint fbo = 0;
    GLuint texture = 0;
    int width = 0;
    int height = 0;
    GLenum format = 0;
  };
  static bool Holds(const Value& value) { return value.fbo != 0 || value.texture != 0; }
  static void Release(Value& value);
  static void Abandon(Value&) {}
};
}  // namespace glkind

class RenderTarget : public GLOwner<glkind::Target> {
 public:
  // Fails if the object already holds a framebuffer, if a name cannot be generated or the
  // framebuffer is incomplete; then everything made is deleted. Framebuffer and texture
  // bindings are saved and restored around the creation.
  bool Create(int width, int height, GLenum internalFormat);

  GLuint GetFBOID() const { return Held().fbo; }
  GLuint GetTextureID() const { return Held().texture; }
  int GetWidth() const { return Held().width; }
  int GetHeight() const { return Held().height; }
  GLenum GetInternalFormat() const { return Held().format; }
  bool IsReady() const { return Held().fbo != 0; }
};

}  // namespace ffglex
