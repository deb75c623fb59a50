#include "framework/PluginUniforms.h"

namespace qfx {

// >>uniform table: the standard uniforms. Each is declared in the header of the plug-in's text for
// the effect's code, which reads what it likes: none has to be in every program.
constexpr UniformRow<StandardValues> kStandardUniforms[] = {
    {"time", &StandardValues::time, kNoVariant},   {"deltaTime", &StandardValues::deltaTime, kNoVariant},
    {"frame", &StandardValues::frame, kNoVariant}, {"bpm", &StandardValues::bpm, kNoVariant},
    {"phase", &StandardValues::phase, kNoVariant},
};

void PluginUniforms::SetParameters(const CFFGLPluginManager& plugin) {
  rows.clear();
  for (size_t i = 0; i < plugin.GetNumParams(); ++i) {
    const ffglqs::Param* p = plugin.GetParam(i);
    ParameterRow row;
    row.name = p->GetName();
    row.boolean = p->GetType() == FF_TYPE_BOOLEAN || p->GetType() == FF_TYPE_EVENT;
    rows.push_back(std::move(row));
  }
  values.assign(rows.size(), 0.0f);
}

void PluginUniforms::Take(const ffglqs::Plugin& plugin) {
  standard.time = plugin.GetTime();
  standard.deltaTime = plugin.GetDeltaTime();
  standard.frame = plugin.GetFrame();
  standard.bpm = plugin.GetBpm();
  standard.phase = plugin.GetBarPhase();
  for (size_t i = 0; i < values.size(); ++i) {
    const ffglqs::Param* p = plugin.GetParam(i);
    values[i] = p ? p->GetValue() : 0.0f;
  }
}

void PluginUniforms::Locations::Resolve(GLuint program, const char* programName, const PluginUniforms& uniforms) {
  standard.Resolve(program, programName, kStandardUniforms);
  params.assign(uniforms.rows.size(), -1);
  // Parameters are the effect's: its code decides which it reads.
  for (size_t i = 0; i < params.size(); ++i)
    params[i] = ResolveUniform(program, programName, uniforms.rows[i].name.c_str(), false);
}

void PluginUniforms::Locations::Clear() {
  standard.Clear();
  params.clear();
}

void PluginUniforms::Locations::Upload(const PluginUniforms& uniforms) const {
  standard.Upload(uniforms.standard);
  for (size_t i = 0; i < params.size() && i < uniforms.values.size(); ++i) {
    if (params[i] < 0) continue;
    if (uniforms.rows[i].boolean)
      glUniform1i(params[i], uniforms.values[i] != 0.0f ? 1 : 0);
    else
      glUniform1f(params[i], uniforms.values[i]);
  }
}

}  // namespace qfx
