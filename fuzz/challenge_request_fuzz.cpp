// Fuzzes the game server's reading of the metaserver's challenge and the
// answer it writes (src/listing.h). Input: byte 0 is the length of the
// server's description (mod 50), byte 1 its player count (mod 3), the rest
// one datagram as it arrives, cut at its first zero byte as the dispatch
// cuts it. Checked against the same rules written the plain way: a token of
// 1 to 64 characters 0-9 a-f after "LISTCHALLENGE ", the answer exactly
// "LISTRESPONSE " TOKEN " " FIELDS and its zero byte, and never longer than
// the datagram.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "listing.h"
#include "servconf.h"

namespace {

void Fail(const char* what) {
  fprintf(stderr, "property broken: %s\n", what);
  abort();
}

// The challenge's token, or "" when the text holds none that is well formed.
std::string ReferenceToken(const std::string& text) {
  const std::string head = "LISTCHALLENGE ";
  if (text.compare(0, head.size(), head) != 0) return "";
  std::string token = text.substr(head.size());
  token = token.substr(0, token.find(' '));
  if (token.empty() || token.size() > 64) return "";
  for (char c : token)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return "";
  return token;
}

// The fields of a server with the default settings.
std::string ReferenceFields(const std::string& description, int players) {
  return "0 0 -1 " + std::to_string(players) + " 0 \x01" "1.3.2\x01" + description + "\x01";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  if (size < 2) return 0;
  const size_t descriptionLength = data[0] % 50;
  const int players = data[1] % 3;
  const size_t received = size - 2;
  std::string text(reinterpret_cast<const char*>(data + 2), received);
  text = text.substr(0, text.find('\0'));

  servconf config;
  memset(config.infoline, 'd', descriptionLength);
  config.infoline[descriptionLength] = '\0';
  char fields[listing::kFieldsCapacity];
  listing::WriteFields(config, players, fields, sizeof fields);
  if (ReferenceFields(config.infoline, players) != fields) Fail("fields");

  // Exactly the bytes of the text and its zero: a read past it is caught.
  char* owned = static_cast<char*>(malloc(text.size() + 1));
  memcpy(owned, text.c_str(), text.size() + 1);

  const std::string expectedToken = ReferenceToken(text);
  const char* token = nullptr;
  size_t tokenLength = listing::Token(owned, &token);
  if (tokenLength != expectedToken.size()) Fail("token length");
  if (tokenLength != 0 && (token != owned + 14 || expectedToken.compare(0, tokenLength, token, tokenLength)))
    Fail("token");

  const std::string expected = "LISTRESPONSE " + expectedToken + " " + fields + std::string(1, '\0');
  const bool due = !expectedToken.empty() && expected.size() <= received;
  // Exactly the room the answer may use: a write past it is caught.
  char* out = static_cast<char*>(malloc(listing::kAnswerCapacity));
  size_t bytes = listing::Answer(owned, received, fields, out, listing::kAnswerCapacity);
  if (bytes > received) Fail("answer longer than the datagram");
  if (due != (bytes != 0)) Fail("answer given or withheld against the rules");
  if (due && (bytes != expected.size() || memcmp(out, expected.data(), bytes))) Fail("answer's bytes");
  free(out);
  if (due) {
    // One byte less room than the answer needs: nothing is written.
    char* tight = static_cast<char*>(malloc(expected.size() - 1));
    if (listing::Answer(owned, received, fields, tight, expected.size() - 1) != 0) Fail("answer without room");
    free(tight);
  }
  free(owned);
  return 0;
}
