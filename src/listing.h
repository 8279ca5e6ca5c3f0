// What the server tells the metaserver about itself: the fields of its
// announcement ("LISTME " FIELDS) and its answer to the metaserver's
// challenge ("LISTCHALLENGE " TOKEN, padded with zero bytes), which is
// "LISTRESPONSE " TOKEN " " FIELDS. The metaserver lists a server only once
// it answers a challenge from its own address and port, so a forged source
// address cannot list anything; the answer repeats the token, which only the
// metaserver can make, and the same fields as the announcement.
//
// Pure text functions, so that the fuzzer can run them on any datagram.
#pragma once

#include <cstddef>

class servconf;

namespace listing {

// A token is 1 to 64 lower-case hexadecimal digits.
const size_t kLongestToken = 64;
// Room for the fields with the longest description and any settings.
const size_t kFieldsCapacity = 256;
// Room for the longest answer: its words, the longest token and the fields.
const size_t kAnswerCapacity = 13 + kLongestToken + 1 + kFieldsCapacity;

// Writes the announcement's fields: "d l g p f " 0x01 "1.3.2" 0x01 infoline
// 0x01 (dedicated, lightning, game time, `players` seated, followers).
void WriteFields(const servconf& config, int players, char* out, size_t size);

// The token of a challenge's text (cut at its first zero byte): its length,
// with `token` pointing at it inside `text`; 0 when the text is no challenge
// or its token is empty, longer than 64 characters or holds any other byte
// than 0-9 and a-f. Anything after the token's space is ignored.
size_t Token(const char* text, const char** token);

// The answer to the challenge `text` that came in a datagram of
// `receivedBytes` (as it arrived, padding included) for a server with these
// `fields`: written to `out`, and its length in bytes with its zero byte
// returned. 0, and nothing written, when the challenge is malformed or when
// the answer would be longer than the datagram: a forged source address must
// never get more bytes back than it sent.
size_t Answer(const char* text, size_t receivedBytes, const char* fields, char* out, size_t size);

}  // namespace listing
