// The uniforms that every program built from the plug-in's fragment text declares and that the
// plug-in itself owns: the clock and the beat (`time`, `deltaTime`, `frame`, `bpm`, `phase`) and
// one uniform per parameter, named as the parameter. Their values are taken once a frame, before
// the first pass (FXBase::BeginFrame); each program's locations are looked up at GL
// initialisation, and every pass that draws with such a program uploads them from here.
//
// `resolution` is declared with them but belongs to each pass: it is the size of what the pass
// draws, so it sits in the pass's own table (the main pass's target table, the memory passes').
#pragma once

#include <GL/glew.h>

#include <string>
#include <vector>

#include "ffgl/FFGLPlugin.h"
#include "framework/UniformTable.h"

namespace qfx {

struct StandardValues {
  float time = 0.0f, deltaTime = 0.0f;
  int frame = 0;
  float bpm = 0.0f, phase = 0.0f;
};

class PluginUniforms {
 public:
  // Once the parameters are final (GL initialisation): one row per parameter of `plugin`, a bool
  // uniform for boolean and event parameters, else a float.
  void SetParameters(const CFFGLPluginManager& plugin);
  // Once a frame: the clock, the beat and every parameter's value as `plugin` has them now.
  void Take(const ffglqs::Plugin& plugin);

  const StandardValues& Standard() const { return standard; }

  // The locations of those uniforms in one program.
  class Locations {
   public:
    void Resolve(GLuint program, const char* programName, const PluginUniforms& uniforms);
    void Clear();
    // Uploads the values of this frame into the program in use (a uniform not found is left out).
    void Upload(const PluginUniforms& uniforms) const;

   private:
    UniformLocations<StandardValues> standard;
    std::vector<GLint> params;
  };

 private:
  struct ParameterRow {
    std::string name;
    bool boolean = false;
  };
  std::vector<ParameterRow> rows;
  std::vector<float> values;
  StandardValues standard;
};

}  // namespace qfx
