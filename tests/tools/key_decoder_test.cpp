// The keys of tessarin-play, decoded from what a terminal sends in raw mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "key_decoder.h"

using namespace tessarin;

namespace {

// One key as text, so that a whole sequence compares in one line.
std::string Name(const Key& key) {
  switch (key.kind) {
    case KeyKind::Left: return "Left";
    case KeyKind::Right: return "Right";
    case KeyKind::Up: return "Up";
    case KeyKind::Down: return "Down";
    case KeyKind::Enter: return "Enter";
    case KeyKind::Escape: return "Esc";
    case KeyKind::Backspace: return "Backspace";
    case KeyKind::Character: return std::string(1, key.character);
  }
  return "?";
}

// Decodes each chunk as one read, then says that nothing more came.
std::string DecodeReads(const std::vector<std::string>& reads) {
  KeyDecoder decoder;
  std::string names;
  auto take = [&](int count) {
    for (int i = 0; i < count; ++i) names += (names.empty() ? "" : " ") + Name(decoder.KeyAt(i));
  };
  for (const std::string& bytes : reads) take(decoder.Decode(bytes.data(), static_cast<int>(bytes.size())));
  take(decoder.Flush());
  return names;
}

TEST(KeyDecoder, TurnsTerminalBytesIntoKeys) {
  struct Case {
    std::vector<std::string> reads;
    const char* keys;
  };
  const Case cases[] = {
      {{"\x1b[A\x1b[B\x1b[C\x1b[D"}, "Up Down Right Left"},     // ESC [ form
      {{"\x1bOA\x1bOB\x1bOC\x1bOD"}, "Up Down Right Left"},     // ESC O form (application cursor keys)
      {{"\x1b[1;5C"}, "Right"},                                 // with a modifier held
      {{" ad"}, "  a d"},                                        // space and letters
      {{"\x1b"}, "Esc"},                                         // ESC alone, nothing after it
      {{"\x1b", "[D"}, "Left"},                                  // a sequence cut between two reads
      {{"\x1bx"}, "Esc x"},                                      // ESC then a plain key
      {{"\x1b\x1b[C"}, "Esc Right"},
      {{"\r\n\x7f\x08"}, "Enter Enter Backspace Backspace"},
      {{"\x1b[15~q"}, "q"},                                      // a function key means nothing
      {{"\x1b[C\x1b[C\x1b[C x"}, "Right Right Right   x"},      // keys pressed quickly, in order
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeReads(c.reads), c.keys);
}

TEST(KeyDecoder, EscapeWaitsForWhatFollows) {
  KeyDecoder decoder;
  EXPECT_EQ(decoder.Decode("\x1b", 1), 0);
  EXPECT_TRUE(decoder.Pending());
  EXPECT_EQ(decoder.Decode("[", 1), 0);
  EXPECT_TRUE(decoder.Pending());
  ASSERT_EQ(decoder.Decode("A", 1), 1);
  EXPECT_EQ(decoder.KeyAt(0).kind, KeyKind::Up);
  EXPECT_FALSE(decoder.Pending());
}

}  // namespace
