#include "browser_command.h"

#include <nlohmann/json.hpp>

#include "bot_brain.h"
#include "message.h"

namespace meta {

namespace {

// The commands a browser may send by name; chat and the nickname have their own fields.
const char* const kCommands[] = {"LEFT", "RIGHT", "ROTATE", "SHOOT", "SELECTIONLEFT", "SELECTIONRIGHT", "NEWGAME"};
const size_t kMaxNick = 19;  // the server's rule: 1 to 19 characters from '!' to 'z'

bool ValidNick(const std::string& nick) {
  if (nick.empty() || nick.size() > kMaxNick) return false;
  for (char c : nick)
    if (c < '!' || c > 'z') return false;
  return true;
}

// C0 control bytes and DEL: typed by nobody, but a browser's JSON string can
// hold them (\u001b and the like), and the server relays chat byte for byte,
// so they would reach other players' terminals. Bytes from 0x80 on are UTF-8
// (the JSON parser checked it) and pass.
bool ControlByte(char c) {
  unsigned char byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

std::string WithoutControlBytes(const std::string& text) {
  std::string kept;
  kept.reserve(text.size());
  for (char c : text)
    if (!ControlByte(c)) kept += c;
  return kept;
}

// A whole number from 0 to the strongest level; 3.0, "3" and true are not.
browser_command ComputerCommand(const nlohmann::json& value) {
  browser_command parsed;
  if (!value.is_number_integer() || value.get<long long>() < 0 ||
      value.get<long long>() > tessarin::kStrongestLevel) {
    parsed.error = "the computer plays at a level from 1 to 5 (0 sends it away)";
    return parsed;
  }
  parsed.kind = browser_command::computer;
  parsed.level = static_cast<int>(value.get<long long>());
  return parsed;
}

}  // namespace

browser_command ParseBrowserCommand(const std::string& message) {
  browser_command parsed;
  nlohmann::json j = nlohmann::json::parse(message, nullptr, false);
  if (j.is_discarded() || !j.is_object() || j.size() != 1) {
    parsed.error = "not a command";
    return parsed;
  }
  auto item = j.begin();
  if (item.key() == "computer") return ComputerCommand(item.value());
  if (!item.value().is_string()) {
    parsed.error = "not a command";
    return parsed;
  }
  std::string value = item.value().get<std::string>();
  if (item.key() == "join") {
    if (!ValidNick(value)) {
      parsed.error = "a nickname is 1 to 19 characters from ! to z (letters, digits and most signs, no spaces)";
      return parsed;
    }
    parsed.kind = browser_command::join;
  } else if (item.key() == "cmd") {
    bool known = false;
    for (const char* c : kCommands) known = known || value == c;
    if (!known) {
      parsed.error = "unknown command";
      return parsed;
    }
    parsed.kind = browser_command::command;
  } else if (item.key() == "chat") {
    // A zero byte is refused, not dropped: it would end the datagram, and no
    // keyboard types one. The other control bytes go; the server's limit
    // (it drops a longer text whole) holds for what is left, which is what
    // it receives, and a line with nothing left is not sent.
    if (value.find('\0') != std::string::npos) {
      parsed.error = "a chat line is 1 to 479 bytes";
      return parsed;
    }
    value = WithoutControlBytes(value);
    if (value.empty() || value.size() > static_cast<size_t>(tessarin::kMaxChatText)) {
      parsed.error = "a chat line is 1 to 479 bytes";
      return parsed;
    }
    parsed.kind = browser_command::chat;
  } else {
    parsed.error = "not a command";
    return parsed;
  }
  parsed.text = value;
  return parsed;
}

}  // namespace meta
