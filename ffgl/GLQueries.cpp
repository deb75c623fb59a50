/*
 * Each query first adds one to Stats().stateQueries and then asks GL, so every glGet*, glIsEnabled
 * and attachment query made through here is counted; GetInteger goes through GetIntegers, so it
 * counts once.
 */
#include "ffgl/GLQueries.h"

#include "ffgl/GLStats.h"

namespace ffglex {

GLint GetInteger(GLenum pname) {
  GLint value = 0;
  GetIntegers(pname, &value);
  return value;
}

void GetIntegers(GLenum pname, GLint* values) {
  ++Stats().stateQueries;
  glGetIntegerv(pname, values);
}

void GetFloats(GLenum pname, GLfloat* values) {
  ++Stats().stateQueries;
  glGetFloatv(pname, values);
}

void GetBooleans(GLenum pname, GLboolean* values) {
  ++Stats().stateQueries;
  glGetBooleanv(pname, values);
}

bool IsEnabled(GLenum cap) {
  ++Stats().stateQueries;
  return glIsEnabled(cap) == GL_TRUE;
}

GLint GetFramebufferAttachment(GLenum target, GLenum attachment, GLenum pname) {
  ++Stats().stateQueries;
  // value starts at 0, which is what the caller gets if GL leaves it unwritten.
  GLint value = 0;
  glGetFramebufferAttachmentParameteriv(target, attachment, pname, &value);
  return value;
}

}  // namespace ffglex
