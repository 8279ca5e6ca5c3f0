// The metaserver's announcement parser and the escaping of what it parsed:
// any datagram is either refused or read into values within their ranges;
// a read announcement formats back to one that reads the same; and any
// description, valid or not, comes out of the JSON and the HTML as text
// that decodes to the same characters and holds no markup or control bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "announcement.h"
#include "list_render.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "property violated: %s\n", what);
    abort();
  }
}

void CheckRendering(const std::string& description) {
  meta::server_row row;
  row.address = "203.0.113.5";
  row.port = 8550;
  row.info.version = "1.3.2";
  row.info.description = description;
  std::string json = meta::ServersJson({row}, 0);
  for (unsigned char c : json) Check(c >= 0x20 && c != 0x7f, "no raw control byte in the JSON");
  nlohmann::json parsed = nlohmann::json::parse(json, nullptr, false);
  Check(!parsed.is_discarded(), "the JSON parses");
  std::string shown = meta::DisplayText(description);
  Check(parsed["servers"][0]["description"].get<std::string>() == shown, "JSON decodes to the shown text");
  std::string html = meta::HtmlText(description);
  Check(html.find_first_of("<>\"'") == std::string::npos, "no markup character in the HTML text");
  for (unsigned char c : html) Check(c >= 0x20 && c != 0x7f, "no raw control byte in the HTML");
  // Every '&' starts a reference.
  for (size_t at = html.find('&'); at != std::string::npos; at = html.find('&', at + 1))
    Check(html.find(';', at) != std::string::npos, "a reference is closed");
  std::string page = meta::ListPage({row}, meta::sort_key::players, 0);
  Check(page.find("<td class=\"description\">" + html + "</td>") != std::string::npos, "the page holds the text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  meta::announcement a;
  meta::parse_result result = meta::ParseAnnouncement(data, size, &a);
  if (result == meta::parse_result::ok) {
    Check(a.dedicated == 0 || a.dedicated == 1, "dedicated is 0 or 1");
    Check(a.lightning == 0 || a.lightning == 1, "lightning is 0 or 1");
    Check(a.followers == 0 || a.followers == 1, "followers is 0 or 1");
    Check(a.gametime == -1 || (a.gametime >= 1 && a.gametime <= 60), "game length in range");
    Check(a.players >= 0 && a.players <= 2, "players in range");
    Check(!a.version.empty() && a.version.size() <= meta::kLongestVersion, "version length");
    Check(a.description.size() <= meta::kLongestDescription, "description length");
    Check(a.description.find('\0') == std::string::npos, "no zero byte in the description");
    std::string again = meta::FormatAnnouncement(a);
    meta::announcement b;
    Check(meta::ParseAnnouncement(reinterpret_cast<const uint8_t*>(again.data()), again.size(), &b) ==
              meta::parse_result::ok,
          "a formatted announcement reads");
    Check(a == b, "and reads the same");
    CheckRendering(a.description);
  } else {
    Check(a.description.empty() && a.version.empty(), "a refused datagram leaves the result alone");
  }
  // The escaping, over any bytes (a description in the list is at most 49).
  CheckRendering(std::string(reinterpret_cast<const char*>(data), size < 256 ? size : 256));
  return 0;
}
