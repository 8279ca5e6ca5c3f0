// The picture of a screen as the drawing tools make it: a grid of character
// cells, each with its glyph, its colours and its attributes. The renderer
// fills it without knowing the terminal; the terminal layer draws it with what
// the terminal can do (colours or none, block characters or none), and the
// tests read it cell by cell.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessarin {

// The eight colours every colour terminal has, and the terminal's default.
enum Colour : std::int8_t {
  kDefaultColour = -1,
  kBlack = 0,
  kRed = 1,
  kGreen = 2,
  kYellow = 3,
  kBlue = 4,
  kMagenta = 5,
  kCyan = 6,
  kWhite = 7,
};

// Attributes, combinable. kBright asks for the bright variant of the
// foreground colour (bold where the terminal has only eight colours).
enum Attribute : std::uint8_t {
  kPlain = 0,
  kBold = 1,
  kDim = 2,
  kReverse = 4,
  kUnderline = 8,
  kBright = 16,
};

struct CellStyle {
  std::int8_t fg = kDefaultColour;
  std::int8_t bg = kDefaultColour;
  std::uint8_t attributes = kPlain;

  bool operator==(const CellStyle& other) const {
    return fg == other.fg && bg == other.bg && attributes == other.attributes;
  }
  bool operator!=(const CellStyle& other) const { return !(*this == other); }
};

struct GridCell {
  char32_t glyph = U' ';
  CellStyle style;

  bool operator==(const GridCell& other) const { return glyph == other.glyph && style == other.style; }
  bool operator!=(const GridCell& other) const { return !(*this == other); }
};

class ScreenGrid {
 public:
  ScreenGrid() = default;
  ScreenGrid(int rows, int columns) { Resize(rows, columns); }

  // A blank grid of the given size (every cell a plain space).
  void Resize(int rows, int columns);
  void Clear();
  int Rows() const { return rows_; }
  int Columns() const { return columns_; }

  // Writes UTF-8 `text` from (row, column) on, one cell per character, cut
  // at the right edge; returns the column after the last cell written.
  // Bytes that do not form a character become '?'.
  int Put(int row, int column, const std::string& text, CellStyle style = CellStyle());
  void PutGlyph(int row, int column, char32_t glyph, CellStyle style = CellStyle());

  // Out-of-grid cells read as a blank cell.
  const GridCell& At(int row, int column) const;
  // One row as UTF-8 text, trailing blanks dropped.
  std::string RowText(int row) const;
  // Every row's text joined by "\n".
  std::string Text() const;
  bool RowEquals(const ScreenGrid& other, int row) const;

 private:
  int rows_ = 0;
  int columns_ = 0;
  std::vector<GridCell> cells_;
};

// Appends the UTF-8 bytes of one character.
void AppendUtf8(char32_t glyph, std::string& out);
// Number of characters (not bytes) in a UTF-8 text.
int Utf8Length(const std::string& text);

}  // namespace tessarin
