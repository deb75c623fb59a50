// A framework effect whose text calls log of a vec2: after the safe-call rewrite no overload
// matches, so GL initialisation must fail cleanly and report the compiler's log to the host.
#include "ffgl/PluginRegistry.h"
#include "framework/FXBase.h"

namespace {

const char* const kBadText = R"GLSL(
void main()
{
  vec2 l = log(vec2(2.0, 3.0));
  fragColor = vec4(l, 0.0, 1.0);
}
)GLSL";

class BadShader : public qfx::FXBase {
 public:
  static constexpr const char* kName = "Test Bad Shader";
  BadShader() : FXBase(kName) { InitEffect(kBadText, false, 0, 2); }
};

ffgl::PluginInfo MakeInfo() {
  ffgl::PluginInfo info;
  info.uniqueId = "QBAD";
  info.name = BadShader::kName;
  info.factory = &ffgl::CreateInstance<BadShader>;
  return info;
}

const ffgl::PluginInfo g_info = MakeInfo();
const ffgl::PluginRegistration g_registration(g_info);

}  // namespace
