// The chat line being typed in tessarin-play and tessarin-watch: opened with
// t (or Enter), sent with Enter, dropped with Esc.
#pragma once

#include <string>

#include "terminal.h"

namespace tessarin {

class ChatEditor {
 public:
  enum class Outcome { Editing, Send, Closed };

  bool IsOpen() const { return open_; }
  void Open() {
    open_ = true;
    draft_.clear();
  }
  // A key while open. On Send, Line() holds the "CHAT ..." request to send
  // (the server relays only lines with some text, so an empty line closes).
  Outcome Take(const Key& key);
  const std::string& Draft() const { return draft_; }
  const std::string& Line() const { return line_; }

 private:
  void DropLastCharacter();

  bool open_ = false;
  std::string draft_;
  std::string line_;
};

}  // namespace tessarin
