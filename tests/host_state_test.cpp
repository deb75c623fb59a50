// The host's GL side on a real llvmpipe context: the default-state check catches each kind of
// leaked state, two contexts stay independent, and the loader refuses what is not a plug-in.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/gl/EglContext.h"
#include "host/gl/FrameIO.h"
#include "host/gl/GLStateCheck.h"
#include "host/gl/HostGL.h"
#include "host/loader/PluginLibrary.h"

namespace {

class HostState : public ::testing::Test {
 protected:
  // The order matters: Create makes the new context current, so the output framebuffer is made in
  // it, and binding that 16x8 output makes it part of the default state that Check compares
  // against; every test starts with Check() returning "".
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(ctx_.Create(&err)) << err;
    ASSERT_TRUE(io_.CreateOutput(16, 8, &err)) << err;
    io_.BindOutput();
  }
  // ctx_ is made current again before io_ is released because a test may leave another context
  // current, and the output's GL objects belong to ctx_.
  void TearDown() override {
    if (ctx_.Valid()) {
      ctx_.MakeCurrent();
      io_.Release();
    }
    ctx_.Destroy();
  }
  // An empty string means the state matches the default for this output framebuffer and viewport;
  // otherwise the report names each difference, and the leak cases below search it for a phrase.
  std::string Check() { return fxhost::CheckDefaultState(io_.OutputFbo(), io_.Viewport()); }

  fxhost::EglContext ctx_;
  fxhost::FrameIO io_;
};

TEST_F(HostState, HostItselfLeavesDefaultStateAfterUploadAndReadback) {
  EXPECT_EQ(Check(), "");
  fxhost::Image img;
  img.Resize(10, 6);
  std::string err;
  // Both the unpadded and the padded upload are checked, each followed by a clear and a readback,
  // so a binding left by any of these three steps shows up.
  for (bool pad : {false, true}) {
    ASSERT_TRUE(io_.UploadInput(img, pad, &err)) << err;
    io_.ClearOutput();
    EXPECT_EQ(Check(), "") << "after upload, pad=" << pad;
    fxhost::Image out;
    ASSERT_TRUE(io_.ReadOutput(&out));
    EXPECT_EQ(Check(), "") << "after readback, pad=" << pad;
  }
}

// Texel row 0 of the input texture must hold the picture's bottom row (UV (0,0) is the picture's
// bottom-left), and with padding everything right of and above the picture is magenta.
TEST_F(HostState, InputTextureIsBottomUpAndPaddedWithMagenta) {
  // The 10x6 picture has a red top row (row 0) and a blue bottom row (row 5), so reading texels
  // tells which way up the upload went.
  const fxhost::HostGL& gl = fxhost::GL();
  fxhost::Image img;
  img.Resize(10, 6);
  for (int x = 0; x < 10; ++x) {
    img.Pixel(x, 0)[0] = img.Pixel(x, 0)[3] = 255;  // top row red
    img.Pixel(x, 5)[2] = img.Pixel(x, 5)[3] = 255;  // bottom row blue
  }
  std::string err;
  ASSERT_TRUE(io_.UploadInput(img, true, &err)) << err;
  const fxhost::TextureStruct* t = io_.InputTexture();
  EXPECT_EQ(t->Width, 10u);
  EXPECT_EQ(t->Height, 6u);
  // HardwareWidth must be PaddedSize(10) and at least 74, which leaves at least 64 columns of
  // padding right of the picture.
  EXPECT_EQ(t->HardwareWidth, static_cast<uint32_t>(fxhost::PaddedSize(10)));
  EXPECT_GE(t->HardwareWidth, 64u + 10u) << "padding should be generous";
  // The input texture is attached to a scratch framebuffer so that ReadPixels reads its texels
  // directly; this binding is not default state, which is why the output is bound again before the
  // final Check.
  GLuint fbo = 0;
  gl.GenFramebuffers(1, &fbo);
  gl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
  gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->Handle, 0);
  auto texel = [&](int x, int y) {
    uint8_t p[4] = {};
    gl.ReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  // Texel (0,0) is blue, the picture's bottom row, and texel (9,5) is red, its top row; (10,0) is
  // the first column right of the picture, (0,6) the first row above it, and the last texel is the
  // far corner, all magenta.
  EXPECT_EQ(texel(0, 0), (std::vector<int>{0, 0, 255, 255}));
  EXPECT_EQ(texel(9, 5), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(texel(10, 0), (std::vector<int>{255, 0, 255, 255}));
  EXPECT_EQ(texel(0, 6), (std::vector<int>{255, 0, 255, 255}));
  EXPECT_EQ(texel(static_cast<int>(t->HardwareWidth) - 1, static_cast<int>(t->HardwareHeight) - 1),
            (std::vector<int>{255, 0, 255, 255}));
  gl.DeleteFramebuffers(1, &fbo);
  io_.BindOutput();
  EXPECT_EQ(Check(), "");
}

TEST_F(HostState, EachKindOfLeakedStateIsReported) {
  const fxhost::HostGL& gl = fxhost::GL();
  GLuint tex = 0, tex3d = 0, buf = 0, vao = 0, sampler = 0, fbo = 0, query = 0;
  gl.GenTextures(1, &tex);
  gl.GenTextures(1, &tex3d);
  gl.GenBuffers(1, &buf);
  gl.GenVertexArrays(1, &vao);
  gl.GenSamplers(1, &sampler);
  gl.GenFramebuffers(1, &fbo);
  gl.GenQueries(1, &query);
  // The program must link before UseProgram can make it current, so a vertex-only program with no
  // inputs is built and its link status asserted.
  GLuint program = gl.CreateProgram();
  {
    const char* vs = "#version 410 core\nvoid main() { gl_Position = vec4(0.0); }\n";
    GLuint s = gl.CreateShader(GL_VERTEX_SHADER);
    gl.ShaderSource(s, 1, &vs, nullptr);
    gl.CompileShader(s);
    gl.AttachShader(program, s);
    gl.LinkProgram(program);
    gl.DeleteShader(s);
    GLint linked = 0;
    gl.GetProgramiv(program, GL_LINK_STATUS, &linked);
    ASSERT_TRUE(linked);
  }
  struct Case {
    const char* expect;  // a piece of the report
    std::function<void()> leak;
  } cases[] = {
      {"program", [&] { gl.UseProgram(program); }},
      {"active texture unit is 2", [&] { gl.ActiveTexture(GL_TEXTURE2); }},
      {"unit 0: GL_TEXTURE_2D bound", [&] { gl.BindTexture(GL_TEXTURE_2D, tex); }},
      {"unit 5: GL_TEXTURE_2D bound", [&] { gl.ActiveTexture(GL_TEXTURE5); gl.BindTexture(GL_TEXTURE_2D, tex); gl.ActiveTexture(GL_TEXTURE0); }},
      {"unit 1: GL_TEXTURE_3D bound", [&] { gl.ActiveTexture(GL_TEXTURE1); gl.BindTexture(GL_TEXTURE_3D, tex3d); gl.ActiveTexture(GL_TEXTURE0); }},
      {"unit 3: sampler", [&] { gl.BindSampler(3, sampler); }},
      {"GL_ARRAY_BUFFER bound", [&] { gl.BindBuffer(GL_ARRAY_BUFFER, buf); }},
      {"GL_PIXEL_UNPACK_BUFFER bound", [&] { gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, buf); }},
      {"GL_UNIFORM_BUFFER bound", [&] { gl.BindBuffer(GL_UNIFORM_BUFFER, buf); }},
      {"GL_COPY_READ_BUFFER bound", [&] { gl.BindBuffer(GL_COPY_READ_BUFFER, buf); }},
      {"GL_SAMPLES_PASSED query", [&] { gl.BeginQuery(GL_SAMPLES_PASSED, query); }},
      {"vertex array", [&] { gl.BindVertexArray(vao); }},
      {"GL_BLEND enabled", [&] { gl.Enable(GL_BLEND); }},
      {"blend source factor (colour)", [&] { gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA); }},
      {"blend equation (colour)", [&] { gl.BlendEquation(GL_MAX); }},
      {"GL_DEPTH_TEST enabled", [&] { gl.Enable(GL_DEPTH_TEST); }},
      {"depth function", [&] { gl.DepthFunc(GL_ALWAYS); }},
      {"depth writes off", [&] { gl.DepthMask(GL_FALSE); }},
      {"GL_CULL_FACE enabled", [&] { gl.Enable(GL_CULL_FACE); }},
      {"front face", [&] { gl.FrontFace(GL_CW); }},
      {"polygon mode", [&] { gl.PolygonMode(GL_FRONT_AND_BACK, GL_LINE); }},
      {"colour write mask", [&] { gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE); }},
      {"GL_SCISSOR_TEST enabled", [&] { gl.Enable(GL_SCISSOR_TEST); }},
      {"GL_STENCIL_TEST enabled", [&] { gl.Enable(GL_STENCIL_TEST); }},
      {"stencil function", [&] { gl.StencilFunc(GL_EQUAL, 0, 0xFF); }},
      {"back stencil value mask", [&] { gl.StencilFunc(GL_ALWAYS, 0, 0x0F); }},
      {"depth-pass operation", [&] { gl.StencilOp(GL_KEEP, GL_KEEP, GL_REPLACE); }},
      {"stencil write mask", [&] { gl.StencilMask(0x7F); }},
      {"GL_RASTERIZER_DISCARD enabled", [&] { gl.Enable(GL_RASTERIZER_DISCARD); }},
      {"unpack alignment", [&] { gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1); }},
      {"draw framebuffer is 0", [&] { gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0); }},
      {"read framebuffer is", [&] { gl.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo); }},
      {"viewport is (0,0,8,8)", [&] { gl.Viewport(0, 0, 8, 8); }},
      {"clear colour is (0.5,0,0,1), not the host's (0,0,0,0)", [&] { gl.ClearColor(0.5f, 0.0f, 0.0f, 1.0f); }},
      {"GL error 0x0500", [&] { gl.Enable(0x1234); }},  // GL_INVALID_ENUM left pending
  };
  // Each case starts clean, leaks exactly one piece of state, and expects its phrase in the
  // report; ResetDefaultState then restores the default, so the next case's clean check tests only
  // its own leak.
  for (const Case& c : cases) {
    ASSERT_EQ(Check(), "") << "state not clean before case '" << c.expect << "'";
    c.leak();
    const std::string report = Check();
    EXPECT_NE(report.find(c.expect), std::string::npos) << "expected '" << c.expect << "' in: " << report;
    fxhost::ResetDefaultState(io_.OutputFbo(), io_.Viewport());
  }
  // The last reset must also leave nothing behind, such as the pending GL error.
  EXPECT_EQ(Check(), "");
  gl.DeleteProgram(program);
  gl.DeleteTextures(1, &tex);
  gl.DeleteTextures(1, &tex3d);
  gl.DeleteBuffers(1, &buf);
  gl.DeleteVertexArrays(1, &vao);
  gl.DeleteSamplers(1, &sampler);
  gl.DeleteFramebuffers(1, &fbo);
  gl.DeleteQueries(1, &query);
}

TEST_F(HostState, TwoContextsKeepTheirOwnState) {
  fxhost::EglContext second;
  std::string err;
  // The second context is current here, so the Enable below changes only its state.
  ASSERT_TRUE(second.Create(&err)) << err;  // becomes current
  EXPECT_NE(second.Handle(), ctx_.Handle());
  const fxhost::HostGL& gl = fxhost::GL();
  gl.Enable(GL_BLEND);
  // Back in ctx_, blend must still be off and the whole default state intact; then the second
  // context must still hold its own blend setting.
  ASSERT_TRUE(ctx_.MakeCurrent());
  EXPECT_FALSE(gl.IsEnabled(GL_BLEND)) << "state of the second context leaked into the first";
  EXPECT_EQ(Check(), "");
  ASSERT_TRUE(second.MakeCurrent());
  EXPECT_TRUE(gl.IsEnabled(GL_BLEND));
  second.Destroy();
  // After the second context is destroyed, ctx_ must still become current and keep its default
  // state.
  ASSERT_TRUE(ctx_.MakeCurrent());  // the first survives the second's end
  EXPECT_EQ(Check(), "");
}

TEST(HostPluginLibrary, RefusesMissingFilesAndLibrariesWithoutPlugMain) {
  fxhost::PluginLibrary lib;
  std::string err;
  // A path that does not exist must fail, and the error must name that path.
  EXPECT_FALSE(lib.Load("/nonexistent/dir/plugin.so", &err));
  EXPECT_NE(err.find("/nonexistent/dir/plugin.so"), std::string::npos) << err;
  EXPECT_FALSE(lib.Loaded());
  err.clear();
  // libm loads as a shared library but exports no plugMain, so the error must name the missing
  // entry point.
  EXPECT_FALSE(lib.Load("/lib/x86_64-linux-gnu/libm.so.6", &err));
  EXPECT_NE(err.find("plugMain"), std::string::npos) << err;
  // A failed load answers raw calls with FF_FAIL instead of crashing.
  EXPECT_EQ(lib.Call(fxhost::kGetInfo, fxhost::MixedUInt(0), nullptr).UIntValue, fxhost::kFFFail);
}

// Null and the exact value 0xFFFFFFFF count as failed pointer results; 0x1FFFFFFFF has the same
// low 32 bits but a high bit set, so the test requires the whole value to be compared, not just
// its low half.
TEST(HostABI, FailedPointerResults) {
  EXPECT_TRUE(fxhost::IsFailedPointer(fxhost::MixedPointer(nullptr)));
  EXPECT_TRUE(fxhost::IsFailedPointer(fxhost::MixedPointer(reinterpret_cast<void*>(uintptr_t{0xFFFFFFFFu}))));
  // A real pointer whose low half happens to be all ones is not a failure.
  EXPECT_FALSE(fxhost::IsFailedPointer(fxhost::MixedPointer(reinterpret_cast<void*>(uintptr_t{0x1FFFFFFFFull}))));
  // The address of a local variable is an ordinary pointer and must never count as a failure.
  int x = 0;
  EXPECT_FALSE(fxhost::IsFailedPointer(fxhost::MixedPointer(&x)));
  // Integers travel in the low half with the high half zeroed.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(fxhost::MixedUInt(0xFFFFFFFFu).PointerValue), uintptr_t{0xFFFFFFFFu});
}

}  // namespace
