// Contact sheets: one input frame rendered at a sweep of parameter values, laid out as a labelled
// grid so settings can be compared at a glance. Pure CPU: this file turns sweep arguments into
// the values to send, plans the grid and draws it; `fxhost sheet` does the rendering.
//
// Sheet layout, top to bottom: a header (one line per text, e.g. what each axis sweeps), then the
// grid. The first sweep runs across the columns, the second (if any) down the rows. Each cell is
// the rendered picture at the render's own size, above a band holding its label lines
// ("Density=0.25", and for two sweeps a second line "Hue=0.5"). A cell is at least as wide as its
// longest label, its picture centred in it. Transparent parts of a picture are shown over a grey
// checkerboard; the sheet itself is opaque.
#pragma once

#include <string>
#include <vector>

#include "host/loader/PluginLibrary.h"
#include "host/media/Image.h"
#include "host/media/LabelFont.h"

namespace fxhost {

constexpr int kMaxSweepCount = 16;

// --sweep NAME=FROM:TO:COUNT as typed.
struct SweepSpec {
  std::string name;
  std::string from, to;
  int count = 0;
};

// Splits "NAME=FROM:TO:COUNT": NAME ends at the first '=', COUNT follows the last ':', FROM and TO
// are parted at the first ':' between them (an option text holding ':' is given by its index).
// COUNT must be a whole number from 1 to kMaxSweepCount.
bool ParseSweep(const std::string& text, SweepSpec* out, std::string* err);

struct SweepStep {
  float value;       // what the plug-in is sent
  std::string text;  // the value as the label shows it: "0.25", "Person"
};

// The COUNT values of `sweep` over `param`, FROM first. Numbers step evenly from FROM to TO (COUNT
// 1 gives FROM), both inside the parameter's range; whole-number and boolean parameters round each
// step. Option parameters take FROM and TO as option texts (exactly as listed) or indices and step
// through the options between them, labelled with the option text. Event, text, file and buffer
// parameters cannot be swept.
bool SweepSteps(const ParameterInfo& param, const SweepSpec& sweep, std::vector<SweepStep>* out, std::string* err);

// A number as a label shows it: at most three decimals, trailing zeros dropped ("0.25", "2.667").
std::string FormatSweepNumber(double v);

struct SheetText {
  std::vector<std::string> header;               // lines above the grid
  std::vector<std::vector<std::string>> labels;  // per cell, row by row: lines under its picture
};

struct SheetLayout {
  int columns = 1, rows = 1;
  int cellWidth = 0, cellHeight = 0;  // one rendered picture
  int scale = 1;                      // of the label font
  int gap = 0;                        // between cells and around the grid
  int slotWidth = 0, slotHeight = 0;  // a cell: picture plus label band
  int headerHeight = 0;               // header lines and the gap under them
  int width = 0, height = 0;          // the whole sheet

  int SlotX(int column) const { return gap + column * (slotWidth + gap); }
  int SlotY(int row) const { return gap + headerHeight + row * (slotHeight + gap); }
  int PictureX(int column) const { return SlotX(column) + (slotWidth - cellWidth) / 2; }
  int PictureY(int row) const { return SlotY(row); }
  int LabelY(int row) const { return SlotY(row) + cellHeight + scale; }
};

// Font scale for cells of this width: 1 up to 399 pixels, then one more per 200, at most 4.
int SheetFontScale(int cellWidth);

// Plans the grid for `columns` x `rows` cells of cellWidth x cellHeight with these texts. Refuses
// (with a message) a sheet wider or taller than kMaxSide pixels, or texts that do not match the
// cell count.
bool PlanSheet(int cellWidth, int cellHeight, int columns, int rows, const SheetText& text, SheetLayout* out,
               std::string* err);

// Draws the planned sheet. `pictures` are straight-alpha cells of the planned size, row by row.
void DrawSheet(const SheetLayout& layout, const SheetText& text, const std::vector<Image>& pictures, Image* out);

// Sheet colours, for the tests.
constexpr Rgb kSheetBackground{32, 32, 32};
constexpr Rgb kSheetInk{240, 240, 240};
constexpr Rgb kSheetBacking{0, 0, 0};
constexpr uint8_t kCheckerLight = 153, kCheckerDark = 102;
constexpr int kCheckerSize = 8;  // pixels per checker square

}  // namespace fxhost
