#include "framework/ShaderAssembly.h"

#include <cstring>

#include "shaders/CommonLibrary.h"
#include "shaders/MemoryMains.h"
#include "shaders/SafeMath.h"
#include "shaders/WrapperMain.h"

namespace qfx {
namespace {

// Source-string numbers of the assembled programs, for the compiler's messages: an error reads
// "<source>:<line>", and the effect's text is source 1 from its own line 1, so its author can find
// the line. What comes before it is source 0 (its lines as they stand in the whole text), what
// comes after it source 2 from line 1.
constexpr const char kEffectTextStarts[] = "\n#line 1 1\n";
constexpr const char kEffectTextEnds[] = "\n#line 1 2\n";

bool IsIdentOrMemberChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// Replaces the first occurrence of `from` by `to`; the rest stays as it is.
void ReplaceFirst(std::string& text, const char* from, const char* to) {
  const size_t p = text.find(from);
  if (p != std::string::npos) text.replace(p, std::strlen(from), to);
}

// Plain substring replacement of every occurrence, scanning on after each replaced one.
void ReplaceAll(std::string& text, const char* from, const char* to) {
  const size_t fromLen = std::strlen(from), toLen = std::strlen(to);
  if (fromLen == 0) return;
  for (size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + toLen)) text.replace(p, fromLen, to);
}

// Pre and state texts differ only in their define and their one-line main.
std::string AssembleMemoryText(const std::string& effectText, const char* define, const char* mainLine) {
  std::string e = effectText;
  ReplaceFirst(e, "void main()", "void fxUnusedMainQuarn()");

  std::string body;
  body.reserve(std::strlen(shaders::kCommonLibrary) + e.size() + std::strlen(mainLine) + 2);
  body += shaders::kCommonLibrary;
  body += kEffectTextStarts;
  body += e;
  body += kEffectTextEnds;
  body += mainLine;
  body += '\n';
  body = RewriteSafeCalls(std::move(body));

  std::string text = define;
  text += "\nvec2 fxUV = vec2(0.0);\nvec2 fxUV0 = vec2(0.0);\nuniform sampler2D revealField;\n";
  text += shaders::kSafeMath;
  text += body;
  return text;
}

}  // namespace

void ReplaceCalls(std::string& text, const char* name, const char* replacement) {
  const size_t nameLen = std::strlen(name), replLen = std::strlen(replacement);
  if (nameLen == 0) return;
  size_t p = text.find(name);
  while (p != std::string::npos) {
    const bool partOfOther = p > 0 && IsIdentOrMemberChar(text[p - 1]);
    size_t q = p + nameLen;
    if (!partOfOther && q < text.size()) {
      while (q < text.size() && (text[q] == ' ' || text[q] == '\t')) ++q;
      if (q < text.size() && text[q] == '(') {
        text.replace(p, nameLen, replacement);
        // Continue after the replacement: it never contains the name again.
        p += replLen;
        p = text.find(name, p);
        continue;
      }
    }
    p = text.find(name, p + 1);
  }
}

std::string RewriteSafeCalls(std::string text) {
  ReplaceCalls(text, "smoothstep", "fxSmoothstep");
  ReplaceCalls(text, "normalize", "fxNormalize");
  ReplaceCalls(text, "sqrt", "fxSqrt");
  ReplaceCalls(text, "pow", "fxPow");
  ReplaceCalls(text, "atan", "fxAtan");
  ReplaceCalls(text, "log2", "fxLog2");
  ReplaceCalls(text, "log", "fxLog");
  return text;
}

std::string FeatureHeader(const AssemblyFlags& flags) {
  std::string h = "#define FX_GENERIC_INERTIA ";
  h += flags.genericInertia ? "1" : "0";
  h += "\n#define FX_MAKE_3D ";
  h += flags.studio3D ? "1" : "0";
  h += "\n#define FX_MOTION_REVEAL ";
  h += flags.motionEnabled ? "1" : "0";
  h += "\n#define FX_BRAND ";
  h += flags.brandEnabled ? "1" : "0";
  if (flags.inertiaSource == 1 || flags.inertiaSource == 2) {
    h += "\n#define FX_INERTIA_SOURCE ";
    h += flags.inertiaSource == 1 ? "1" : "2";
  }
  // Set by main before the effect runs; initialised here all the same, since a compiler warns of a
  // global that functions above main read before it is set.
  h += "\nvec2 fxUV = vec2(0.0);\n"
       "vec2 fxUV0 = vec2(0.0);\n"
       "uniform sampler2D revealField;\n"
       "uniform sampler2D inertiaField;\n"
       "uniform float fxInertiaPre;\n"
       "uniform float fxCleanOutput;\n";
  return h;
}

std::string AssembleMainText(const std::string& effectText, const AssemblyFlags& flags) {
  std::string e = effectText;
  ReplaceFirst(e, "void main()", "void fxMainQuarn()");
  ReplaceAll(e, "i_uv", "fxUV");

  std::string body;
  body.reserve(std::strlen(shaders::kCommonLibrary) + e.size() + std::strlen(shaders::kWrapperMain));
  body += shaders::kCommonLibrary;
  body += kEffectTextStarts;
  body += e;
  body += kEffectTextEnds;
  body += shaders::kWrapperMain;
  body = RewriteSafeCalls(std::move(body));

  std::string text = FeatureHeader(flags);
  text += shaders::kSafeMath;
  text += body;
  return text;
}

std::string AssemblePreText(const std::string& effectText) {
  return AssembleMemoryText(effectText, "#define FX_PRE 1", shaders::kPreMain);
}

std::string AssembleStateText(const std::string& effectText) {
  return AssembleMemoryText(effectText, "#define FX_STATE 1", shaders::kStateMain);
}

}  // namespace qfx
