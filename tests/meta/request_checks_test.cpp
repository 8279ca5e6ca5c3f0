// The checks of a request's header, by table: the edges of maxheader, the
// Transfer-Encoding values that leave a body's end in doubt, and the Host
// names a live stream may be asked by, with and without `sitename`.
#include "request_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The limit is inclusive: with maxheader 8192, 8192 bytes pass and 8193 are too large. A maxheader
// of 0 is a real limit, not "no limit": 0 bytes pass and 1 is refused.
TEST(RequestChecks, HeaderIsMeasuredAgainstMaxheaderExactly) {
  struct size_case {
    size_t bytes;
    int maxheader;
    bool tooLarge;
  };
  const size_case cases[] = {
      {8191, 8192, false}, {8192, 8192, false}, {8193, 8192, true},
      {0, 0, false},       {1, 0, true},        {65536, 65536, false},
  };
  for (const size_case& c : cases)
    EXPECT_EQ(meta::HeaderTooLarge(c.bytes, c.maxheader), c.tooLarge) << c.bytes << " of " << c.maxheader;
}

// Each element of `values` stands for one Transfer-Encoding value. An empty list is acceptable,
// but a list holding one empty string is not, and two values are refused even when both say
// "chunked".
TEST(RequestChecks, TransferEncodingIsNoneOrOneChunked) {
  struct coding_case {
    std::vector<std::string> values;
    bool acceptable;
  };
  // The last row passes its length, 8, because a string built from the bare literal would stop at
  // the zero byte and become the acceptable "chunked".
  const coding_case cases[] = {
      {{}, true},
      {{"chunked"}, true},
      {{"Chunked"}, true},
      {{"CHUNKED"}, true},
      {{"xchunked"}, false},
      {{"chunkedx"}, false},
      {{"chunke"}, false},
      {{""}, false},
      {{"gzip"}, false},
      {{"identity"}, false},
      {{"gzip, chunked"}, false},
      {{"chunked, chunked"}, false},
      {{"chunked,"}, false},
      {{"chunked", "chunked"}, false},
      {{"gzip", "chunked"}, false},
      {{std::string("chunked\0", 8)}, false},
  };
  for (const coding_case& c : cases) {
    std::string shown;
    // Brackets keep failures apart: [gzip][chunked] is two values, [gzip, chunked] is one, and []
    // is an empty value rather than none.
    for (const std::string& v : c.values) shown += "[" + v + "]";
    EXPECT_EQ(meta::TransferEncodingAcceptable(c.values), c.acceptable) << shown;
  }
}

// A bare colon is dropped like a port, while a port with a non-digit, as in "8o", makes the whole
// result empty. Colons inside an IPv6 literal's brackets are not taken for a port.
TEST(RequestChecks, HostLosesOnlyADigitPort) {
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.1:8855", "127.0.0.1"},
      {"127.0.0.1", "127.0.0.1"},
      {"play.example.org:80", "play.example.org"},
      {"play.example.org:", "play.example.org"},
      {"play.example.org:8o", ""},
      {"[::1]:8855", "[::1]"},
      {"[::1]", "[::1]"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(meta::HostWithoutPort(c.first), c.second) << c.first;
}

TEST(RequestChecks, LiveStreamHostMustNameTheSite) {
  struct host_case {
    std::string host;
    std::string sitename;
    bool allowed;
  };
  const host_case cases[] = {
      // No sitename: addresses and localhost, which no other site's page has.
      {"127.0.0.1:8855", "", true},
      {"203.0.113.5", "", true},
      {"203.0.113.5:80", "", true},
      {"localhost:8855", "", true},
      {"LocalHost", "", true},
      {"evil.example:8855", "", false},
      {"evil.example", "", false},
      {"127.0.0.1.evil.example", "", false},
      {"localhost.evil.example", "", false},
      {"203.0.113", "", false},
      {"203.0.113.5.", "", false},
      {"0x7f.0.0.1", "", false},
      {"2130706433", "", false},
      {"127.000.000.001", "", false},
      {std::string("127.0.0.1\0.evil.example", 23), "", false},
      {"[::1]:8855", "", false},
      {"", "", false},
      {":8855", "", false},
      {"127.0.0.1:80x", "", false},
      // A sitename: that name alone, in any case, with any port.
      {"play.example.org", "play.example.org", true},
      {"Play.Example.ORG:443", "play.example.org", true},
      {"evil.example", "play.example.org", false},
      {"play.example.org.evil.example", "play.example.org", false},
      {"xplay.example.org", "play.example.org", false},
      {"127.0.0.1:8855", "play.example.org", false},
      {"localhost", "play.example.org", false},
      {"", "play.example.org", false},
  };
  for (const host_case& c : cases)
    EXPECT_EQ(meta::HostNamesSite(c.host, c.sitename), c.allowed) << "[" << c.host << "] sitename " << c.sitename;
}

}  // namespace
