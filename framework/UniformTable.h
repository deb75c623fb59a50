// A program's uniforms as one table: each row names a GLSL uniform and the field of a values
// struct it takes, so one list drives the lookup at GL initialisation and the upload of every
// frame. Sampler uniforms get their own rows, {GLSL name, texture unit}, set once after linking.
//
// A row that does not resolve is reported to the observer (tests set one), since a renamed
// uniform would otherwise be dropped without a word. A row marks the variants of its program
// text that must have it (a bit per variant); elsewhere a variant may leave it out on purpose.
#pragma once

#include <GL/glew.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "ffgl/FFGLUtilities.h"

namespace qfx {

using Vec2 = std::array<float, 2>;
using Vec4 = std::array<float, 4>;
using IVec2 = std::array<int, 2>;

// Variants of one program text that must have a row: bit v for variant v.
using VariantMask = std::uint32_t;
constexpr VariantMask kEveryVariant = ~VariantMask(0);
// Effect code decides whether it reads the uniform: no variant has to have it.
constexpr VariantMask kNoVariant = 0;
constexpr VariantMask Variant(int v) { return VariantMask(1) << v; }

// Called with the program's and the uniform's names for every row that should have resolved and
// did not. Null (the default) reports nothing.
using UnresolvedUniformObserver = void (*)(const char* program, const char* uniform);
void SetUnresolvedUniformObserver(UnresolvedUniformObserver observer);
// Looks `name` up in `program` (called `programName` in reports; 0 finds nothing); reports it when
// it is missing and `required`.
GLint ResolveUniform(GLuint program, const char* programName, const char* name, bool required);

template <typename Values>
struct UniformRow {
  enum class Type { kFloat, kInt, kVec2, kVec4, kIVec2 };
  union Source {
    float Values::*f;
    int Values::*i;
    Vec2 Values::*v2;
    Vec4 Values::*v4;
    IVec2 Values::*iv2;
    constexpr Source(float Values::*m) : f(m) {}
    constexpr Source(int Values::*m) : i(m) {}
    constexpr Source(Vec2 Values::*m) : v2(m) {}
    constexpr Source(Vec4 Values::*m) : v4(m) {}
    constexpr Source(IVec2 Values::*m) : iv2(m) {}
  };

  const char* name;
  Type type;
  Source source;
  VariantMask requiredIn;

  constexpr UniformRow(const char* n, float Values::*m, VariantMask in = kEveryVariant)
      : name(n), type(Type::kFloat), source(m), requiredIn(in) {}
  constexpr UniformRow(const char* n, int Values::*m, VariantMask in = kEveryVariant)
      : name(n), type(Type::kInt), source(m), requiredIn(in) {}
  constexpr UniformRow(const char* n, Vec2 Values::*m, VariantMask in = kEveryVariant)
      : name(n), type(Type::kVec2), source(m), requiredIn(in) {}
  constexpr UniformRow(const char* n, Vec4 Values::*m, VariantMask in = kEveryVariant)
      : name(n), type(Type::kVec4), source(m), requiredIn(in) {}
  constexpr UniformRow(const char* n, IVec2 Values::*m, VariantMask in = kEveryVariant)
      : name(n), type(Type::kIVec2), source(m), requiredIn(in) {}
};

struct SamplerRow {
  const char* name;
  GLuint unit;
  VariantMask requiredIn = kEveryVariant;
};

// Sets each sampler row's unit in `program` (variant `variant`); the bound program is restored.
void SetSamplerUnits(GLuint program, const char* programName, const SamplerRow* rows, std::size_t count,
                     int variant = 0);
template <std::size_t N>
void SetSamplerUnits(const ffglex::FFGLShader& program, const SamplerRow (&rows)[N], int variant = 0) {
  SetSamplerUnits(program.GetGLID(), program.Name(), rows, N, variant);
}

// The locations of one table's rows in one program. The table is a constant array of rows; the
// values struct may stay incomplete where the member is declared.
template <typename Values>
class UniformLocations {
 public:
  static constexpr std::size_t kMaxRows = 32;

  // Looks every row of `table` up in `program`, a program of variant `variant` of its text.
  template <std::size_t N>
  void Resolve(const ffglex::FFGLShader& program, const UniformRow<Values> (&table)[N], int variant = 0) {
    Resolve(program.GetGLID(), program.Name(), table, variant);
  }
  // The same for a program this code does not own.
  template <std::size_t N>
  void Resolve(GLuint program, const char* programName, const UniformRow<Values> (&table)[N], int variant = 0) {
    static_assert(N <= kMaxRows, "a table of at most kMaxRows rows");
    rows = table;
    count = N;
    for (std::size_t r = 0; r < N; ++r)
      location[r] = ResolveUniform(program, programName, table[r].name, (table[r].requiredIn & Variant(variant)) != 0);
  }
  void Clear() {
    rows = nullptr;
    count = 0;
  }

  // Uploads every row from `v` into the program in use (a row not found is left out).
  void Upload(const Values& v) const {
    for (std::size_t r = 0; r < count; ++r) {
      const GLint l = location[r];
      if (l < 0) continue;
      const UniformRow<Values>& row = rows[r];
      switch (row.type) {
        case UniformRow<Values>::Type::kFloat:
          glUniform1f(l, v.*row.source.f);
          break;
        case UniformRow<Values>::Type::kInt:
          glUniform1i(l, v.*row.source.i);
          break;
        case UniformRow<Values>::Type::kVec2:
          glUniform2fv(l, 1, (v.*row.source.v2).data());
          break;
        case UniformRow<Values>::Type::kVec4:
          glUniform4fv(l, 1, (v.*row.source.v4).data());
          break;
        case UniformRow<Values>::Type::kIVec2:
          glUniform2iv(l, 1, (v.*row.source.iv2).data());
          break;
      }
    }
  }

 private:
  const UniformRow<Values>* rows = nullptr;
  std::size_t count = 0;
  std::array<GLint, kMaxRows> location{};
};

}  // namespace qfx
