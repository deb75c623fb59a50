// The analysis fields as Render drives them: GL state left behind by the passes, warm frames
// that make nothing and look nothing up, and teardown that releases every object.
#include <string>
#include <vector>

#include "ffgl/GLStats.h"
#include "tests/fields_fixture.h"
#include "tests/support/GLChecks.h"

namespace {

using fieldstest::FieldsTest;
using qfx::AnalysisFields;

class FieldsStateTest : public FieldsTest {
 protected:
  void SetUp() override {
    FieldsTest::SetUp();
    if (HasFatalFailure()) return;
    Start(true, true, 16);
    f.params.scope = qfx::Scope::kPerson;
    f.params.edgeSmooth = 0.8f;
    f.params.motionMode = qfx::MotionMode::kMotion;  // stabiliser and reveal both run
    f.inertiaPre = true;      // and the inertia low-pass
    f.hostViewport[2] = 64;
    f.hostViewport[3] = 36;
    input = Uniform(0.3f, 0.2f, 0.1f, 0.8f, 8, 8);
    SetInput(input, 8, 8);
  }
  void Frame() {
    f.frameInputTexture = fields.RunStabiliserAndReveal(f, AnalysisFields::RevealWanted(true, f.params));
    FieldFrame();
  }
  GLuint input = 0;
};

TEST_F(FieldsStateTest, PassesRestoreBindingsAndLeaveUnitsEmpty) {
  // A framebuffer of the host's, bound for drawing and a different one for reading.
  GLuint hostFbos[2] = {0, 0};
  glGenFramebuffers(2, hostFbos);
  GLuint hostTex = Uniform(0, 0, 0, 0, 8, 8);
  for (GLuint fb : hostFbos) {
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, hostTex, 0);
  }
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, hostFbos[0]);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, hostFbos[1]);
  auto check = [&](const char* step) {
    SCOPED_TRACE(step);
    qfxtest::ExpectDefaultState(hostFbos[0], hostFbos[1], f.hostViewport);
  };
  f.hostViewport[0] = 3;
  f.hostViewport[1] = 2;
  glViewport(f.hostViewport[0], f.hostViewport[1], f.hostViewport[2], f.hostViewport[3]);
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    f.frameInputTexture = fields.RunStabiliserAndReveal(f, true);
    check("stabiliser and reveal");
    fields.RunMaskAndMotion(f);
    check("mask and motion");
    fields.RunPhysics(f);
    check("physics");
  }
  ASSERT_NE(fields.RevealTexture(), 0u);
  ASSERT_NE(fields.InertiaTexture(), 0u);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(2, hostFbos);
}

TEST_F(FieldsStateTest, WarmFramesCreateNothingAndLookNothingUp) {
  for (int frame = 0; frame < 3; ++frame) Frame();
  const ffglex::GLStats before = ffglex::Stats();
  for (int frame = 0; frame < 4; ++frame) Frame();
  qfxtest::ExpectNoGLWork(before);

  // The same field size again re-makes nothing either.
  bool recreated = true;
  ASSERT_TRUE(fields.EnsureTargets(480, 16, &recreated));
  EXPECT_FALSE(recreated);
  qfxtest::ExpectNoGLWork(before);
}

TEST_F(FieldsStateTest, ReleaseFreesEverythingAndStartsAfresh) {
  for (int frame = 0; frame < 3; ++frame) Frame();
  const GLuint textures[] = {fields.MaskTexture(),   fields.MotionTexture(), fields.PhysTexture(),
                             fields.InertiaTexture(), fields.RevealTexture(), fields.RawMaskTexture(),
                             fields.SpringVelocityTexture()};
  for (GLuint t : textures) ASSERT_TRUE(glIsTexture(t)) << t;
  fields.Release();
  for (GLuint t : textures) EXPECT_FALSE(glIsTexture(t)) << t;
  EXPECT_EQ(fields.MaskTexture(), 0u);
  EXPECT_EQ(fields.RevealTexture(), 0u);
  EXPECT_EQ(fields.FieldHeight(), 0);
  EXPECT_EQ(fields.StabiliserWidth(), 0);
  EXPECT_FALSE(fields.StabiliserActive());
  EXPECT_FALSE(fields.RevealActive());
  GLint program = -1;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  EXPECT_EQ(program, 0);

  // Passes after Release do nothing (no programs, no targets) and raise no GL error.
  SetInput(input, 8, 8);
  EXPECT_EQ(fields.RunStabiliserAndReveal(f, true), input);
  FieldFrame();
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

  // A new GL initialisation works as the first.
  Start(true, true, 16);
  f.frameInputTexture = input;
  Frame();
  EXPECT_NE(fields.MaskTexture(), 0u);
  EXPECT_NE(fields.RevealTexture(), 0u);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
