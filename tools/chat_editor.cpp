#include "chat_editor.h"

#include <cstring>

#include "message.h"

namespace tessarin {

ChatEditor::Outcome ChatEditor::Take(const Key& key) {
  switch (key.kind) {
    case KeyKind::Escape:
      open_ = false;
      return Outcome::Closed;
    case KeyKind::Enter:
      open_ = false;
      if (draft_.empty()) return Outcome::Closed;
      line_ = "CHAT " + draft_;
      return Outcome::Send;
    case KeyKind::Backspace: DropLastCharacter(); break;
    case KeyKind::Character: {
      // A longer line would be dropped whole by the server.
      std::size_t length = std::strlen(key.text);
      if (draft_.size() + length <= static_cast<std::size_t>(kMaxChatText)) draft_ += key.text;
      break;
    }
    default: break;
  }
  return Outcome::Editing;
}

void ChatEditor::DropLastCharacter() {
  // A UTF-8 character goes as a whole: its continuation bytes, then its lead.
  while (!draft_.empty() && (static_cast<unsigned char>(draft_.back()) & 0xc0) == 0x80) draft_.pop_back();
  if (!draft_.empty()) draft_.pop_back();
}

}  // namespace tessarin
