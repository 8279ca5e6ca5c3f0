/*
 * Flattens a view drawn in one fixed style to text, which serves both as output and as the key for
 * skipping repeats.
 */
#include "plain_picture.h"

#include <sstream>

#include "board_render.h"
#include "screen_grid.h"

namespace tessarin {

std::string PlainPicture(const GameView& view) {
  RenderStyle style;
  style.color = false;
  style.utf8 = false;
  style.halfBlocks = false;
  style.canChat = false;
  style.chat = false;
  ScreenGrid grid;
  RenderScreen(view, style, grid);
  std::string rows;
  for (int row = 0; row < grid.Rows(); ++row) rows += grid.RowText(row) + "\n";
  return rows;
}

void PicturePrinter::Print(std::FILE* out, const GameView& view, long long ms) {
  std::string picture = PlainPicture(view);
  // The time is not compared, so a later `ms` alone prints nothing.
  if (picture == last_) return;
  std::fprintf(out, "picture %lld\n", ms);
  std::istringstream rows(picture);
  // The picture's final "\n" yields no extra empty row here.
  std::string row;
  while (std::getline(rows, row)) std::fprintf(out, "| %s\n", row.c_str());
  last_ = std::move(picture);
}

}  // namespace tessarin
