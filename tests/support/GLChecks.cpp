/*
 * Test assertions over GL state. One compares the current state with what the host left, through
 * fxhost's check. The other compares ffglex's GL counters with an earlier snapshot.
 */
#include "tests/support/GLChecks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "host/gl/GLStateCheck.h"

namespace qfxtest {

void ExpectDefaultState(GLuint drawFbo, GLuint readFbo, const GLint viewport[4]) {
  fxhost::ExpectedHostState expected;
  expected.drawFbo = drawFbo;
  expected.readFbo = readFbo;
  expected.viewport = {uint32_t(viewport[0]), uint32_t(viewport[1]), uint32_t(viewport[2]), uint32_t(viewport[3])};
  // The test helpers set the pixel store for their uploads and readbacks; the passes never touch it.
  expected.pixelStore = false;
  const std::string left = fxhost::CheckDefaultState(expected);
  // Reset only after the check, so the check sees the unit the pass left active and later test
  // code starts from unit 0.
  glActiveTexture(GL_TEXTURE0);
  if (!left.empty()) ADD_FAILURE() << "GL state not as the host left it: " << left;
}

void ExpectNoGLWork(const ffglex::GLStats& before) {
  const ffglex::GLStats now = ffglex::Stats();
  // The counters only grow, so each difference is the work done since `before`; any nonzero
  // difference fails.
  EXPECT_EQ(now.objectsCreated - before.objectsCreated, 0u) << "GL objects made";
  EXPECT_EQ(now.objectsReleased - before.objectsReleased, 0u) << "GL objects released";
  EXPECT_EQ(now.programsCompiled - before.programsCompiled, 0u) << "programs compiled";
  EXPECT_EQ(now.uniformLookups - before.uniformLookups, 0u) << "uniform locations looked up";
}

}  // namespace qfxtest
