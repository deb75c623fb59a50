/*
 * Implements the plug-in object model. The manager looks parameters up by name, and CFFGLPlugin
 * stores what the host sends: the viewport, parameter values and host strings. ffglqs::Plugin owns
 * the main program and the screen quad and drives every frame. InitGL compiles a header, one
 * uniform per parameter and the effect text, then creates the quad, resolves uniform locations
 * once and only then calls the derived Init. ProcessOpenGL steps the clock, calls Update and
 * Render, then clears event parameters. Effect adds the input-texture lines to the header and a
 * default Render that draws input 0 through the main program.
 */
#include "ffgl/FFGLPlugin.h"

#include <cmath>
#include <cstring>

#include "ffgl/GLLoader.h"
#include "ffgl/GLStats.h"

// >>plug-in manager ----------------------------------------------------------------------------

ffglqs::Param* CFFGLPluginManager::FindParam(const char* name) const {
  // A null name matches nothing instead of reaching strcmp.
  if (!name) return nullptr;
  // The scan runs in index order, so when two parameters share a name the one with the lower index
  // is returned.
  for (const auto& p : params)
    if (std::strcmp(p->GetName().c_str(), name) == 0) return p.get();
  return nullptr;
}

// >>plug-in ------------------------------------------------------------------------------------

uint32_t CFFGLPlugin::Resize(const FFGLViewportStruct* viewport) {
  // A null viewport fails and leaves the stored viewport as it was.
  if (!viewport) return FF_FAIL;
  currentViewport = *viewport;
  return FF_SUCCESS;
}

uint32_t CFFGLPlugin::SetFloatParameter(unsigned index, float value) {
  ffglqs::Param* p = GetParam(index);
  // Both an index out of range and a NaN or infinite value fail without touching the stored value.
  if (!p || !std::isfinite(value)) return FF_FAIL;
  p->SetValue(value);
  return FF_SUCCESS;
}

float CFFGLPlugin::GetFloatParameter(unsigned index) const {
  const ffglqs::Param* p = GetParam(index);
  // An index out of range reads as 0, which looks the same as a parameter holding 0.
  return p ? p->GetValue() : 0.0f;
}

void CFFGLPlugin::SetHostInfo(const char* name, const char* version) {
  // Null strings are stored as empty strings, so later reads never see null.
  hostName = name ? name : "";
  hostVersion = version ? version : "";
}

namespace ffglqs {

// >>quick-start plug-in ----------------------------------------------------------------------

Plugin::Plugin() : constructed(std::chrono::steady_clock::now()) {}

Plugin::~Plugin() = default;

float Plugin::SecondsSinceConstruction() const {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - constructed).count();
  // The steady clock is not moved by changes to the system time. Nanoseconds are divided down to
  // seconds, e.g. 2,500,000,000 ns gives 2500, then 2.5.
  return float(ns) / 1000000.0f / 1000.0f;
}

// Runs once per frame, before Update, so Update and Render see this frame's values. On the first
// frame previousTime is still 0, so deltaTime is the whole time since construction. After that,
// e.g. 1.000 then 1.016 gives 0.016.
void Plugin::StepClock() {
  ++frame;
  timeNow = SecondsSinceConstruction();
  deltaTime = timeNow - previousTime;
  previousTime = timeNow;
}

std::string Plugin::FragmentHeader() const {
  return "#version 410 core\n"
         "out vec4 fragColor;\n"
         "uniform vec2 resolution;\n"
         "uniform float time;\n"
         "uniform float deltaTime;\n"
         "uniform int frame;\n"
         "uniform float bpm;\n"
         "uniform float phase;\n";
}

std::string Plugin::BuildFragmentText(const std::string& body) const {
  std::string text = FragmentHeader();
  // Declares one uniform per parameter, in index order and named exactly as the parameter, which
  // is how ResolveUniformSet finds it again. Boolean and event parameters become bool and all
  // others float, e.g. a float parameter "gain" adds "uniform float gain;".
  for (size_t i = 0; i < GetNumParams(); ++i) {
    const Param* p = GetParam(i);
    if (p->GetType() == FF_TYPE_BOOLEAN || p->GetType() == FF_TYPE_EVENT)
      text += "uniform bool " + p->GetName() + ";\n";
    else
      text += "uniform float " + p->GetName() + ";\n";
  }
  // The body comes last, so it can use every declaration above it and must not declare them again.
  text += body;
  return text;
}

uint32_t Plugin::InitGL(const FFGLViewportStruct* viewport) {
  if (!viewport) return FF_FAIL;
  currentViewport = *viewport;
  // The text is assembled here, so parameters added after InitGL get no uniform in this program.
  // Every failure goes through DeInitGL, which releases whatever was made and calls Clean.
  if (!shader.Create("main", ffglex::kEffectVertexShader, BuildFragmentText(fragmentShaderCode))) {
    DeInitGL();
    return FF_FAIL;
  }
  if (!quad.Create()) {
    DeInitGL();
    return FF_FAIL;
  }
  // Uniform locations are resolved once per program, here, never per frame.
  ResolveUniformSet(shader.GetGLID(), mainUniforms);

  // Init runs last so that a derived class can use the linked program, the quad and the resolved
  // locations. A failing Init still tears all of them down.
  if (Init() != FF_SUCCESS) {
    DeInitGL();
    return FF_FAIL;
  }
  return FF_SUCCESS;
}

uint32_t Plugin::DeInitGL() {
  shader.Release();
  quad.Release();
  // Clean also runs after a failed InitGL, where Init may never have run, so it must cope with
  // objects that were never created.
  Clean();
  return FF_SUCCESS;
}

void Plugin::AbandonGL() {
  // The program and the quad forget their names, which stay with the context.
  shader.Abandon();
  quad.Abandon();
  // The derived hook runs after the base objects are forgotten, in the same order DeInitGL uses
  // for Clean.
  Abandon();
}

void Plugin::ResolveUniformSet(GLuint prog, UniformSet& out) const {
  // Every lookup goes through LookUpUniform, so each one is counted in Stats().
  auto loc = [prog](const char* name) { return ffglex::LookUpUniform(prog, name); };
  out.resolution = loc("resolution");
  out.time = loc("time");
  out.deltaTime = loc("deltaTime");
  out.frame = loc("frame");
  out.bpm = loc("bpm");
  out.phase = loc("phase");
  // The list is sized to the current parameter count and filled with -1, so params[i] belongs to
  // parameter i. A name the linker dropped stays -1.
  out.params.assign(GetNumParams(), -1);
  for (size_t i = 0; i < GetNumParams(); ++i) out.params[i] = loc(GetParam(i)->GetName().c_str());
}

void Plugin::ApplyUniformSet(const UniformSet& set) const {
  // glUniform calls act on the program in use, so the caller must bind it first, as Effect::Render
  // does. Negative locations are skipped, so a uniform the program never uses costs no call.
  if (set.resolution >= 0) glUniform2f(set.resolution, float(currentViewport.width), float(currentViewport.height));
  if (set.time >= 0) glUniform1f(set.time, timeNow);
  if (set.deltaTime >= 0) glUniform1f(set.deltaTime, deltaTime);
  if (set.frame >= 0) glUniform1i(set.frame, frame);
  if (set.bpm >= 0) glUniform1f(set.bpm, bpm);
  if (set.phase >= 0) glUniform1f(set.phase, barPhase);
  // The loop is bounded by both sizes, so parameters added after the set was resolved are left out
  // instead of being read past the end.
  for (size_t i = 0; i < set.params.size() && i < GetNumParams(); ++i) {
    if (set.params[i] < 0) continue;
    const Param* p = GetParam(i);
    // bool uniforms take integers, and any non-zero value sends 1, e.g. 0.3 becomes 1.
    if (p->GetType() == FF_TYPE_BOOLEAN || p->GetType() == FF_TYPE_EVENT)
      glUniform1i(set.params[i], p->GetValue() != 0.0f ? 1 : 0);
    else
      glUniform1f(set.params[i], p->GetValue());
  }
}

// Event parameters go back to 0 after Render, so a trigger from the host reaches the uniforms of
// exactly one frame.
void Plugin::ResetTriggers() {
  for (size_t i = 0; i < GetNumParams(); ++i) {
    Param* p = GetParam(i);
    if (p->GetType() == FF_TYPE_EVENT) p->SetValue(0.0f);
  }
}

uint32_t Plugin::ProcessOpenGL(ProcessOpenGLStruct* processData) {
  // Without a linked program the frame fails before the clock advances, so the frame count and the
  // time skip nothing.
  if (!shader.IsReady()) return FF_FAIL;
  StepClock();
  Update();
  const uint32_t result = Render(processData);
  ResetTriggers();
  return result;
}

// >>quick-start effect -----------------------------------------------------------------------

Effect::Effect() {
  SetMinInputs(1);
  SetMaxInputs(1);
}

std::string Effect::FragmentHeader() const {
  return Plugin::FragmentHeader() +
         "in vec2 i_uv;\n"
         "uniform sampler2D inputTexture;\n";
}

uint32_t Effect::Render(ProcessOpenGLStruct* processData) {
  // A missing input 0 fails before any GL call, leaving the program and bindings as they were.
  if (!processData || processData->numInputTextures < 1 || !processData->inputTextures ||
      !processData->inputTextures[0])
    return FF_FAIL;
  const FFGLTextureStruct& in = *processData->inputTextures[0];
  glUseProgram(shader.GetGLID());
  ApplyUniformSet(MainUniforms());
  {
    // The scoped objects restore the active unit and the 2D binding when this block ends, before
    // program 0 is bound.
    ffglex::ScopedSamplerActivation unit(0);
    ffglex::Scoped2DTextureBinding texture(in.Handle);
    shader.Set("inputTexture", 0);
    // Scales the quad's 0..1 coordinates down to the part of the texture that holds the image,
    // e.g. Width 1920 in HardwareWidth 2048 gives 0.9375.
    shader.Set("maxUV", float(in.Width) / float(in.HardwareWidth), float(in.Height) / float(in.HardwareHeight));
    quad.Draw();
  }
  glUseProgram(0);
  return FF_SUCCESS;
}

}  // namespace ffglqs
