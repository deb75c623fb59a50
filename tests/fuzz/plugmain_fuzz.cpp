// plugmain_fuzz: a seeded, deterministic random host for plugMain.
//
// It loads the plug-in as a host does and makes N calls with random function codes (known,
// retired and never defined), instance ids (live, deleted, NULL, made up), values (random bits,
// NaN and infinities, zero and huge sizes) and structs full of junk, in any order: frames before
// instantiation, teardown twice, deinitialise with live instances, calls with no GL context
// current. What a host promises it keeps: every pointer it passes is NULL or points at memory of
// the struct's size, and a buffer the plug-in writes into is as large as the host says. Crashes
// and sanitizer reports end the run; so do broken invariants (a frame or an instantiation without
// a GL context that does not fail, GL state left changed by a frame, a fresh instance at the
// end that no longer renders).
//
//   plugmain_fuzz [--calls N] [--seed S] [--plugin PATH]
//
// Prints "<N> calls clean" on success (exit 0); a failure names the call and its seed.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "host/gl/EglContext.h"
#include "host/gl/FrameIO.h"
#include "host/gl/GLStateCheck.h"
#include "host/loader/HostABI.h"
#include "host/loader/PluginLibrary.h"

using namespace fxhost;

namespace {

constexpr size_t kMaxLive = 3;
constexpr int kOutW = 32, kOutH = 24;

class Fuzzer {
 public:
  Fuzzer(PluginLibrary& lib, FrameIO& io, EglContext& ctx, uint64_t seed) : lib(lib), io(io), ctx(ctx), rng(seed) {
    junk.resize(4096);
  }

  // One random action; false when an invariant broke (message in `failure`).
  bool Step();
  uint64_t Calls() const { return calls; }
  const std::string& Failure() const { return failure; }
  // Deletes every live instance with the context current.
  void Finish();
  std::vector<FFInstanceID> live;

 private:
  uint32_t U32() { return uint32_t(rng()); }
  uint32_t Below(uint32_t n) { return n ? uint32_t(rng() % n) : 0; }
  bool Chance(uint32_t percent) { return Below(1000) < percent * 10; }

  FFMixed Call(uint32_t code, FFMixed in, FFInstanceID id) {
    ++calls;
    lastCode = code;
    return lib.Call(code, in, id);
  }
  // Refills the junk area with random bytes; a NUL ends it so strings read from it end.
  uint8_t* Junk(size_t bytes) {
    for (size_t i = 0; i < bytes && i < junk.size(); ++i) junk[i] = uint8_t(rng());
    junk[junk.size() - 1] = 0;
    return junk.data();
  }
  float SpecialFloat();
  uint32_t Size();
  FFInstanceID AnyInstance();
  FFMixed ScalarInput();
  FFMixed StructInput(uint32_t code);
  bool Fail(const std::string& what) {
    failure = what + " (call " + std::to_string(calls) + ", code " + std::to_string(lastCode) + ")";
    return false;
  }
  bool Instantiate();
  bool Process();
  void Forget(FFInstanceID id);

  PluginLibrary& lib;
  FrameIO& io;
  EglContext& ctx;
  std::mt19937_64 rng;
  std::vector<uint8_t> junk;
  std::vector<FFInstanceID> dead;
  bool contextCurrent = true;
  uint64_t calls = 0;
  uint32_t lastCode = 0;
  std::string failure;
  // Structs handed to the plug-in, kept alive for the call.
  TextureStruct textures[4];
  TextureStruct* textureList[4];
  ProcessOpenGLStruct process{};
  HostInfoStruct hostInfo{};
  char text[2][24];
  GetStringStruct getString{};
  char stringBuffer[64];
};

float Fuzzer::SpecialFloat() {
  switch (Below(10)) {
    case 0:
      return std::numeric_limits<float>::quiet_NaN();
    case 1:
      return std::numeric_limits<float>::infinity();
    case 2:
      return -std::numeric_limits<float>::infinity();
    case 3:
      return std::numeric_limits<float>::max();
    case 4:
      return std::numeric_limits<float>::denorm_min();
    case 5:
      return -1e30f;
    case 6: {
      float f;
      const uint32_t bits = U32();
      std::memcpy(&f, &bits, 4);
      return f;
    }
    default:
      return float(int(Below(2001)) - 1000) / 100.0f;
  }
}

// Sizes a host may send: zero, one, ordinary, the limit, just beyond it and absurd.
uint32_t Fuzzer::Size() {
  static const uint32_t sizes[] = {0, 1, 2, 15, 16, 17, 34, 640, 1024, 16384, 16385, 65536, 0x7FFFFFFF, 0xFFFFFFFF};
  return Chance(20) ? U32() : sizes[Below(sizeof sizes / sizeof sizes[0])];
}

FFInstanceID Fuzzer::AnyInstance() {
  const uint32_t pick = Below(100);
  if (pick < 50 && !live.empty()) return live[Below(uint32_t(live.size()))];
  if (pick < 65 && !dead.empty()) return dead[Below(uint32_t(dead.size()))];
  if (pick < 80) return nullptr;
  if (pick < 90) return Junk(64);                                  // memory, but no instance
  return reinterpret_cast<FFInstanceID>(uintptr_t(rng()) | 1u);   // never dereferenceable as one
}

FFMixed Fuzzer::ScalarInput() {
  switch (Below(4)) {
    case 0:
      return MixedUInt(U32());
    case 1:
      return MixedUInt(Below(40));  // parameter indices and capability codes, in and out of range
    case 2: {
      const float f = SpecialFloat();
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      return MixedUInt(bits);
    }
    default:
      return MixedUInt(Size());
  }
}

// Input of a code that takes a pointer: NULL, or a struct of that code's size full of junk, with
// the pointers inside it NULL or pointing at memory the host owns.
FFMixed Fuzzer::StructInput(uint32_t code) {
  if (Chance(15)) return MixedPointer(nullptr);
  switch (code) {
    case kSetHostInfo: {
      for (auto& t : text) {
        for (char& c : t) c = char(rng());
        t[sizeof t - 1] = 0;
      }
      hostInfo.name = Chance(30) ? nullptr : text[0];
      hostInfo.version = Chance(30) ? nullptr : text[1];
      return MixedPointer(&hostInfo);
    }
    case kGetParamGroup:
    case kGetParamDisplayName:
      getString.parameterNumber = Chance(50) ? Below(30) : U32();
      getString.address = Chance(10) ? nullptr : stringBuffer;
      getString.maxToWrite = Below(sizeof stringBuffer + 1);  // what the host really has
      return MixedPointer(&getString);
    case kSetTime: {
      double t = Chance(30) ? double(SpecialFloat()) : double(U32()) * 1e-3;
      if (Chance(5)) t = std::numeric_limits<double>::quiet_NaN();
      std::memcpy(Junk(64), &t, sizeof t);
      return MixedPointer(junk.data());
    }
    default: {
      // Plain structs (set-parameter, range, element pairs, beat info, viewport, thumbnail and
      // event records): random bytes, with small indices and special floats mixed in.
      uint8_t* p = Junk(64);
      if (Chance(50)) {
        const uint32_t index = Below(30);
        std::memcpy(p, &index, 4);
      }
      if (Chance(50)) {
        const float f = SpecialFloat();
        std::memcpy(p + 8, &f, 4);
      }
      // The thumbnail and events records carry a pointer at offset 8: the host's, or NULL.
      if (code == kGetThumbnail || code == kGetParameterEvents) {
        void* buffer = Chance(50) ? nullptr : static_cast<void*>(stringBuffer);
        std::memcpy(p + 8, &buffer, sizeof buffer);
      }
      return MixedPointer(p);
    }
  }
}

void Fuzzer::Forget(FFInstanceID id) {
  live.erase(std::remove(live.begin(), live.end(), id), live.end());
  if (std::find(dead.begin(), dead.end(), id) == dead.end()) dead.push_back(id);
  if (dead.size() > 8) dead.erase(dead.begin());
}

bool Fuzzer::Instantiate() {
  ViewportStruct vp{Chance(80) ? 0 : Size(), Chance(80) ? 0 : Size(), Size(), Size()};
  if (Chance(60)) {
    vp.width = 1 + Below(64);
    vp.height = 1 + Below(64);
  }
  io.BindOutput();
  const FFMixed r = Call(kInstantiateGL, Chance(5) ? MixedPointer(nullptr) : MixedPointer(&vp), nullptr);
  if (IsFailedPointer(r)) return true;
  if (!contextCurrent) return Fail("an instance was made without a GL context");
  live.push_back(r.PointerValue);
  dead.erase(std::remove(dead.begin(), dead.end(), r.PointerValue), dead.end());
  return true;
}

bool Fuzzer::Process() {
  // Mostly the real input; otherwise sizes and names a host might get wrong.
  const uint32_t count = Chance(85) ? 1 : Below(5);
  for (uint32_t i = 0; i < 4; ++i) {
    TextureStruct t = *io.InputTexture();
    if (Chance(25)) {
      switch (Below(4)) {
        case 0:
          t.Width = Size();
          break;
        case 1:
          t.Height = Size();
          break;
        case 2:
          // A long, thin texture up to the limit (large in one direction only, so a frame stays cheap).
          t.HardwareWidth = Chance(50) ? 16384 : t.HardwareWidth;
          t.HardwareHeight = t.HardwareWidth == 16384 ? 1 + Below(16) : 16384;
          t.Width = 1 + Below(t.HardwareWidth);
          t.Height = 1 + Below(t.HardwareHeight);
          break;
        default:
          t.Handle = Chance(50) ? 0 : U32();
          break;
      }
    }
    textures[i] = t;
    textureList[i] = Chance(5) ? nullptr : &textures[i];
  }
  process.numInputTextures = count;
  process.inputTextures = Chance(3) ? nullptr : textureList;
  process.HostFBO = io.OutputFbo();
  const FFInstanceID id = AnyInstance();
  if (contextCurrent) io.BindOutput();
  const uint32_t r = Call(kProcessOpenGL, Chance(3) ? MixedPointer(nullptr) : MixedPointer(&process), id).UIntValue;
  if (r == kFFSuccess && !contextCurrent) return Fail("a frame succeeded without a GL context");
  if (contextCurrent) {
    const std::string state = CheckDefaultState(io.OutputFbo(), io.Viewport());
    if (!state.empty())
      return Fail(std::string(r == kFFSuccess ? "GL state after a frame: " : "GL state after a refused frame: ") +
                  state);
  }
  return true;
}

bool Fuzzer::Step() {
  // Per 1000 steps: 1 context switch, 1 instantiation, 1 teardown, 5 frames (GL work is what
  // costs: these are few, so that a long run reaches its count), 10 (de)initialisations.
  const uint32_t pick = Below(1000);
  if (pick < 1) {  // the host drops or restores its context
    if (contextCurrent) {
      EglContext::ReleaseCurrent();
      contextCurrent = false;
    } else {
      ctx.MakeCurrent();
      contextCurrent = true;
    }
    return true;
  }
  if (pick < 2) {
    if (live.size() >= kMaxLive) return true;
    return Instantiate();
  }
  if (pick < 3) {  // GL teardown, of anything
    const FFInstanceID id = AnyInstance();
    const bool wasLive = std::find(live.begin(), live.end(), id) != live.end();
    if (contextCurrent) io.BindOutput();
    const uint32_t r = Call(kDeinstantiateGL, ScalarInput(), id).UIntValue;
    if (wasLive) {
      if (r != kFFSuccess) return Fail("teardown of a live instance failed");
      Forget(id);
    } else if (r != kFFFail) {
      return Fail("teardown of an id never given out succeeded");
    }
    return true;
  }
  if (pick < 8) return Process();
  if (pick < 18) {  // initialise and deinitialise, in any order, instances or not
    Call(Chance(50) ? kInitialiseV2 : kDeinitialise, ScalarInput(), AnyInstance());
    return true;
  }

  // Any other code, defined or not.
  static const uint32_t pointerCodes[] = {kSetParameter,      kSetTime,         kResize,         kGetParameterElementName,
                                          kGetParameterElementValue, kSetParameterElementValue, kSetBeatInfo,
                                          kSetHostInfo,       kGetRange,        kGetThumbnail,   44,
                                          kGetParameterEvents, 48,              kGetParamGroup,  kGetParamDisplayName};
  uint32_t code = Chance(90) ? Below(60) : U32();
  if (code == kProcessOpenGL || code == kInstantiateGL || code == kDeinstantiateGL) code = kGetInfo;
  const bool takesPointer =
      std::find(std::begin(pointerCodes), std::end(pointerCodes), code) != std::end(pointerCodes);
  const FFMixed in = takesPointer ? StructInput(code) : ScalarInput();
  const FFMixed r = Call(code, in, AnyInstance());
  // Unknown and retired codes fail.
  const bool retiredOrUnknown = code == 1 || code == 3 || code == 11 || code == 12 || code == 14 ||
                                (code >= 24 && code <= 30) || code >= 52;
  if (retiredOrUnknown && r.UIntValue != kFFFail) return Fail("an unknown or retired code did not fail");
  // Strings handed back must end within a sane length.
  if ((code == kGetParameterName || code == kGetParameterDisplay || code == kGetParameterElementName) &&
      !IsFailedPointer(r) && !std::memchr(r.PointerValue, 0, 4096))
    return Fail("a returned string has no end");
  if (calls % 4096 == 0) TakePluginLog();
  return true;
}

void Fuzzer::Finish() {
  if (!contextCurrent) {
    ctx.MakeCurrent();
    contextCurrent = true;
  }
  io.BindOutput();
  for (FFInstanceID id : std::vector<FFInstanceID>(live)) {
    Call(kDeinstantiateGL, MixedUInt(0), id);
    Forget(id);
  }
}

bool ParseArgs(int argc, char** argv, uint64_t* calls, uint64_t* seed, std::string* plugin) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return false;
    if (a == "--calls") {
      *calls = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--seed") {
      *seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--plugin") {
      *plugin = argv[++i];
    } else {
      return false;
    }
  }
  return *calls > 0;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t calls = 20000, seed = 1;
  std::string plugin = QFX_PLUGIN_PATH;
  if (!ParseArgs(argc, argv, &calls, &seed, &plugin)) {
    std::fprintf(stderr, "usage: plugmain_fuzz [--calls N] [--seed S] [--plugin PATH]\n");
    return 2;
  }
  std::string err;
  EglContext ctx;
  if (!ctx.Create(&err)) {
    std::fprintf(stderr, "plugmain_fuzz: %s\n", err.c_str());
    return 1;
  }
  PluginLibrary lib;
  FrameIO io;
  Image input;
  input.Resize(16, 16);
  for (size_t i = 0; i < input.rgba.size(); ++i) input.rgba[i] = uint8_t((i * 37) & 0xFF) | ((i & 3) == 3 ? 0xFF : 0);
  for (size_t i = 0; i < input.rgba.size(); i += 4)
    for (int c = 0; c < 3; ++c) input.rgba[i + c] = std::min(input.rgba[i + c], input.rgba[i + 3]);
  if (!lib.Load(plugin, &err) || !io.CreateOutput(kOutW, kOutH, &err) || !io.UploadInput(input, true, &err)) {
    std::fprintf(stderr, "plugmain_fuzz: %s\n", err.c_str());
    return 1;
  }
  SetPluginLogEcho(false);

  Fuzzer fuzzer(lib, io, ctx, seed);
  uint64_t nextReport = 100000;
  while (fuzzer.Calls() < calls) {
    if (fuzzer.Calls() >= nextReport) {
      std::fprintf(stderr, "plugmain_fuzz: %llu calls\n", static_cast<unsigned long long>(nextReport));
      nextReport += 100000;
    }
    if (!fuzzer.Step()) {
      std::fprintf(stderr, "plugmain_fuzz: seed %llu: %s\n", static_cast<unsigned long long>(seed),
                   fuzzer.Failure().c_str());
      return 1;
    }
  }
  fuzzer.Finish();

  // The library still works as a host expects: a fresh instance renders a frame.
  lib.Call(kInitialiseV2, MixedUInt(0), nullptr);
  PluginInstance inst(lib);
  io.BindOutput();
  if (!inst.Instantiate(kOutW, kOutH, &err)) {
    std::fprintf(stderr, "plugmain_fuzz: seed %llu: after the run: %s\n", static_cast<unsigned long long>(seed),
                 err.c_str());
    return 1;
  }
  inst.SetTime(1.0);
  TextureStruct* tex = io.InputTexture();
  const uint32_t r = inst.Process(&tex, 1, io.OutputFbo());
  inst.Deinstantiate();
  io.Release();
  lib.Unload();
  ctx.Destroy();
  if (r != kFFSuccess) {
    std::fprintf(stderr, "plugmain_fuzz: seed %llu: a fresh instance's frame failed after the run\n",
                 static_cast<unsigned long long>(seed));
    return 1;
  }
  std::printf("plugmain_fuzz: seed %llu: %llu calls clean\n", static_cast<unsigned long long>(seed),
              static_cast<unsigned long long>(fuzzer.Calls()));
  return 0;
}
