// The one owner template of our GL objects. An owner holds what a kind of GL object needs (a
// name, or a program share with its cache, or a framebuffer with its texture) and has the same
// lifetime verbs for every kind:
//   Release  deletes what it holds (GL teardown, with the owner's context current);
//   Abandon  forgets it without a GL call (teardown with no context current: the names stay with
//            their context).
// Owners move, leaving the source empty, and never copy; moving into an owner releases what it
// held first (a GL call). A destructor makes no GL call; it expects an empty owner.
//
// A kind is a struct with
//   using Value = ...;                      what is held; Value{} is empty
//   static bool Holds(const Value&);        whether anything is held
//   static void Release(Value&);            deletes it (GL calls)
//   static void Abandon(Value&);            lets go without a GL call
#pragma once

#include <GL/glew.h>

#include <cassert>
#include <utility>

#include "ffgl/GLStats.h"

namespace ffglex {

template <class Kind>
class GLOwner {
 public:
  using Value = typename Kind::Value;

  GLOwner() = default;
  GLOwner(const GLOwner&) = delete;
  GLOwner& operator=(const GLOwner&) = delete;
  GLOwner(GLOwner&& other) noexcept : held(std::exchange(other.held, Value{})) {}
  GLOwner& operator=(GLOwner&& other) noexcept {
    if (this != &other) {
      Release();
      held = std::exchange(other.held, Value{});
    }
    return *this;
  }
  ~GLOwner() { assert(!Kind::Holds(held) && "GL owner destroyed without Release"); }

  void Release() {
    if (Kind::Holds(held)) Kind::Release(held);
    held = Value{};
  }
  void Abandon() {
    if (Kind::Holds(held)) Kind::Abandon(held);
    held = Value{};
  }
  bool IsReady() const { return Kind::Holds(held); }

 protected:
  Value& Held() { return held; }
  const Value& Held() const { return held; }

 private:
  Value held{};
};

// >>single names: one GL name made with glGen* and deleted with glDelete*
namespace glkind {
#define QFX_GL_NAME_KIND(Kind, gen, del)                   \
  struct Kind {                                            \
    static void Generate(GLuint* name) { gen(1, name); }   \
    static void Delete(GLuint* name) { del(1, name); }     \
  };
QFX_GL_NAME_KIND(Framebuffer, glGenFramebuffers, glDeleteFramebuffers)
QFX_GL_NAME_KIND(Renderbuffer, glGenRenderbuffers, glDeleteRenderbuffers)
QFX_GL_NAME_KIND(Sampler, glGenSamplers, glDeleteSamplers)
QFX_GL_NAME_KIND(Query, glGenQueries, glDeleteQueries)
QFX_GL_NAME_KIND(VertexArray, glGenVertexArrays, glDeleteVertexArrays)
QFX_GL_NAME_KIND(Texture, glGenTextures, glDeleteTextures)
QFX_GL_NAME_KIND(Buffer, glGenBuffers, glDeleteBuffers)
#undef QFX_GL_NAME_KIND

// The owner kind of one name of `Object`, counted in Stats() when made and deleted.
template <class Object>
struct Name {
  using Value = GLuint;
  static bool Holds(GLuint name) { return name != 0; }
  static void Release(GLuint& name) {
    Object::Delete(&name);
    ++Stats().objectsReleased;
  }
  static void Abandon(GLuint&) {}
};
}  // namespace glkind

// One GL name. Create makes the name (the object itself exists once first bound, as GL has it),
// after releasing what the owner held; it is false when no name can be had.
template <class Object>
class GLName : public GLOwner<glkind::Name<Object>> {
 public:
  bool Create() {
    this->Release();
    GLuint name = 0;
    Object::Generate(&name);
    if (name == 0) return false;
    ++Stats().objectsCreated;
    this->Held() = name;
    return true;
  }
  GLuint Get() const { return this->Held(); }
};

using Framebuffer = GLName<glkind::Framebuffer>;
using Query = GLName<glkind::Query>;
using VertexArray = GLName<glkind::VertexArray>;
using Texture = GLName<glkind::Texture>;
using Buffer = GLName<glkind::Buffer>;

// A sampler object. CreateNearest makes one that filters to the nearest texel and clamps to the
// edge: passes bind it over textures they read one texel per tap. CreateLinear makes one that
// filters linearly from level 0 alone and clamps to the edge: bound over a host's texture, it
// decides how that is sampled whatever the texture's own filter, wrap and mipmap levels.
class Sampler : public GLName<glkind::Sampler> {
 public:
  bool CreateNearest();
  bool CreateLinear();
  // Linear and clamped, and reading an sRGB texture's stored values, not decoded ones, as an
  // 8-bit texture's are read: the sampler of a host's input texture.
  bool CreateForHostTextures();
};

// A renderbuffer with storage of `format` at width x height (the renderbuffer binding is kept).
class Renderbuffer : public GLName<glkind::Renderbuffer> {
 public:
  bool Create(int width, int height, GLenum format);
};

}  // namespace ffglex
