// The metaserver's reading of an answer to its challenge, and its check of
// the answer's token: any datagram is refused or read into a token of 1 to
// 64 hex digits and fields within their ranges that read back the same;
// no token but the one made for an endpoint within its life holds for it;
// and one that was made holds exactly for its endpoint, from its time to
// the end of its life.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "announcement.h"
#include "challenge.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "property violated: %s\n", what);
    abort();
  }
}

const meta::challenge_secret& Secret() {
  static const meta::challenge_secret secret = [] {
    meta::challenge_secret s;
    unsigned char key[32];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(0xA5 ^ i);
    s.Use(key);
    return s;
  }();
  return secret;
}

uint64_t Read(const uint8_t* data, size_t size, size_t at, size_t bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < bytes; ++i) value = value << 8 | (at + i < size ? data[at + i] : 0);
  return value;
}

void CheckParsed(const std::string& token, const meta::announcement& info) {
  Check(!token.empty() && token.size() <= meta::kLongestToken, "token length");
  Check(token.find_first_not_of("0123456789abcdef") == std::string::npos, "token digits");
  Check(info.players >= 0 && info.players <= 2, "players in range");
  Check(info.gametime == -1 || (info.gametime >= 1 && info.gametime <= 60), "game length in range");
  Check(!info.version.empty() && info.version.size() <= meta::kLongestVersion, "version length");
  Check(info.description.size() <= meta::kLongestDescription, "description length");
  // The answer a server with these fields writes reads the same.
  std::string again = "LISTRESPONSE " + token + " " + meta::FormatAnnouncement(info).substr(7);
  std::string token2;
  meta::announcement info2;
  Check(meta::ParseAnswer(reinterpret_cast<const uint8_t*>(again.data()), again.size(), &token2, &info2) ==
            meta::parse_result::ok,
        "a written answer reads");
  Check(token2 == token && info2 == info, "and reads the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const meta::challenge_secret& secret = Secret();
  // The endpoint and the clock the input names in its first 20 bytes.
  meta::endpoint from;
  from.ip = static_cast<uint32_t>(Read(data, size, 0, 4));
  from.port = static_cast<uint16_t>(Read(data, size, 4, 2));
  int64_t now = static_cast<int64_t>(Read(data, size, 6, 6));
  int64_t age = static_cast<int64_t>(Read(data, size, 12, 2)) - 1000;  // -1000 .. 64535 ms

  std::string token = "unchanged";
  meta::announcement info;
  info.description = "unchanged";
  meta::parse_result result = meta::ParseAnswer(data, size, &token, &info);
  if (result == meta::parse_result::ok) {
    CheckParsed(token, info);
    int rtt = -1;
    if (secret.Check(token, from, now, &rtt) == meta::token_check::valid) {
      // Only ours: the token this endpoint was given rtt ms ago.
      Check(rtt >= 0 && rtt <= meta::kTokenLifeMs, "a valid token's age is within its life");
      Check(secret.Token(from, now - rtt) == token, "a valid token is the one made for its endpoint");
    } else {
      Check(rtt == -1, "a refused token gives no round trip");
    }
  } else {
    Check(token == "unchanged" && info.description == "unchanged", "a refused answer leaves the result alone");
  }

  // A token made for the input's endpoint and time, checked `age` ms later.
  int64_t sentAt = now - age;
  if (sentAt >= 0) {
    std::string made = secret.Token(from, sentAt);
    Check(made.size() == meta::kTokenLength, "our tokens are 44 digits");
    int rtt = -1;
    meta::token_check own = secret.Check(made, from, now, &rtt);
    if (age < 0) Check(own == meta::token_check::bad_token, "a token from the future is refused");
    else if (age > meta::kTokenLifeMs) Check(own == meta::token_check::expired, "an old token has expired");
    else Check(own == meta::token_check::valid && rtt == age, "a young token holds, with its age");
    meta::endpoint other = from;
    other.port = static_cast<uint16_t>(other.port ^ (1 + (size & 0xFF)));
    Check(secret.Check(made, other, now, &rtt) == meta::token_check::bad_token, "for its own endpoint only");
  }
  return 0;
}
