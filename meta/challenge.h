// The challenge that proves a game server answers at the address and port it
// announced from. The metaserver sends "LISTCHALLENGE TOKEN" from its PING
// socket; a game server answers from its game socket with
//   "LISTRESPONSE TOKEN FIELDS" 0x00
// where FIELDS is what its "LISTME" carries after "LISTME " (announcement.h).
// Only a sender that receives datagrams at that address and port can learn
// the token, so a valid answer cannot come from a forged source.
//
// The token is stateless: 12 lower-case hex digits of the time it was made
// (the steady clock in ms, its low 48 bits), then 32 hex digits of the first
// 16 bytes of HMAC-SHA256(secret, ip | port | time), all big-endian. The
// metaserver keeps nothing per challenge, so a flood of hints costs it no
// memory, and an answer is checked against the address it came from. The
// secret is 32 random bytes made at start-up, never written anywhere: a
// restart makes all outstanding tokens worthless, which costs a listed server
// one retry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "announcement.h"
#include "endpoint.h"

namespace meta {

const size_t kChallengeBytes = 128;     // every challenge, padded with zero bytes
const int64_t kTokenLifeMs = 10000;     // an answer later than this proves nothing recent
const size_t kTokenLength = 44;         // our own tokens: 12 digits of time, 32 of MAC
const size_t kLongestToken = 64;        // what a game server takes in a challenge

// Why an answer's token was refused, or that it holds.
enum class token_check { valid, bad_token, expired };

class challenge_secret {
 public:
  // Makes the 32 random bytes; false when the system's generator fails (the
  // program then does not start: a guessable secret would make forgeries easy).
  bool Make();
  // A secret given rather than made: for tests that compare tokens with ones
  // computed elsewhere.
  void Use(const unsigned char (&bytes)[32]);
  // The token for a challenge to `to` made at `nowMs`.
  std::string Token(endpoint to, int64_t nowMs) const;
  // Whether `token` is one we made for `from` within kTokenLifeMs before
  // `nowMs`; on valid, `*rttMs` is the time since it was made.
  token_check Check(const std::string& token, endpoint from, int64_t nowMs, int* rttMs) const;

 private:
  unsigned char key_[32] = {};
  void Mac(endpoint e, uint64_t sentAt, unsigned char out[16]) const;
};

// "LISTCHALLENGE " + token, a zero byte, then zero bytes to kChallengeBytes:
// the padding lets a game server answer with as many bytes as it received,
// never more, so that the challenge cannot be turned into an amplifier.
std::string ChallengeDatagram(const std::string& token);

// Reads an answer: "LISTRESPONSE ", a token of 1 to 64 lower-case hex digits,
// a space, then FIELDS as the announcement parser reads them after
// "LISTME ". On ok, `token` and `info` hold what it says; otherwise neither
// is changed. Pure: no secret, no clock.
parse_result ParseAnswer(const uint8_t* data, size_t size, std::string* token, announcement* info);

}  // namespace meta
