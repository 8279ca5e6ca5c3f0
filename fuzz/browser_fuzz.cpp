// What a browser can send to the web side's live paths: the HOST:PORT of a
// /watch/ or /play/ path, and the messages on a seat's WebSocket. Whatever
// the bytes, nothing crashes, and what is let through keeps its promises: a
// command is one of the names, a nickname follows the server's rule, a chat
// text fits the server's limit and holds no control byte, and an address is
// written exactly as the list writes it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "browser_command.h"
#include "live_path.h"
#include "registry.h"
#include "site.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

void CheckCommand(const std::string& input) {
  meta::browser_command c = meta::ParseBrowserCommand(input);
  switch (c.kind) {
    case meta::browser_command::none:
      Check(!c.error.empty());
      break;
    case meta::browser_command::join:
      Check(!c.text.empty() && c.text.size() <= 19);
      for (char ch : c.text) Check(ch >= '!' && ch <= 'z');
      break;
    case meta::browser_command::command: {
      const char* names[] = {"LEFT", "RIGHT", "ROTATE", "SHOOT", "SELECTIONLEFT", "SELECTIONRIGHT", "NEWGAME"};
      bool known = false;
      for (const char* n : names) known = known || c.text == n;
      Check(known);
      break;
    }
    case meta::browser_command::chat:
      Check(!c.text.empty() && c.text.size() <= 479);
      for (char ch : c.text) Check(static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f);
      break;
    case meta::browser_command::computer:
      Check(c.level >= 0 && c.level <= 5 && c.text.empty());
      break;
  }
}

void CheckWhere(const std::string& input) {
  // The path is cut as the page's route and the WebSocket cut it: what
  // follows /watch/ up to any '?'.
  meta::live_path path;
  Check(meta::ParseLivePath("/watch/" + input, &path));
  Check(!path.play && path.where == input.substr(0, input.find('?')));
  bool wellFormed = meta::WellFormedWhere(input);
  // A listed server's page, and a well-formed address nobody lists: 404.
  meta::site_reply page = meta::LivePage(meta::live_path{false, input}, true);
  Check(page.status == (wellFormed ? 200 : 404));
  Check(meta::LivePage(meta::live_path{false, input}, false).status == 404);
  if (!wellFormed) return;
  // Written as the list writes it: the address and port read back the same.
  size_t colon = input.rfind(':');
  uint32_t ip = 0;
  Check(meta::ParseAddress(input.substr(0, colon), &ip));
  Check(meta::AddressText(ip) + ":" + std::to_string(std::atoi(input.c_str() + colon + 1)) == input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses what the rest is.
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1)
    CheckWhere(rest);
  else
    CheckCommand(rest);
  return 0;
}
