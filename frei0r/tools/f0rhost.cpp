// f0rhost: a small frei0r host, for the tests and the Windows check. It loads a filter module
// through its exports only, as ffmpeg or MLT does, and knows nothing of the effect inside.
//
//   f0rhost info MODULE
//       the plug-in record and one line per parameter: index, name, type, explanation
//   f0rhost render MODULE --input IN --frames N --fps F --output OUT [--set NAME=VALUE]...
//       frame k (from 0) is read from IN (a PNG, or a pattern with %d such as in/f_%04d.png),
//       rendered at time k / F seconds and written to OUT (a pattern) as a straight-alpha PNG.
//       A double parameter takes the number as the module takes it (0 to 1), a string its text.
//
// Exit codes: 0 done; 1 the module or a frame failed (f0r_construct returning NULL included);
// 2 a bad command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "frei0r/tools/ModuleLoader.h"
#include "host/media/Image.h"

namespace {

std::string Numbered(const std::string& pattern, int k) {
  if (pattern.find('%') == std::string::npos) return pattern;
  char buf[4096];
  std::snprintf(buf, sizeof buf, pattern.c_str(), k);
  return buf;
}

const char* TypeName(int type) {
  switch (type) {
    case f0r::kParamBool: return "bool";
    case f0r::kParamDouble: return "double";
    case f0r::kParamColor: return "color";
    case f0r::kParamPosition: return "position";
    case f0r::kParamString: return "string";
    default: return "unknown";
  }
}

int Info(f0r::Module& m) {
  f0r::PluginInfo info{};
  m.pluginInfo(&info);
  std::printf("name: %s\nauthor: %s\ntype: %d\ncolour model: %d\nfrei0r: %d\nversion: %d.%d\nparameters: %d\n",
              info.name, info.author, info.plugin_type, info.color_model, info.frei0r_version, info.major_version,
              info.minor_version, info.num_params);
  for (int i = 0; i < info.num_params; ++i) {
    f0r::ParamInfo p{};
    m.paramInfo(&p, i);
    std::printf("%d\t%s\t%s\t%s\n", i, p.name, TypeName(p.type), p.explanation);
  }
  return 0;
}

int Render(f0r::Module& m, int argc, char** argv) {
  std::string input, output;
  int frames = 0;
  double fps = 0.0;
  std::vector<std::pair<std::string, std::string>> settings;
  for (int i = 0; i + 1 < argc; i += 2) {
    const std::string opt = argv[i], val = argv[i + 1];
    if (opt == "--input") input = val;
    else if (opt == "--output") output = val;
    else if (opt == "--frames") frames = std::atoi(val.c_str());
    else if (opt == "--fps") fps = std::atof(val.c_str());
    else if (opt == "--set" && val.find('=') != std::string::npos)
      settings.emplace_back(val.substr(0, val.find('=')), val.substr(val.find('=') + 1));
    else {
      std::fprintf(stderr, "f0rhost: unknown option %s\n", opt.c_str());
      return 2;
    }
  }
  if (input.empty() || output.empty() || frames < 1 || fps <= 0.0) {
    std::fprintf(stderr, "f0rhost: render needs --input, --output, --frames and --fps\n");
    return 2;
  }
  fxhost::Image in, out;
  std::string err;
  if (!fxhost::ReadImageFile(Numbered(input, 0), &in, &err)) {
    std::fprintf(stderr, "f0rhost: %s\n", err.c_str());
    return 1;
  }
  f0r::PluginInfo info{};
  m.pluginInfo(&info);
  f0r::Instance inst = m.construct(static_cast<unsigned>(in.width), static_cast<unsigned>(in.height));
  if (inst == nullptr) {
    std::fprintf(stderr, "f0rhost: the module made no instance at %dx%d\n", in.width, in.height);
    return 1;
  }
  for (const auto& s : settings) {
    int index = -1, type = 0;
    for (int i = 0; i < info.num_params && index < 0; ++i) {
      f0r::ParamInfo p{};
      m.paramInfo(&p, i);
      if (s.first == p.name) index = i, type = p.type;
    }
    if (index < 0) {
      std::fprintf(stderr, "f0rhost: the module has no parameter %s\n", s.first.c_str());
      m.destruct(inst);
      return 2;
    }
    if (type == f0r::kParamString) {
      const char* text = s.second.c_str();
      m.setParam(inst, &text, index);
    } else {
      double v = std::atof(s.second.c_str());
      m.setParam(inst, &v, index);
    }
  }
  int rc = 0;
  out.Resize(in.width, in.height);
  for (int k = 0; k < frames && rc == 0; ++k) {
    if (k > 0 && !fxhost::ReadImageFile(Numbered(input, k), &in, &err)) {
      std::fprintf(stderr, "f0rhost: %s\n", err.c_str());
      rc = 1;
      break;
    }
    if (in.width != out.width || in.height != out.height) {
      std::fprintf(stderr, "f0rhost: frame %d has another size\n", k);
      rc = 1;
      break;
    }
    m.update(inst, k / fps, reinterpret_cast<const uint32_t*>(in.rgba.data()), reinterpret_cast<uint32_t*>(out.rgba.data()));
    if (!fxhost::WritePngAtomic(Numbered(output, k), out, &err)) {
      std::fprintf(stderr, "f0rhost: %s\n", err.c_str());
      rc = 1;
    }
  }
  m.destruct(inst);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "info") != 0 && std::strcmp(argv[1], "render") != 0)) {
    std::fprintf(stderr, "usage: f0rhost info MODULE | f0rhost render MODULE --input IN --frames N --fps F "
                         "--output OUT [--set NAME=VALUE]...\n");
    return 2;
  }
  f0r::Module m;
  if (!f0r::Load(argv[2], &m)) return 1;
  if (m.init() == 0) {
    std::fprintf(stderr, "f0rhost: f0r_init failed\n");
    return 1;
  }
  const int rc = std::strcmp(argv[1], "info") == 0 ? Info(m) : Render(m, argc - 3, argv + 3);
  m.deinit();
  return rc;
}
