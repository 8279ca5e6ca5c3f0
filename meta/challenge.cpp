#include "challenge.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

namespace meta {

namespace {

const char kChallengeKeyword[] = "LISTCHALLENGE ";
const char kAnswerKeyword[] = "LISTRESPONSE ";
const char kAnnouncementKeyword[] = "LISTME ";
const char kHexDigits[] = "0123456789abcdef";
const size_t kTimeDigits = 12;                  // 48 bits of the steady clock
const size_t kMacBytes = 16;                    // of HMAC-SHA256's 32
const uint64_t kTimeMask = (uint64_t(1) << 48) - 1;
const uint64_t kHalfClock = uint64_t(1) << 47;  // ages beyond it are times ahead of now

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void AppendHex(std::string* out, uint64_t value, size_t digits) {
  for (size_t i = digits; i-- > 0;) out->push_back(kHexDigits[(value >> (4 * i)) & 15]);
}

}  // namespace

bool challenge_secret::Make() { return RAND_bytes(key_, sizeof key_) == 1; }

void challenge_secret::Use(const unsigned char (&bytes)[32]) { memcpy(key_, bytes, sizeof key_); }

void challenge_secret::Mac(endpoint e, uint64_t sentAt, unsigned char out[16]) const {
  // What the MAC covers: ip (4 bytes), port (2), time (8), all big-endian.
  unsigned char message[14];
  for (int i = 0; i < 4; ++i) message[i] = static_cast<unsigned char>(e.ip >> (24 - 8 * i));
  message[4] = static_cast<unsigned char>(e.port >> 8);
  message[5] = static_cast<unsigned char>(e.port);
  for (int i = 0; i < 8; ++i) message[6 + i] = static_cast<unsigned char>(sentAt >> (56 - 8 * i));
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key_, sizeof key_, message, sizeof message, mac, &length);
  memcpy(out, mac, kMacBytes);
}

std::string challenge_secret::Token(endpoint to, int64_t nowMs) const {
  uint64_t sentAt = static_cast<uint64_t>(nowMs) & kTimeMask;
  unsigned char mac[kMacBytes];
  Mac(to, sentAt, mac);
  std::string token;
  token.reserve(kTokenLength);
  AppendHex(&token, sentAt, kTimeDigits);
  for (unsigned char b : mac) AppendHex(&token, b, 2);
  return token;
}

token_check challenge_secret::Check(const std::string& token, endpoint from, int64_t nowMs, int* rttMs) const {
  if (token.size() != kTokenLength) return token_check::bad_token;
  uint64_t sentAt = 0;
  for (size_t i = 0; i < kTimeDigits; ++i) {
    int digit = HexValue(static_cast<unsigned char>(token[i]));
    if (digit < 0) return token_check::bad_token;
    sentAt = (sentAt << 4) | static_cast<uint64_t>(digit);
  }
  unsigned char claimed[kMacBytes];
  for (size_t i = 0; i < kMacBytes; ++i) {
    int high = HexValue(static_cast<unsigned char>(token[kTimeDigits + 2 * i]));
    int low = HexValue(static_cast<unsigned char>(token[kTimeDigits + 2 * i + 1]));
    if (high < 0 || low < 0) return token_check::bad_token;
    claimed[i] = static_cast<unsigned char>(high << 4 | low);
  }
  // The MAC first: "expired" then always names one of our own tokens that
  // came back late, never a guess.
  unsigned char mac[kMacBytes];
  Mac(from, sentAt, mac);
  if (CRYPTO_memcmp(mac, claimed, kMacBytes) != 0) return token_check::bad_token;
  // The age on the 48-bit clock, so that the low bits' wrap (after some
  // 8,900 years) cannot make a token young again. A time ahead of now is
  // none we made.
  uint64_t age = (static_cast<uint64_t>(nowMs) - sentAt) & kTimeMask;
  if (age >= kHalfClock) return token_check::bad_token;
  if (age > static_cast<uint64_t>(kTokenLifeMs)) return token_check::expired;
  *rttMs = static_cast<int>(age);
  return token_check::valid;
}

std::string ChallengeDatagram(const std::string& token) {
  std::string datagram = kChallengeKeyword + token;
  datagram.resize(std::max(kChallengeBytes, datagram.size() + 1), '\0');
  return datagram;
}

parse_result ParseAnswer(const uint8_t* data, size_t size, std::string* token, announcement* info) {
  const size_t keyword = sizeof kAnswerKeyword - 1;
  if (size < keyword || memcmp(data, kAnswerKeyword, keyword) != 0) return parse_result::malformed;
  size_t end = keyword;
  while (end < size && end - keyword <= kLongestToken && HexValue(data[end]) >= 0) ++end;
  size_t tokenLength = end - keyword;
  if (tokenLength == 0 || tokenLength > kLongestToken || end >= size || data[end] != ' ')
    return parse_result::malformed;
  // The fields are read as the same server's announcement would be.
  std::string fields = kAnnouncementKeyword;
  fields.append(reinterpret_cast<const char*>(data + end + 1), size - end - 1);
  announcement read;
  parse_result result = ParseAnnouncement(reinterpret_cast<const uint8_t*>(fields.data()), fields.size(), &read);
  if (result != parse_result::ok) return result;
  token->assign(reinterpret_cast<const char*>(data + keyword), tokenLength);
  *info = std::move(read);
  return parse_result::ok;
}

}  // namespace meta
