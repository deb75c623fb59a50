// A small bitmap font for the labels fxhost draws into its pictures (contact sheets).
//
// Every printable ASCII character (' ' to '~') is a 5 x 7 glyph; a glyph advances 6 pixels (one
// blank column) and a line is 9 pixels high, all times an integer scale. Characters outside the
// printable range draw as '?'. Drawing is pure CPU on an Image and clips at its edges.
#pragma once

#include <cstdint>
#include <string>

#include "host/media/Image.h"

namespace fxhost {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
constexpr int kGlyphAdvance = 6;
constexpr int kLineHeight = 9;

struct Rgb {
  uint8_t r, g, b;
};

// Whether pixel (x, y) of the glyph of `c` is lit; (0, 0) is its top-left. False outside the glyph.
bool GlyphPixel(char c, int x, int y);

// Width and height in pixels of one line of `text` at `scale` (no trailing blank column).
int TextWidth(const std::string& text, int scale);
inline int TextHeight(int scale) { return kGlyphHeight * scale; }

// Margin of the backing box around a label's text.
inline int LabelPadding(int scale) { return 2 * scale; }
inline int LabelWidth(const std::string& text, int scale) { return TextWidth(text, scale) + 2 * LabelPadding(scale); }
inline int LabelHeight(int scale) { return TextHeight(scale) + 2 * LabelPadding(scale); }

// Draws `text` with the top-left of its first glyph at (x, y): lit pixels become opaque `ink`,
// the others stay as they are.
void DrawText(Image* img, int x, int y, const std::string& text, int scale, Rgb ink);

// A label: an opaque box of `backing` of LabelWidth x LabelHeight at (x, y) with the text inside,
// so it reads over any picture.
void DrawLabel(Image* img, int x, int y, const std::string& text, int scale, Rgb ink, Rgb backing);

}  // namespace fxhost
