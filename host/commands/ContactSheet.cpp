/*
 * Builds contact sheets in stages. ParseSweep splits the typed sweep, SweepSteps turns it into
 * per-step values and labels, PlanSheet sizes the grid from the cell size and label texts, and
 * DrawSheet paints into an Image through the layout's SlotX, PictureX and LabelY helpers.
 * DrawSheet relies on a layout from PlanSheet and only checks each picture's size. Pictures are
 * composited with straight alpha over a checkerboard onto an opaque sheet.
 */
#include "host/commands/ContactSheet.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "host/commands/Cli.h"

namespace fxhost {
namespace {

// Lists text then position, e.g. "'Low' (0), 'High' (1)".
std::string OptionList(const ParameterInfo& p) {
  std::string s;
  for (size_t i = 0; i < p.options.size(); ++i) {
    if (i) s += ", ";
    s += "'" + p.options[i].name + "' (" + std::to_string(i) + ")";
  }
  return s;
}

// Position in the option list of an option text or index.
bool OptionPosition(const ParameterInfo& p, const std::string& text, size_t* pos, std::string* err) {
  // An exact option text is tried before an index, so an option named "2" is found by its text.
  for (size_t i = 0; i < p.options.size(); ++i) {
    if (p.options[i].name == text) {
      *pos = i;
      return true;
    }
  }
  double v = 0.0;
  std::string ignored;
  // Indices go through ParseNumber, so "1.0" and "1e0" name position 1. Fractions, negatives and
  // positions past the list are refused.
  if (ParseNumber(text, &v, &ignored) && v >= 0.0 && v < static_cast<double>(p.options.size()) &&
      std::floor(v) == v) {
    *pos = static_cast<size_t>(v);
    return true;
  }
  *err = "sweep of '" + p.name + "': '" + text + "' is neither an option text nor an option index; options: " +
         OptionList(p);
  return false;
}

uint8_t Blend(uint8_t colour, uint8_t alpha, uint8_t under) {
  // Straight-alpha blend rounded to nearest by the +127. For example, colour 255 at alpha 128 over
  // 102 gives (32640 + 12954 + 127) / 255 = 179.
  return static_cast<uint8_t>((colour * alpha + under * (255 - alpha) + 127) / 255);
}

// Each pixel is made opaque, since the sheet itself has no transparency.
void Fill(Image* img, Rgb c) {
  for (size_t i = 0; i < img->rgba.size(); i += 4) {
    img->rgba[i] = c.r;
    img->rgba[i + 1] = c.g;
    img->rgba[i + 2] = c.b;
    img->rgba[i + 3] = 255;
  }
}

}  // namespace

bool ParseSweep(const std::string& text, SweepSpec* out, std::string* err) {
  const std::string form = "bad sweep '" + text + "': expected NAME=FROM:TO:COUNT";
  const size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) {
    *err = form;
    return false;
  }
  const std::string rest = text.substr(eq + 1);
  // Only the first and last ':' matter, so "A=x:y:z:4" gives FROM "x", TO "y:z" and COUNT 4. A
  // single ':' is refused.
  const size_t first = rest.find(':'), last = rest.rfind(':');
  if (first == std::string::npos || first == last) {
    *err = form;
    return false;
  }
  SweepSpec s;
  s.name = text.substr(0, eq);
  s.from = rest.substr(0, first);
  s.to = rest.substr(first + 1, last - first - 1);
  if (s.from.empty() || s.to.empty()) {
    *err = form + " (FROM or TO is empty)";
    return false;
  }
  std::string countErr;
  // ParseCount allows up to 1000000, so the sweep limit is checked separately.
  if (!ParseCount(rest.substr(last + 1), &s.count, &countErr) || s.count > kMaxSweepCount) {
    *err = "bad sweep '" + text + "': COUNT must be a whole number from 1 to " + std::to_string(kMaxSweepCount);
    return false;
  }
  *out = std::move(s);
  return true;
}

std::string FormatSweepNumber(double v) {
  char buf[64];
  // "%.3f" then trims trailing zeros only after a '.': 0.25 gives "0.25", 3 gives "3", 2.6666
  // gives "2.667", and -0.0001 becomes "-0.000", then "-0", then "0".
  std::snprintf(buf, sizeof buf, "%.3f", v);
  std::string s = buf;
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

bool SweepSteps(const ParameterInfo& p, const SweepSpec& sweep, std::vector<SweepStep>* out, std::string* err) {
  out->clear();
  // COUNT is checked again because a SweepSpec can reach here without ParseSweep.
  if (sweep.count < 1 || sweep.count > kMaxSweepCount) {
    *err = "sweep of '" + p.name + "': COUNT must be from 1 to " + std::to_string(kMaxSweepCount);
    return false;
  }
  if (p.type == kTypeEvent || p.type == kTypeBuffer || IsTextParameterType(p.type)) {
    *err = "parameter '" + p.name + "' is a" + (p.type == kTypeEvent ? "n event" : " text, file or buffer") +
           " parameter and cannot be swept";
    return false;
  }
  const int last = sweep.count - 1;
  if (p.type == kTypeOption) {
    if (p.options.empty()) {
      *err = "option parameter '" + p.name + "' lists no options";
      return false;
    }
    size_t from = 0, to = 0;
    if (!OptionPosition(p, sweep.from, &from, err) || !OptionPosition(p, sweep.to, &to, err)) return false;
    for (int k = 0; k <= last; ++k) {
      // t runs from 0 to 1 across the steps; with COUNT 1, last is 0 and the single step is FROM.
      const double t = last == 0 ? 0.0 : static_cast<double>(k) / last;
      // Positions from 0 to 3 over 3 steps give 0, lround(1.5) = 2, and 3. Every position lies
      // between FROM and TO, and the sweep runs backwards when TO comes first.
      const size_t pos = static_cast<size_t>(std::lround(from + (static_cast<double>(to) - from) * t));
      out->push_back({p.options[pos].value, p.options[pos].name});
    }
    return true;
  }
  float from = 0.0f, to = 0.0f;
  std::string valueErr;
  // Both ends pass ResolveParameterValue, so each is checked against the parameter's range and
  // type: 0 or 1 for booleans, whole for integers.
  if (!ResolveParameterValue(p, sweep.from, &from, &valueErr) || !ResolveParameterValue(p, sweep.to, &to, &valueErr)) {
    *err = "sweep of '" + p.name + "': " + valueErr;
    return false;
  }
  const bool whole = p.type == kTypeInteger || p.type == kTypeBoolean;
  for (int k = 0; k <= last; ++k) {
    // The last step takes TO exactly instead of from + (to - from) * 1, avoiding rounding drift.
    // From 0 to 1 over 5 steps gives 0, 0.25, 0.5, 0.75, 1.
    double v = k == last && last > 0 ? to : from + (static_cast<double>(to) - from) * (last == 0 ? 0.0 : double(k) / last);
    // Integer and boolean steps are rounded, so 0 to 3 over 3 steps sends 0, 2 and 3.
    if (whole) v = std::round(v);
    out->push_back({static_cast<float>(v), FormatSweepNumber(v)});
  }
  return true;
}

// 0 to 399 pixels give 1, 400 gives 2, and 800 or more gives 4.
int SheetFontScale(int cellWidth) { return std::clamp(cellWidth / 200, 1, 4); }

bool PlanSheet(int cellWidth, int cellHeight, int columns, int rows, const SheetText& text, SheetLayout* out,
               std::string* err) {
  if (cellWidth < 1 || cellHeight < 1 || columns < 1 || rows < 1) {
    *err = "a sheet needs at least one cell of at least 1 x 1 pixels";
    return false;
  }
  // The product is taken in size_t so a large columns × rows cannot overflow int.
  if (text.labels.size() != static_cast<size_t>(columns) * static_cast<size_t>(rows)) {
    *err = "a sheet needs one label per cell";
    return false;
  }
  SheetLayout l;
  l.columns = columns;
  l.rows = rows;
  l.cellWidth = cellWidth;
  l.cellHeight = cellHeight;
  l.scale = SheetFontScale(cellWidth);
  l.gap = 4 * l.scale;
  const int lineHeight = LabelHeight(l.scale);

  // Sizes are kept in int64_t so the sums below cannot overflow before the kMaxSide check. A slot
  // widens to the longest label line.
  int64_t slotWidth = cellWidth;
  size_t labelLines = 0;
  for (const std::vector<std::string>& lines : text.labels) {
    labelLines = std::max(labelLines, lines.size());
    for (const std::string& line : lines) slotWidth = std::max<int64_t>(slotWidth, LabelWidth(line, l.scale));
  }
  int64_t headerWidth = 0;
  for (const std::string& line : text.header) headerWidth = std::max<int64_t>(headerWidth, LabelWidth(line, l.scale));
  // Every slot is sized for the most label lines of any cell, plus a scale-high gap under the
  // picture. There is no band when no cell has lines.
  const int64_t slotHeight = cellHeight + (labelLines ? l.scale + int64_t(labelLines) * lineHeight : 0);
  const int64_t headerHeight = text.header.empty() ? 0 : int64_t(text.header.size()) * lineHeight + l.gap;
  // With 2 columns, 100-pixel slots and a gap of 4, the grid is 4 + 2 × 104 = 212 wide, unless the
  // header plus a gap each side is wider.
  const int64_t width = std::max(l.gap + columns * (slotWidth + l.gap), 2 * l.gap + headerWidth);
  const int64_t height = l.gap + headerHeight + rows * (slotHeight + l.gap);
  // The size is checked before narrowing to int below.
  if (width > kMaxSide || height > kMaxSide) {
    *err = "the sheet would be " + std::to_string(width) + " x " + std::to_string(height) + " pixels; each side may be at most " +
           std::to_string(kMaxSide) + " (use a smaller --size or fewer steps)";
    return false;
  }
  l.slotWidth = static_cast<int>(slotWidth);
  l.slotHeight = static_cast<int>(slotHeight);
  l.headerHeight = static_cast<int>(headerHeight);
  l.width = static_cast<int>(width);
  l.height = static_cast<int>(height);
  *out = l;
  return true;
}

void DrawSheet(const SheetLayout& l, const SheetText& text, const std::vector<Image>& pictures, Image* out) {
  out->Resize(l.width, l.height);
  Fill(out, kSheetBackground);
  const int lineHeight = LabelHeight(l.scale);
  for (size_t i = 0; i < text.header.size(); ++i)
    DrawLabel(out, l.gap, l.gap + static_cast<int>(i) * lineHeight, text.header[i], l.scale, kSheetInk, kSheetBacking);

  for (int r = 0; r < l.rows; ++r) {
    for (int c = 0; c < l.columns; ++c) {
      const size_t cell = static_cast<size_t>(r) * l.columns + c;
      const int x0 = l.PictureX(c), y0 = l.PictureY(r);
      const Image* pic = cell < pictures.size() ? &pictures[cell] : nullptr;
      // A missing picture, or one of the wrong size, leaves its cell as bare checkerboard.
      const bool fits = pic && pic->width == l.cellWidth && pic->height == l.cellHeight;
      for (int y = 0; y < l.cellHeight; ++y) {
        for (int x = 0; x < l.cellWidth; ++x) {
          // Checker squares start at each cell's top-left corner, not the sheet's.
          const bool light = ((x / kCheckerSize) + (y / kCheckerSize)) % 2 == 0;
          const uint8_t under = light ? kCheckerLight : kCheckerDark;
          uint8_t* d = out->Pixel(x0 + x, y0 + y);
          const uint8_t* s = fits ? pic->Pixel(x, y) : nullptr;
          for (int k = 0; k < 3; ++k) d[k] = s ? Blend(s[k], s[3], under) : under;
          d[3] = 255;
        }
      }
      // Labels start at the slot's left edge, while the picture is centred in the slot.
      if (cell < text.labels.size()) {
        const std::vector<std::string>& lines = text.labels[cell];
        for (size_t i = 0; i < lines.size(); ++i)
          DrawLabel(out, l.SlotX(c), l.LabelY(r) + static_cast<int>(i) * lineHeight, lines[i], l.scale, kSheetInk,
                    kSheetBacking);
      }
    }
  }
}

}  // namespace fxhost
