// A premultiplied passthrough built with our FFGL layer: it lets the host and the layer be
// tested end to end without the framework. One parameter so the parameter calls have a target.
#include "ffgl/FFGLPlugin.h"
#include "ffgl/PluginRegistry.h"

namespace {

const char* const kPassthroughFS = R"GLSL(
uniform vec2 maxUV;
void main()
{
  vec4 c = texture(inputTexture, i_uv);
  fragColor = vec4(min(c.rgb, vec3(c.a)), c.a) * Gain;
}
)GLSL";

class Passthrough : public ffglqs::Effect {
 public:
  Passthrough() {
    AddParam(ffglqs::ParamRange::Create("Gain", 1.0f, RangeStruct{0.0f, 1.0f}));
    AddParam(ffglqs::ParamOption::Create("Mode", {"First", "Second"}, 0));
    SetFragmentShader(kPassthroughFS);
  }
};

ffgl::PluginInfo MakeInfo() {
  ffgl::PluginInfo info;
  info.uniqueId = "QPAS";
  info.name = "Test Passthrough";
  info.type = FF_EFFECT;
  info.factory = &ffgl::CreateInstance<Passthrough>;
  return info;
}

const ffgl::PluginInfo g_info = MakeInfo();
const ffgl::PluginRegistration g_registration(g_info);

}  // namespace
