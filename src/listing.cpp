/*
 * Describes this server as one line of text and answers a challenge by echoing its token ahead of
 * that text. Answer gets the token through Token and the fields from its caller, in the form
 * WriteFields produces. Nothing is kept between calls.
 */
#include "listing.h"

#include <cstdio>
#include <cstring>

#include "servconf.h"

namespace listing {

namespace {

const char kChallengeHead[] = "LISTCHALLENGE ";
const char kAnswerHead[] = "LISTRESPONSE ";

bool IsTokenDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

void WriteFields(const servconf& config, int players, char* out, size_t size) {
  // Byte 1 encloses the info line, so its spaces cannot be taken for field separators.
  snprintf(out, size, "%d %d %d %d %d %c1.3.2%c%s%c", config.dedicated, config.lightning, config.gametime,
           players, config.followers, 1, 1, config.infoline, 1);
}

size_t Token(const char* text, const char** token) {
  const size_t head = sizeof kChallengeHead - 1;
  if (strncmp(text, kChallengeHead, head) != 0) return 0;
  const char* start = text + head;
  size_t length = 0;
  // The token ends at the text's end or at the space before ignored fields.
  for (; start[length] != '\0' && start[length] != ' '; ++length)
    if (length == kLongestToken || !IsTokenDigit(start[length])) return 0;
  if (length == 0) return 0;
  *token = start;
  return length;
}

size_t Answer(const char* text, size_t receivedBytes, const char* fields, char* out, size_t size) {
  const char* token = nullptr;
  const size_t tokenLength = Token(text, &token);
  if (tokenLength == 0) return 0;
  const size_t head = sizeof kAnswerHead - 1;
  const size_t fieldsLength = strlen(fields);
  const size_t bytes = head + tokenLength + 1 + fieldsLength + 1;
  // The reply may not outgrow the request: a 4-digit token and 30 bytes of fields need 13 + 4 + 1
  // + 30 + 1 = 49 received bytes.
  if (bytes > receivedBytes || bytes > size) return 0;
  char* at = out;
  memcpy(at, kAnswerHead, head);
  at += head;
  memcpy(at, token, tokenLength);
  at += tokenLength;
  *at++ = ' ';
  memcpy(at, fields, fieldsLength + 1);
  return bytes;
}

}  // namespace listing
