// The CPU side of contact sheets: the label font, sweep parsing and stepping, and the grid.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/commands/ContactSheet.h"
#include "host/loader/HostABI.h"
#include "host/media/LabelFont.h"

namespace {

using fxhost::Image;

// ---- font

TEST(LabelFont, GlyphsRenderTheirPixelsAtEveryScale) {
  // "L" is a left bar and a bottom bar; "-" one middle row. Drawn at scale 2 on black, each lit
  // font pixel is a 2 x 2 block of ink, everything else stays black.
  const fxhost::Rgb ink{200, 100, 50};
  // Two glyphs at scale 2 with their top-left at (3, 2). Every image pixel is mapped back to a
  // font cell (fx, fy). A pixel must carry the exact ink with alpha 255 where the 5 x 7 glyph is
  // lit. Everywhere else it must keep alpha 0, which is what Resize leaves.
  Image img;
  img.Resize(30, 20);
  fxhost::DrawText(&img, 3, 2, "L-", 2, ink);
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      // Integer division truncates toward zero, so x = 2 would give fx = (2 - 3) / 2 = 0 and read
      // as the L's bar; the x >= 3 and y >= 2 guard below keeps such pixels unlit.
      const int fx = (x - 3) / 2, fy = (y - 2) / 2;
      bool lit = false;
      if (x >= 3 && y >= 2 && fy < 7) {
        // Font columns 0..4 are the L: its left column fx 0 and bottom row fy 6. Column 5 is the
        // blank gap, and columns 6..10 hold the dash on row 3.
        if (fx < 5) lit = fx == 0 || fy == 6;                     // L
        else if (fx >= 6 && fx < 11) lit = fy == 3;               // - after a blank column
      }
      const uint8_t* p = img.Pixel(x, y);
      if (lit) {
        ASSERT_EQ(p[0], 200) << x << "," << y;
        ASSERT_EQ(p[1], 100);
        ASSERT_EQ(p[2], 50);
        ASSERT_EQ(p[3], 255);
      } else {
        // Only alpha is checked off the glyphs, because ink is told apart from background by alpha
        // alone.
        ASSERT_EQ(p[3], 0) << "ink outside the glyphs at " << x << "," << y;
      }
    }
  }
}

TEST(LabelFont, EveryPrintableGlyphButBlankHasInkAndUnknownCharactersDrawAsQuestionMarks) {
  // Covers printable ASCII from '!' to '~'. Space is excluded because it is checked separately as
  // all blank.
  for (char c = '!'; c <= '~'; ++c) {
    int lit = 0;
    for (int y = 0; y < fxhost::kGlyphHeight; ++y)
      for (int x = 0; x < fxhost::kGlyphWidth; ++x) lit += fxhost::GlyphPixel(c, x, y);
    EXPECT_GT(lit, 0) << "glyph '" << c << "'";
  }
  for (int y = 0; y < fxhost::kGlyphHeight; ++y)
    for (int x = 0; x < fxhost::kGlyphWidth; ++x) {
      EXPECT_FALSE(fxhost::GlyphPixel(' ', x, y));
      // Tab has no glyph, so it must draw exactly like '?'.
      EXPECT_EQ(fxhost::GlyphPixel('\t', x, y), fxhost::GlyphPixel('?', x, y));
    }
  // Column 5 is past the 5-wide glyph and row -1 is above it, so both out-of-range reads must be
  // unlit rather than fail.
  EXPECT_FALSE(fxhost::GlyphPixel('A', 5, 0));
  EXPECT_FALSE(fxhost::GlyphPixel('A', 0, -1));
}

TEST(LabelFont, LabelIsABackingBoxAroundTheTextAndClipsAtTheEdges) {
  // Text width is 5 per glyph plus a 1-column gap between glyphs, times the scale. "ab" gives 5 +
  // 1 + 5 = 11, and 33 at scale 3. An empty string is 0 wide.
  EXPECT_EQ(fxhost::TextWidth("ab", 1), 11);
  EXPECT_EQ(fxhost::TextWidth("ab", 3), 33);
  EXPECT_EQ(fxhost::TextWidth("", 2), 0);
  // The label box adds a 2-pixel margin per side at scale 1. So "ab" gives 11 + 4 = 15, and the
  // height at scale 2 is (7 + 4) * 2 = 22.
  EXPECT_EQ(fxhost::LabelWidth("ab", 1), 15);
  EXPECT_EQ(fxhost::LabelHeight(2), 22);

  Image img;
  img.Resize(40, 20);
  // "W" at scale 1 makes a box 5 + 4 = 9 wide and 7 + 4 = 11 high at (30, 12). It spans x 30..38,
  // which fits, and y 12..22, of which rows 20 and up are cut off.
  fxhost::DrawLabel(&img, 30, 12, "W", 1, {255, 255, 255}, {0, 0, 0});  // 9 x 11 box, clipped
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) EXPECT_EQ(img.Pixel(x, y)[3], (x >= 30 && x < 39 && y >= 12) ? 255 : 0) << x << "," << y;
  EXPECT_EQ(img.Pixel(30, 12)[0], 0);    // backing
  // The glyph starts inside the 2-pixel margin, at (30 + 2, 12 + 2).
  EXPECT_EQ(img.Pixel(32, 14)[0], 255);  // top-left pixel of "W"
}

// ---- sweeps

TEST(Sweep, ParsesNameFromToAndCountOrRefuses) {
  fxhost::SweepSpec s;
  std::string err;
  // The sweep form is NAME=FROM:TO:COUNT, and the three values come back as strings.
  ASSERT_TRUE(fxhost::ParseSweep("Density=0:1:3", &s, &err)) << err;
  EXPECT_EQ(s.name, "Density");
  EXPECT_EQ(s.from, "0");
  EXPECT_EQ(s.to, "1");
  EXPECT_EQ(s.count, 3);
  // The name and the values may contain spaces and parentheses.
  ASSERT_TRUE(fxhost::ParseSweep("Mask Source=Alpha (QuarnAlpha):Luma Key:2", &s, &err)) << err;
  EXPECT_EQ(s.name, "Mask Source");
  EXPECT_EQ(s.from, "Alpha (QuarnAlpha)");
  EXPECT_EQ(s.to, "Luma Key");
  // Refused: no '=', an empty name or value, a missing field, and a count that is not a whole
  // number from 1 to 16. Every refusal message must mention "sweep".
  for (const char* bad : {"Density", "=0:1:3", "Density=0:1", "Density=0:3", "Density=:1:3", "Density=0::3",
                          "Density=0:1:0", "Density=0:1:17", "Density=0:1:x", "Density=0:1:", "Density=0:1:2.5"}) {
    err.clear();
    EXPECT_FALSE(fxhost::ParseSweep(bad, &s, &err)) << bad;
    EXPECT_NE(err.find("sweep"), std::string::npos) << bad << ": " << err;
  }
}

// Builds a ranged parameter of the given type for the sweep tests.
fxhost::ParameterInfo Param(const char* name, uint32_t type, float lo, float hi) {
  fxhost::ParameterInfo p;
  p.name = name;
  p.type = type;
  p.hasRange = true;
  p.min = lo;
  p.max = hi;
  return p;
}

// An option parameter with range 0..n-1, each text paired with its index as its value.
fxhost::ParameterInfo Option(const char* name, std::vector<std::string> texts) {
  fxhost::ParameterInfo p = Param(name, fxhost::kTypeOption, 0.0f, float(texts.size() - 1));
  for (size_t i = 0; i < texts.size(); ++i) p.options.push_back({texts[i], float(i)});
  return p;
}

TEST(Sweep, StepsEvenlyFromFromToTo) {
  const fxhost::ParameterInfo density = Param("Density", fxhost::kTypeStandard, 0.0f, 1.0f);
  const fxhost::ParameterInfo rate = Param("Rate", fxhost::kTypeStandard, 0.0f, 8.0f);
  const fxhost::ParameterInfo count = Param("Count", fxhost::kTypeInteger, 0.0f, 10.0f);
  const fxhost::ParameterInfo flag = Param("Flag", fxhost::kTypeBoolean, 0.0f, 1.0f);
  const fxhost::ParameterInfo scope = Option("Scope", {"Full Frame", "Person"});
  const fxhost::ParameterInfo material =
      Option("Material", {"None", "Auto", "Fragment", "Solid", "Leaf Paper", "Water", "Viscous", "Gas Fire", "Light",
                          "Sparks", "Sand Dust", "Digital"});
  struct Case {
    const fxhost::ParameterInfo* param;
    fxhost::SweepSpec sweep;
    std::vector<float> values;
    std::vector<std::string> texts;
  };
  // Steps are spaced evenly from FROM to TO. Rate 0..8 in 4 steps moves by 8/3, printed to three
  // decimals as "2.667". Integer Count rounds 3.33 to 3 and 6.67 to 7. Option values may be given
  // as text or as an index: Material from "None" (0) to "11" lands on 3.67 -> 4 and 7.33 -> 7. A
  // count of 1 yields FROM alone.
  const std::vector<Case> cases = {
      {&density, {"Density", "0", "1", 5}, {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}, {"0", "0.25", "0.5", "0.75", "1"}},
      {&density, {"Density", "1", "0", 3}, {1.0f, 0.5f, 0.0f}, {"1", "0.5", "0"}},
      {&density, {"Density", "0.3", "1", 1}, {0.3f}, {"0.3"}},
      {&rate, {"Rate", "0", "8", 4}, {0.0f, 8.0f / 3, 16.0f / 3, 8.0f}, {"0", "2.667", "5.333", "8"}},
      {&count, {"Count", "0", "10", 4}, {0.0f, 3.0f, 7.0f, 10.0f}, {"0", "3", "7", "10"}},
      {&flag, {"Flag", "0", "1", 3}, {0.0f, 1.0f, 1.0f}, {"0", "1", "1"}},  // 0.5 rounds up
      {&scope, {"Scope", "Full Frame", "Person", 2}, {0.0f, 1.0f}, {"Full Frame", "Person"}},
      {&scope, {"Scope", "1", "0", 2}, {1.0f, 0.0f}, {"Person", "Full Frame"}},
      {&scope, {"Scope", "Person", "Person", 1}, {1.0f}, {"Person"}},
      {&material, {"Material", "None", "11", 4}, {0.0f, 4.0f, 7.0f, 11.0f}, {"None", "Leaf Paper", "Gas Fire", "Digital"}},
  };
  for (const Case& c : cases) {
    std::vector<fxhost::SweepStep> steps;
    std::string err;
    // Rebuilds the sweep text so that a failure names the case.
    const std::string what = c.sweep.name + "=" + c.sweep.from + ":" + c.sweep.to + ":" + std::to_string(c.sweep.count);
    ASSERT_TRUE(fxhost::SweepSteps(*c.param, c.sweep, &steps, &err)) << what << ": " << err;
    ASSERT_EQ(steps.size(), c.values.size()) << what;
    for (size_t i = 0; i < steps.size(); ++i) {
      EXPECT_FLOAT_EQ(steps[i].value, c.values[i]) << what << " step " << i;
      EXPECT_EQ(steps[i].text, c.texts[i]) << what << " step " << i;
    }
  }
}

TEST(Sweep, RefusesValuesOutsideTheParameterWithAMessage) {
  const fxhost::ParameterInfo density = Param("Density", fxhost::kTypeStandard, 0.0f, 1.0f);
  const fxhost::ParameterInfo scope = Option("Scope", {"Full Frame", "Person"});
  const fxhost::ParameterInfo event = Param("Fire", fxhost::kTypeEvent, 0.0f, 1.0f);
  const fxhost::ParameterInfo text = Param("Title", fxhost::kTypeText, 0.0f, 1.0f);
  struct Case {
    const fxhost::ParameterInfo* param;
    fxhost::SweepSpec sweep;
    const char* expect;  // part of the message
  };
  // Each case lists a text fragment its error must contain. Option errors list the valid texts
  // with their indices, and option texts are matched with their case kept. Event and text
  // parameters cannot be swept, and count 0 names COUNT.
  const std::vector<Case> cases = {
      {&density, {"Density", "0", "1.5", 3}, "outside its range"},
      {&density, {"Density", "-0.1", "1", 3}, "outside its range"},
      {&density, {"Density", "low", "1", 3}, "Density"},
      {&density, {"Density", "nan", "1", 3}, "Density"},
      {&scope, {"Scope", "Everyone", "Person", 2}, "'Full Frame' (0), 'Person' (1)"},
      {&scope, {"Scope", "0", "2", 2}, "neither an option text nor an option index"},
      {&scope, {"Scope", "0.5", "1", 2}, "neither"},
      {&scope, {"Scope", "person", "1", 2}, "neither"},
      {&event, {"Fire", "0", "1", 2}, "cannot be swept"},
      {&text, {"Title", "a", "b", 2}, "cannot be swept"},
      {&density, {"Density", "0", "1", 0}, "COUNT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sweep.name + "=" + c.sweep.from + ":" + c.sweep.to + ":" + std::to_string(c.sweep.count));
    std::vector<fxhost::SweepStep> steps;
    std::string err;
    EXPECT_FALSE(fxhost::SweepSteps(*c.param, c.sweep, &steps, &err)) << c.sweep.from << ":" << c.sweep.to;
    EXPECT_NE(err.find(c.expect), std::string::npos) << "message: " << err;
  }
}

// ---- grid

fxhost::SheetText Texts(int cells, std::vector<std::string> lines, std::vector<std::string> header) {
  // Every cell gets the same label lines. Cells are counted separately so mismatches with the grid
  // can be tested.
  fxhost::SheetText t;
  t.header = std::move(header);
  t.labels.assign(cells, lines);
  return t;
}

TEST(SheetGrid, PlansCellsLabelsAndHeaderByHand) {
  // 32 x 18 cells use font scale 1: gap 4, label lines 11 high; "Density=0.5" is 11 glyphs,
  // 65 + 4 wide, wider than the picture, so the slot is 69 wide with the picture centred.
  fxhost::SheetText t = Texts(3, {"Density=0"}, {"abc"});
  t.labels[1] = {"Density=0.5"};
  fxhost::SheetLayout l;
  std::string err;
  // The arguments are cell width, cell height, columns and rows. At scale 1 "Density=0.5" is 11*5
  // + 10 = 65 wide plus a 4-pixel margin, giving 69, which is wider than the 32-wide picture. The
  // picture is therefore centred at 4 + (69 - 32) / 2 = 4 + 18. Label rows begin 1 pixel below the
  // picture. The header is one line plus the gap: 11 + 4 = 15.
  ASSERT_TRUE(fxhost::PlanSheet(32, 18, 3, 1, t, &l, &err)) << err;
  EXPECT_EQ(l.scale, 1);
  EXPECT_EQ(l.slotWidth, 69);
  EXPECT_EQ(l.slotHeight, 18 + 1 + 11);
  EXPECT_EQ(l.headerHeight, 11 + 4);
  EXPECT_EQ(l.width, 4 + 3 * (69 + 4));
  EXPECT_EQ(l.height, 4 + 15 + 30 + 4);
  EXPECT_EQ(l.PictureX(0), 4 + 18);
  EXPECT_EQ(l.PictureX(2), 4 + 2 * 73 + 18);
  EXPECT_EQ(l.PictureY(0), 19);
  EXPECT_EQ(l.LabelY(0), 19 + 18 + 1);

  // 640 x 360 cells, two sweeps (two label lines), 2 x 2: scale 3, gap 12, lines 33 high.
  ASSERT_TRUE(fxhost::PlanSheet(640, 360, 2, 2, Texts(4, {"a", "b"}, {"x", "y", "z"}), &l, &err)) << err;
  EXPECT_EQ(l.scale, 3);
  EXPECT_EQ(l.slotWidth, 640);
  EXPECT_EQ(l.slotHeight, 360 + 3 + 2 * 33);
  EXPECT_EQ(l.width, 12 + 2 * (640 + 12));
  EXPECT_EQ(l.height, 12 + (3 * 33 + 12) + 2 * (l.slotHeight + 12));
  EXPECT_EQ(l.PictureY(1), 12 + 111 + l.slotHeight + 12);

  // A long header widens the sheet.
  ASSERT_TRUE(fxhost::PlanSheet(8, 8, 1, 1, Texts(1, {}, {std::string(40, 'x')}), &l, &err)) << err;
  EXPECT_EQ(l.width, 2 * 4 + fxhost::LabelWidth(std::string(40, 'x'), 1));
  EXPECT_EQ(l.slotHeight, 8);
}

TEST(SheetGrid, RefusesSheetsOverTheSideLimitAndMismatchedLabels) {
  fxhost::SheetLayout l;
  std::string err;
  // Sixteen 1280-wide columns give 20480 and sixteen 1080-high rows give 17280. Both exceed 16384,
  // while sixteen 1000-wide columns plus gaps stay under it.
  EXPECT_FALSE(fxhost::PlanSheet(1280, 720, 16, 1, Texts(16, {"a"}, {}), &l, &err));
  EXPECT_NE(err.find("at most 16384"), std::string::npos) << err;
  EXPECT_FALSE(fxhost::PlanSheet(1280, 1080, 1, 16, Texts(16, {"a"}, {}), &l, &err));
  EXPECT_NE(err.find("at most 16384"), std::string::npos) << err;
  EXPECT_TRUE(fxhost::PlanSheet(1000, 100, 16, 1, Texts(16, {"a"}, {}), &l, &err)) << err;
  // Three label sets for a 2 x 2 grid must be refused.
  EXPECT_FALSE(fxhost::PlanSheet(32, 18, 2, 2, Texts(3, {"a"}, {}), &l, &err));
}

TEST(SheetGrid, DrawsPicturesOverACheckerboardAndLabelsUnderThem) {
  fxhost::SheetText t = Texts(2, {"I"}, {});
  fxhost::SheetLayout l;
  std::string err;
  ASSERT_TRUE(fxhost::PlanSheet(20, 10, 2, 1, t, &l, &err)) << err;
  std::vector<Image> pics(2);
  pics[0].Resize(20, 10);  // fully transparent
  pics[1].Resize(20, 10);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 20; ++x) {
      uint8_t* p = pics[1].Pixel(x, y);
      p[0] = 255;
      p[3] = x < 10 ? 255 : 128;  // opaque red, then half-transparent red
    }
  }
  Image sheet;
  fxhost::DrawSheet(l, t, pics, &sheet);
  ASSERT_EQ(sheet.width, l.width);
  ASSERT_EQ(sheet.height, l.height);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 20; ++x) {
      // The checkerboard uses 8-pixel squares counted from each picture's own top-left corner.
      const uint8_t under = ((x / 8 + y / 8) % 2 == 0) ? fxhost::kCheckerLight : fxhost::kCheckerDark;
      const uint8_t* a = sheet.Pixel(l.PictureX(0) + x, l.PictureY(0) + y);
      EXPECT_EQ(a[0], under);
      EXPECT_EQ(a[1], under);
      const uint8_t* b = sheet.Pixel(l.PictureX(1) + x, l.PictureY(0) + y);
      if (x < 10) {
        EXPECT_EQ(b[0], 255);
        EXPECT_EQ(b[1], 0);
      } else {
        // A half-transparent red is blended over the checker with rounding: (255*128 + under*127 +
        // 127) / 255. The result is opaque in every case.
        EXPECT_EQ(b[0], (255 * 128 + under * 127 + 127) / 255);
        EXPECT_EQ(b[1], (under * 127 + 127) / 255);
      }
      EXPECT_EQ(b[3], 255);
    }
  }
  // The label of cell 1: backing box at the slot's left under the picture, "I" top bar in ink.
  const int lx = l.SlotX(1), ly = l.LabelY(0);
  // The backing box starts at the slot's left edge, which is not the centred picture's edge. The
  // first ink is one column into the glyph after the 2-pixel margin.
  EXPECT_EQ(sheet.Pixel(lx, ly)[0], fxhost::kSheetBacking.r);
  EXPECT_EQ(sheet.Pixel(lx + 2 + 1, ly + 2)[0], fxhost::kSheetInk.r);
  // Background between the cells.
  EXPECT_EQ(sheet.Pixel(0, 0)[0], fxhost::kSheetBackground.r);
}

}  // namespace
