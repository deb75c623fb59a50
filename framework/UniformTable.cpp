#include "framework/UniformTable.h"

namespace qfx {

namespace {
UnresolvedUniformObserver unresolvedObserver = nullptr;
}  // namespace

void SetUnresolvedUniformObserver(UnresolvedUniformObserver observer) { unresolvedObserver = observer; }

GLint ResolveUniform(const ffglex::FFGLShader& program, const char* name, bool required) {
  const GLint location = program.IsReady() ? ffglex::LookUpUniform(program.GetGLID(), name) : -1;
  if (location < 0 && required && unresolvedObserver)
    unresolvedObserver(program.Name() ? program.Name() : "program", name);
  return location;
}

void SetSamplerUnits(const ffglex::FFGLShader& program, const SamplerRow* rows, std::size_t count, int variant) {
  if (!program.IsReady()) return;
  GLint previous = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
  glUseProgram(program.GetGLID());
  for (std::size_t r = 0; r < count; ++r) {
    const GLint location = ResolveUniform(program, rows[r].name, (rows[r].requiredIn & Variant(variant)) != 0);
    if (location >= 0) glUniform1i(location, GLint(rows[r].unit));
  }
  glUseProgram(GLuint(previous));
}

}  // namespace qfx
