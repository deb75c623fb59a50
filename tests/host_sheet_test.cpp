// `fxhost sheet`, run as a user runs it: one PNG holding COUNT (or COUNT x COUNT) labelled cells,
// each the plug-in's picture at its swept value, and a clear refusal, with no file, of bad input.
//
// Cells are found from the bottom-left of the sheet, where the grid is anchored: gap 4 around and
// between cells (font scale 1 for cells under 400 pixels wide), each cell a picture centred in a
// slot as wide as its longest label ("NAME=VALUE", 6 pixels a character less one, plus 4), with
// one label line of 11 pixels per sweep under the picture after a 1-pixel gap. The header (one
// line per sweep plus one) sits above the grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/media/Image.h"
#include "host/media/Subprocess.h"
#include "tests/support/RunFxhost.h"

namespace fs = std::filesystem;

namespace {

constexpr int kGap = 4, kLine = 11;
constexpr uint8_t kInk = 240, kLight = 153, kDark = 102;

std::string OutputRoot() { return std::string(QFX_TEST_OUTPUT_DIR) + "/host_sheet_" + std::to_string(fxhost::ProcessId()); }

int RunSheet(const std::string& plugin, std::vector<std::string> args, std::string* err) {
  args.insert(args.begin(), {"sheet", plugin});
  return qfxtest::RunFxhost(args, err, OutputRoot());
}

std::string Passthrough() { return std::string(QFX_TEST_PLUGIN_DIR) + "/passthrough_plugin.so"; }

int LabelWidth(const std::string& text) { return static_cast<int>(text.size()) * 6 - 1 + 4; }

// Where the cells of a sheet are, worked out from the rules above.
struct Grid {
  int cellW, cellH, columns, rows, slotW, slotH, sheetH;
  int PictureX(int c) const { return kGap + c * (slotW + kGap) + (slotW - cellW) / 2; }
  int SlotX(int c) const { return kGap + c * (slotW + kGap); }
  int PictureY(int r) const { return sheetH - (rows - r) * (slotH + kGap); }
  int LabelY(int r) const { return PictureY(r) + cellH + 1; }
};

Grid MakeGrid(int cellW, int cellH, int columns, int rows, const std::vector<std::string>& labels, int sheetH) {
  int slotW = cellW;
  for (const std::string& l : labels) slotW = std::max(slotW, LabelWidth(l));
  return Grid{cellW, cellH, columns, rows, slotW, cellH + 1 + (rows > 1 ? 2 : 1) * kLine, sheetH};
}

// Pixels of ink in the label band of cell (c, r), as a bit pattern to compare labels by.
std::vector<bool> LabelInk(const fxhost::Image& sheet, const Grid& g, int c, int r, int* count) {
  std::vector<bool> ink;
  *count = 0;
  for (int y = g.LabelY(r); y < g.LabelY(r) + (g.rows > 1 ? 2 : 1) * kLine; ++y) {
    for (int x = g.SlotX(c); x < g.SlotX(c) + g.slotW; ++x) {
      const bool lit = sheet.Pixel(x, y)[0] == kInk;
      ink.push_back(lit);
      *count += lit;
    }
  }
  return ink;
}

bool SameCell(const fxhost::Image& sheet, const Grid& g, int c0, int r0, int c1, int r1) {
  for (int y = 0; y < g.cellH; ++y) {
    for (int x = 0; x < g.cellW; ++x) {
      const uint8_t* a = sheet.Pixel(g.PictureX(c0) + x, g.PictureY(r0) + y);
      const uint8_t* b = sheet.Pixel(g.PictureX(c1) + x, g.PictureY(r1) + y);
      if (!std::equal(a, a + 4, b)) return false;
    }
  }
  return true;
}

class HostSheet : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    if (!::testing::UnitTest::GetInstance()->Passed()) return;  // keep the sheets of a failure
    std::error_code ec;
    fs::remove_all(OutputRoot(), ec);
  }
};

// The passthrough's Gain scales colour and alpha alike: the straight colour stays the input's
// and alpha is Gain, so over the checkerboard Gain 0 is the bare checkerboard, Gain 1 the input,
// and Gain 0.5 half of each.
TEST_F(HostSheet, OneSweepGivesCountCellsOfTheSweptValues) {
  const std::string dir = OutputRoot() + "/gain";
  fs::remove_all(dir);
  const uint8_t colour[3] = {200, 100, 50};
  fxhost::Image in;
  in.Resize(32, 18);
  for (int y = 0; y < 18; ++y) {
    for (int x = 0; x < 32; ++x) {
      std::copy(colour, colour + 3, in.Pixel(x, y));
      in.Pixel(x, y)[3] = 255;
    }
  }
  std::string err;
  ASSERT_TRUE(fxhost::WritePngAtomic(dir + "/in.png", in, &err)) << err;

  ASSERT_EQ(RunSheet(Passthrough(), {"--input", dir + "/in.png", "--output", dir + "/sheet.png", "--size", "32x18",
                                     "--sweep", "Gain=0:1:3"},
                     &err),
            0)
      << err;
  fxhost::Image sheet;
  ASSERT_TRUE(fxhost::ReadImageFile(dir + "/sheet.png", &sheet, &err)) << err;
  // Slots 51 wide ("Gain=0.5"), 18 + 1 + 11 high; two header lines (22 + gap 4).
  const Grid g = MakeGrid(32, 18, 3, 1, {"Gain=0", "Gain=0.5", "Gain=1"}, sheet.height);
  EXPECT_EQ(g.slotW, 51);
  EXPECT_EQ(sheet.height, kGap + (2 * kLine + kGap) + (g.slotH + kGap));
  EXPECT_GE(sheet.width, kGap + 3 * (g.slotW + kGap));

  for (int y = 0; y < 18; ++y) {
    for (int x = 0; x < 32; ++x) {
      const int under = ((x / 8 + y / 8) % 2 == 0) ? kLight : kDark;
      for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(sheet.Pixel(g.PictureX(0) + x, g.PictureY(0) + y)[k], under) << "Gain=0 at " << x << "," << y;
        ASSERT_NEAR(sheet.Pixel(g.PictureX(1) + x, g.PictureY(0) + y)[k], (colour[k] + under) / 2.0, 2.0)
            << "Gain=0.5 at " << x << "," << y;
        ASSERT_EQ(sheet.Pixel(g.PictureX(2) + x, g.PictureY(0) + y)[k], colour[k]) << "Gain=1 at " << x << "," << y;
      }
    }
  }
  // Every cell is labelled, and the labels differ.
  std::vector<std::vector<bool>> labels;
  for (int c = 0; c < 3; ++c) {
    int ink = 0;
    labels.push_back(LabelInk(sheet, g, c, 0, &ink));
    EXPECT_GT(ink, 40) << "label of cell " << c;
  }
  EXPECT_NE(labels[0], labels[1]);
  EXPECT_NE(labels[0], labels[2]);
  // The header has ink above the grid.
  int headerInk = 0;
  for (int y = 0; y < g.PictureY(0) - kGap; ++y)
    for (int x = 0; x < sheet.width; ++x) headerInk += sheet.Pixel(x, y)[0] == kInk;
  EXPECT_GT(headerInk, 100);
}

// Two sweeps through the real plug-in, after a run-in of two frames: a 2 x 2 grid whose columns
// (Density 0 and 1) differ and whose rows (Mix 1 and 1) are equal, each cell being a fresh
// instance at the same host time.
TEST_F(HostSheet, TwoSweepsGiveAGridOfFreshDeterministicCells) {
  const std::string dir = OutputRoot() + "/tileshear";
  fs::remove_all(dir);
  std::string err;
  ASSERT_EQ(RunSheet(QFX_PLUGIN_PATH, {"--input", "synth:dancer", "--output", dir + "/sheet.png", "--size", "32x18",
                                       "--sweep", "Density=0:1:2", "--sweep", "Mix=1:1:2", "--set", "Scope=Person",
                                       "--frame", "2", "--warmup", "2"},
                     &err),
            0)
      << err;
  fxhost::Image sheet;
  ASSERT_TRUE(fxhost::ReadImageFile(dir + "/sheet.png", &sheet, &err)) << err;
  const Grid g = MakeGrid(32, 18, 2, 2, {"Density=0", "Density=1", "Mix=1"}, sheet.height);
  EXPECT_EQ(sheet.height, kGap + (3 * kLine + kGap) + 2 * (g.slotH + kGap));
  EXPECT_GE(sheet.width, kGap + 2 * (g.slotW + kGap));
  EXPECT_TRUE(SameCell(sheet, g, 0, 0, 0, 1)) << "equal settings gave different cells (Density=0)";
  EXPECT_TRUE(SameCell(sheet, g, 1, 0, 1, 1)) << "equal settings gave different cells (Density=1)";
  EXPECT_FALSE(SameCell(sheet, g, 0, 0, 1, 0)) << "Density 0 and 1 gave the same picture";
  // Two label lines per cell; the first differs across, the second is the same down.
  std::vector<bool> ink[2][2];
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 2; ++c) {
      int count = 0;
      ink[r][c] = LabelInk(sheet, g, c, r, &count);
      EXPECT_GT(count, 60) << "label of cell " << c << "," << r;
    }
  }
  EXPECT_EQ(ink[0][0], ink[1][0]);
  EXPECT_NE(ink[0][0], ink[0][1]);
}

TEST_F(HostSheet, BadInputIsRefusedWithAMessageAndNoFile) {
  const std::string dir = OutputRoot() + "/bad";
  const std::string out = dir + "/sheet.png";
  const std::vector<std::string> base = {"--input", "synth:dancer", "--output", out, "--size", "32x18"};
  struct Case {
    std::vector<std::string> extra;
    int code;
    const char* message;  // part of what the user reads
  };
  const std::vector<Case> cases = {
      {{"--sweep", "Nothing=0:1:3"}, 2, "unknown parameter 'Nothing'"},
      {{"--sweep", "Gain=0:1"}, 2, "NAME=FROM:TO:COUNT"},
      {{"--sweep", "Gain"}, 2, "NAME=FROM:TO:COUNT"},
      {{"--sweep", "Gain=0:1:0"}, 2, "COUNT"},
      {{"--sweep", "Gain=0:1:17"}, 2, "COUNT"},
      {{"--sweep", "Gain=0:2:3"}, 2, "outside its range"},
      {{"--sweep", "Mode=First:Third:2"}, 2, "'First' (0), 'Second' (1)"},
      {{"--sweep", "Gain=0:1:2", "--sweep", "Gain=0:1:2"}, 2, "both sweeps"},
      {{"--sweep", "Gain=0:1:2", "--sweep", "Mode=0:1:2", "--sweep", "Gain=0:1:2"}, 2, "at most two"},
      {{}, 2, "--sweep"},
      {{"--sweep", "Gain=0:1:2", "--set", "Gain=5"}, 2, "outside its range"},
      {{"--sweep", "Gain=0:1:2", "--frame", "-1"}, 2, "--frame"},
      {{"--sweep", "Gain=0:1:16", "--size", "2000x18"}, 2, "at most 16384"},
      {{"--sweep", "Gain=0:1:2", "--output", dir + "/sheet.jpg"}, 2, ".png"},
      {{"--sweep", "Gain=0:1:2", "--input", dir + "/missing.png"}, 1, "missing.png"},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir);
    std::vector<std::string> args = base;
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    std::string line, err;
    for (const std::string& a : c.extra) line += a + " ";
    EXPECT_EQ(RunSheet(Passthrough(), args, &err), c.code) << line << "\n" << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << line << "\nmessage: " << err;
    EXPECT_FALSE(fs::exists(dir)) << "wrote output for: " << line;
  }
}

}  // namespace
