/*
 * Answers a request for a watch or play page. An address that is not well formed gets a 404; any
 * other gets one of two page texts, built on the first request and then shared by later replies.
 */
#include "live_pages.h"

#include "page_files.h"
#include "registry.h"

namespace meta {

bool WellFormedWhere(const std::string& where) {
  size_t colon = where.rfind(':');
  // At most five characters may follow the last colon, so once they are known to be digits
  // std::stoi can neither overflow nor throw.
  if (colon == std::string::npos || colon == 0 || where.size() - colon - 1 > 5 || colon + 1 == where.size())
    return false;
  uint32_t ip = 0;
  if (!ParseAddress(where.substr(0, colon), &ip) || AddressText(ip) != where.substr(0, colon)) return false;
  const std::string port = where.substr(colon + 1);
  for (char c : port)
    if (c < '0' || c > '9') return false;
  int number = std::stoi(port);
  // Writing the number back refuses leading zeros: "08550" gives 8550, which is not the same text.
  return number >= 1 && number <= 65535 && std::to_string(number) == port;
}

namespace {

// live.html with the page's own part (watch-part.html, play-part.html) in
// place of its "<!--page-->" line; made once.
std::shared_ptr<const std::string> LivePageText(bool play) {
  static const page_frame frame = SplitPageFile("live.html", "<!--page-->");
  static const auto watch = std::make_shared<const std::string>(frame.before + *PageFileText("watch-part.html") + frame.after);
  static const auto seat = std::make_shared<const std::string>(frame.before + *PageFileText("play-part.html") + frame.after);
  return play ? seat : watch;
}

}  // namespace

site_reply LivePage(const live_path& path) {
  if (!WellFormedWhere(path.where)) return site::Plain(404, "Not found: a server is written as its IPv4 address and port");
  return site::Page(PageFileType("live.html"), LivePageText(path.play));
}

}  // namespace meta
