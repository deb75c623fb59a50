// The drawing pass and the GL state a host leaves set: the composing target has a stencil and a
// depth buffer of its own, so a host's stencil or depth state would change which pixels the passes
// of the composing reach. Under any such state the frame must be the one drawn from the default
// state, and the state must be the host's again afterwards.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "tests/debris_fixture.h"

using namespace debristest;

namespace {

// The state a host may leave, one value a row: what a query returns, as integers.
struct StateRow {
  const char* name;
  GLenum query;
};
constexpr StateRow kState[] = {
    {"stencil test", GL_STENCIL_TEST},
    {"stencil function", GL_STENCIL_FUNC},
    {"stencil reference", GL_STENCIL_REF},
    {"stencil value mask", GL_STENCIL_VALUE_MASK},
    {"stencil fail", GL_STENCIL_FAIL},
    {"stencil depth fail", GL_STENCIL_PASS_DEPTH_FAIL},
    {"stencil depth pass", GL_STENCIL_PASS_DEPTH_PASS},
    {"stencil write mask", GL_STENCIL_WRITEMASK},
    {"back stencil function", GL_STENCIL_BACK_FUNC},
    {"back stencil reference", GL_STENCIL_BACK_REF},
    {"back stencil value mask", GL_STENCIL_BACK_VALUE_MASK},
    {"back stencil fail", GL_STENCIL_BACK_FAIL},
    {"back stencil depth fail", GL_STENCIL_BACK_PASS_DEPTH_FAIL},
    {"back stencil depth pass", GL_STENCIL_BACK_PASS_DEPTH_PASS},
    {"back stencil write mask", GL_STENCIL_BACK_WRITEMASK},
    {"depth test", GL_DEPTH_TEST},
    {"depth function", GL_DEPTH_FUNC},
};

std::vector<GLint> State() {
  std::vector<GLint> values;
  for (const StateRow& row : kState) {
    GLint v = 0;
    glGetIntegerv(row.query, &v);
    values.push_back(v);
  }
  return values;
}

// What no pass of ours wants: a stencil test that passes nothing and writes some bits, a depth
// test that passes nothing.
void SetHostileState() {
  glEnable(GL_STENCIL_TEST);
  glStencilFuncSeparate(GL_FRONT, GL_NEVER, 7, 0x0F);
  glStencilFuncSeparate(GL_BACK, GL_LESS, 3, 0xF0);
  glStencilOpSeparate(GL_FRONT, GL_INCR, GL_DECR, GL_INVERT);
  glStencilOpSeparate(GL_BACK, GL_ZERO, GL_REPLACE, GL_INCR_WRAP);
  glStencilMaskSeparate(GL_FRONT, 0xF0);
  glStencilMaskSeparate(GL_BACK, 0x3C);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_NEVER);
}

void SetDefaultState() {
  glDisable(GL_STENCIL_TEST);
  glStencilFunc(GL_ALWAYS, 0, ~GLuint(0));
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  glStencilMask(~GLuint(0));
  glDisable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
}

}  // namespace

TEST_F(DebrisTest, AHostsStencilAndDepthStateMovesNoPixelAndIsPutBack) {
  const qfx::FrameContext f = Frame(kFragment);
  ASSERT_TRUE(sys.Prepare(f));
  FillEffectOutput([](int x, int y) {
    return x < kW / 2 ? std::array<int, 4>{200, 40, 40, 255} : std::array<int, 4>{x * 4, y * 4, 60, 128};
  });
  Piece front, behind, low;
  front.x = 0.3f, front.y = 0.6f, front.life = 1.0f, front.size = 0.12f, front.lifeS = 1.0f, front.z = -0.3f;
  behind = front, behind.x = 0.7f, behind.y = 0.4f, behind.z = 0.3f;
  low = front, low.x = 0.6f, low.y = 0.05f, low.z = 0.0f;  // casts a contact shadow
  const qfx::DebrisInputs in = QuietInputs();
  // A frame from the pieces given and the same tiles: nothing is born on quiet fields, and the
  // fragment material has no turbulence, the only use of the frame's seed.
  const auto frame = [&](const std::vector<Piece>& pieces) {
    Seed(pieces);
    FillAtlas(40, 200, 90, 255);
    sys.Step(f, in);
    return ReadHost();
  };

  const std::vector<float> expected = frame({front, behind, low});
  // A frame without pieces next, so that a composing that draws nothing shows below.
  const std::vector<float> plain = frame({});
  int drawn = 0;
  for (size_t i = 0; i < plain.size(); ++i) drawn += plain[i] != expected[i];
  ASSERT_GT(drawn, 100) << "the pieces must cover part of the frame for the comparison to mean anything";

  SetHostileState();
  const std::vector<GLint> before = State();
  const std::vector<float> out = frame({front, behind, low});
  const std::vector<GLint> after = State();
  SetDefaultState();

  for (size_t r = 0; r < before.size(); ++r) EXPECT_EQ(after[r], before[r]) << kState[r].name;
  int moved = 0;
  for (size_t i = 0; i < out.size(); ++i) moved += out[i] != expected[i];
  EXPECT_EQ(moved, 0) << "channels that differ from the frame drawn from the default state";
}
