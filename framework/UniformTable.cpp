/*
 * Looks up uniform locations and sets sampler units, reporting each required name that fails to
 * resolve to the one process-wide observer. Sampler rows go through ResolveUniform too, so missing
 * samplers are reported the same way.
 */
#include "framework/UniformTable.h"

#include <atomic>

#include "ffgl/GLQueries.h"

namespace qfx {

namespace {
// Instances of different contexts may resolve their programs on different threads.
std::atomic<UnresolvedUniformObserver> unresolvedObserver{nullptr};
}  // namespace

void SetUnresolvedUniformObserver(UnresolvedUniformObserver observer) { unresolvedObserver.store(observer); }

GLint ResolveUniform(GLuint program, const char* programName, const char* name, bool required) {
  // A program of 0 is never queried: it resolves to -1, so a required name is reported as missing.
  const GLint location = program ? ffglex::LookUpUniform(program, name) : -1;
  if (location < 0 && required) {
    if (UnresolvedUniformObserver observer = unresolvedObserver.load()) observer(programName ? programName : "program", name);
  }
  return location;
}

void SetSamplerUnits(GLuint program, const char* programName, const SamplerRow* rows, std::size_t count, int variant) {
  if (!program) return;
  GLint previous = 0;
  // glUniform1i writes to the program in use, so the bound program is saved here and restored
  // after the loop.
  ffglex::GetIntegers(GL_CURRENT_PROGRAM, &previous);
  glUseProgram(program);
  for (std::size_t r = 0; r < count; ++r) {
    const GLint location =
        ResolveUniform(program, programName, rows[r].name, (rows[r].requiredIn & Variant(variant)) != 0);
    if (location >= 0) glUniform1i(location, GLint(rows[r].unit));
  }
  glUseProgram(GLuint(previous));
}

}  // namespace qfx
