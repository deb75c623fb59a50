// Shader assembly: turns an effect's plain fragment text into the texts of the
// programs that run it. Pure string work, done once per instance; nothing is
// compiled here and nothing can fail (a broken text shows up at GL init).
//
// Main text  = feature header + safe math + Rewrite(library + effect + wrapper main)
//   with the effect's first "void main()" renamed fxMainQuarn and every "i_uv"
//   in the effect text turned into fxUV.
// Pre / state text = define + declarations + safe math
//   + Rewrite(library + effect (main renamed fxUnusedMainQuarn) + one-line main).
#pragma once

#include <string>

namespace qfx {

struct AssemblyFlags {
  bool genericInertia = false;  // FX_GENERIC_INERTIA: the wrapper displaces fxUV by the body inertia
  bool studio3D = false;        // FX_MAKE_3D: the wrapper applies make3DPM with Studio_3D
  bool motionEnabled = false;   // FX_MOTION_REVEAL: the wrapper shows the effect only where it moves
  bool brandEnabled = false;    // FX_BRAND: the wrapper composites the brand logo
  // Only for the specialised main texts (never the SDK's main text): the one inertia source the
  // wrapper compiles, instead of choosing per pixel by fxInertiaPre.
  // 0 both (chosen per pixel), 1 the nine taps of the physics field, 2 the low-pass target.
  int inertiaSource = 0;
};

// Replaces, in place, every call of `name` by a call of `replacement`. A call is
// an occurrence not preceded by a letter, digit, '_' or '.', followed by
// optional blanks/tabs and '('. A newline before the parenthesis, or the name
// ending the text, is not a call. Case-sensitive.
void ReplaceCalls(std::string& text, const char* name, const char* replacement);

// smoothstep, normalize, sqrt, pow, atan, log2, log -> fxSmoothstep, ... fxLog.
// Idempotent: the replacements never match a name again.
std::string RewriteSafeCalls(std::string text);

// The "#define FX_... 0|1" lines and the framework declarations of the main text. A fixed
// inertia source adds "#define FX_INERTIA_SOURCE n" after the four switches.
std::string FeatureHeader(const AssemblyFlags& flags);

// The main program's fragment text (what follows the platform's prefix).
std::string AssembleMainText(const std::string& effectText, const AssemblyFlags& flags);

// The pre-pass and state programs' fragment texts, for effects providing fxPre / fxState.
std::string AssemblePreText(const std::string& effectText);
std::string AssembleStateText(const std::string& effectText);

}  // namespace qfx
