/*
 * Keeps a picture as one row-major vector of cells and converts between UTF-8 text and one code
 * point per cell. Put decodes its text and hands each character to PutGlyph, where bounds and
 * control characters are dealt with; RowText and Text go the other way through At and AppendUtf8.
 * Writes outside the grid are dropped and reads there give a blank, so callers need not clip. A
 * grid starts with no cells, so it takes no writes until Resize gives it a size.
 */
#include "screen_grid.h"

namespace tessarin {
namespace {

// Has static lifetime, so At can return a reference to it.
const GridCell kBlank;

// Decodes one UTF-8 character at `text[i]`, advancing `i`; malformed or
// overlong input gives '?' and moves one byte on.
char32_t DecodeUtf8(const std::string& text, std::size_t& i) {
  unsigned char lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  // Continuation bytes the lead announces, -1 for a byte that cannot lead. For c3 a9, extra is 1,
  // the mask 0x3f >> 1 leaves 3, and (3 << 6) | 0x29 gives U+00E9.
  int extra = (lead & 0xe0) == 0xc0 ? 1 : (lead & 0xf0) == 0xe0 ? 2 : (lead & 0xf8) == 0xf0 ? 3 : -1;
  if (extra < 0 || i + static_cast<std::size_t>(extra) >= text.size()) {
    ++i;
    return U'?';
  }
  char32_t value = lead & (0x3f >> extra);
  for (int k = 1; k <= extra; ++k) {
    unsigned char next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
    if ((next & 0xc0) != 0x80) {
      ++i;
      return U'?';
    }
    value = (value << 6) | (next & 0x3f);
  }
  static const char32_t kLeast[4] = {0, 0x80, 0x800, 0x10000};
  i += static_cast<std::size_t>(extra) + 1;
  // The index is already past the sequence here, so overlong c0 80 gives one '?' for both bytes.
  if (value < kLeast[extra] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return U'?';
  return value;
}

}  // namespace

void AppendUtf8(char32_t glyph, std::string& out) {
  if (glyph < 0x80) {
    out += static_cast<char>(glyph);
  } else if (glyph < 0x800) {
    out += static_cast<char>(0xc0 | (glyph >> 6));
    out += static_cast<char>(0x80 | (glyph & 0x3f));
  } else if (glyph < 0x10000) {
    out += static_cast<char>(0xe0 | (glyph >> 12));
    out += static_cast<char>(0x80 | ((glyph >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (glyph & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (glyph >> 18));
    out += static_cast<char>(0x80 | ((glyph >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((glyph >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (glyph & 0x3f));
  }
}

// Malformed input counts as Put would draw it, one per '?', so the result is the number of cells
// the text needs.
int Utf8Length(const std::string& text) {
  int count = 0;
  for (std::size_t i = 0; i < text.size();) {
    DecodeUtf8(text, i);
    ++count;
  }
  return count;
}

void ScreenGrid::Resize(int rows, int columns) {
  // Negative sizes become 0 before the casts below, which would turn them into huge counts.
  rows_ = rows > 0 ? rows : 0;
  columns_ = columns > 0 ? columns : 0;
  cells_.assign(static_cast<std::size_t>(rows_) * static_cast<std::size_t>(columns_), GridCell());
}

void ScreenGrid::Clear() { cells_.assign(cells_.size(), GridCell()); }

void ScreenGrid::PutGlyph(int row, int column, char32_t glyph, CellStyle style) {
  if (row < 0 || row >= rows_ || column < 0 || column >= columns_) return;
  GridCell& cell = cells_[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_) +
                          static_cast<std::size_t>(column)];
  // Control characters never reach the terminal.
  cell.glyph = (glyph < 0x20 || (glyph >= 0x7f && glyph < 0xa0)) ? U'?' : glyph;
  cell.style = style;
}

// Columns left of 0 are counted but not drawn, so text starting at -2 loses its first two
// characters. A row outside the grid still advances the returned column.
int ScreenGrid::Put(int row, int column, const std::string& text, CellStyle style) {
  for (std::size_t i = 0; i < text.size() && column < columns_;) {
    char32_t glyph = DecodeUtf8(text, i);
    PutGlyph(row, column, glyph, style);
    ++column;
  }
  return column;
}

const GridCell& ScreenGrid::At(int row, int column) const {
  if (row < 0 || row >= rows_ || column < 0 || column >= columns_) return kBlank;
  return cells_[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_) + static_cast<std::size_t>(column)];
}

// Looks at glyphs only: trailing spaces are dropped even when they carry a colour or kReverse.
std::string ScreenGrid::RowText(int row) const {
  std::string text;
  int last = columns_ - 1;
  while (last >= 0 && At(row, last).glyph == U' ') --last;
  for (int column = 0; column <= last; ++column) AppendUtf8(At(row, column).glyph, text);
  return text;
}

std::string ScreenGrid::Text() const {
  std::string text;
  for (int row = 0; row < rows_; ++row) {
    if (row > 0) text += '\n';
    text += RowText(row);
  }
  return text;
}

// Compares styles as well as glyphs. A row that one grid lacks reads as blanks there.
bool ScreenGrid::RowEquals(const ScreenGrid& other, int row) const {
  if (other.columns_ != columns_) return false;
  for (int column = 0; column < columns_; ++column)
    if (At(row, column) != other.At(row, column)) return false;
  return true;
}

}  // namespace tessarin
