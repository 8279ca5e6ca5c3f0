// The pictures that `--plain --pictures` prints: the spectator's screen in
// letters (the tall layout, without colours), after every message that
// changed it. A live spectator and a replay print them alike, so that a
// recording can be held against what a spectator saw, picture by picture.
// The chat is left out of them: a recording keeps chat only when its
// metaserver is told to, and never what was said before it began (the CHAT
// lines themselves are printed as messages).
#pragma once

#include <cstdio>
#include <string>

#include "game_view.h"

namespace tessarin {

// The screen's rows, each ended by "\n".
std::string PlainPicture(const GameView& view);

class PicturePrinter {
 public:
  // Prints "picture MS" and the rows, each after "| ", when the picture
  // differs from the last one printed.
  void Print(std::FILE* out, const GameView& view, long long ms);

 private:
  std::string last_;
};

}  // namespace tessarin
