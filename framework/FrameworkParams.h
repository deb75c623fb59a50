// The framework parameters: the ones every effect of the family gets after its own, from one
// table (FrameworkParams.cpp) that gives each its name, range or option labels, the FrameParams
// field it fills and when it is added. The table makes the parameters, finds them once the list
// is final, and reads them into the frame's FrameParams; their defaults are FrameParams' own.
#pragma once

#include <memory>
#include <vector>

#include "ffgl/FFGLPlugin.h"
#include "framework/FrameContext.h"

namespace qfx {

constexpr int kFrameworkParamCount = 15;

// What decides the framework's part of the parameter list.
struct FrameworkParamChoice {
  bool motion = false;    // the motion group (effects without a Motion_Sens of their own)
  bool studio3D = false;  // Studio_3D
  int maskPreset = 0;     // 1: Mask_Source defaults to "Luma Key"; 2: Scope defaults to "Full Frame"
};

// The defaults for an effect's mask preset: FrameParams' own, with the preset's Scope or Mask_Source.
FrameParams FrameworkDefaults(int maskPreset);

// The framework parameters for `choice`, in host order, each at its default.
std::vector<std::shared_ptr<ffglqs::Param>> CreateFrameworkParams(const FrameworkParamChoice& choice);

// The plug-in's parameter of each table row, looked up by name (null where the list has none).
struct FrameworkParamRefs {
  const ffglqs::Param* row[kFrameworkParamCount] = {};
};
FrameworkParamRefs FindFrameworkParams(const CFFGLPluginManager& plugin);

// The frame's values: every field whose parameter exists takes its value (option indices rounded
// for integer fields) and sets its presence flag; the others keep the values of `defaults`.
void ReadFrameParams(const FrameworkParamRefs& refs, const FrameParams& defaults, FrameParams& out);

}  // namespace qfx
