// The tick helpers: every deadline of the server is a reading of a 32-bit
// millisecond counter that wraps after about 49.7 days, and each comparison
// must give the same answer on both sides of the wrap.
#include <gtest/gtest.h>

#include "ticks.h"

namespace {

const Uint32 kWrap = 0xFFFFFFFFu;  // the last reading before the counter starts at 0 again

struct moments {
  Uint32 now;
  Uint32 at;
  bool due;      // IsDue(now, at)
  Uint32 until;  // Until(now, at)
  bool earlier;  // Earlier(now, at)
  const char* what;
};

const moments kMoments[] = {
    {1000, 1000, true, 0, false, "at the moment itself"},
    {999, 1000, false, 1, true, "one millisecond before"},
    {1001, 1000, true, 0, false, "one millisecond after"},
    {kWrap, 0, false, 1, true, "the last reading before the wrap, due at 0"},
    {0, kWrap, true, 0, false, "0, due at the last reading before the wrap"},
    {kWrap - 4, 5, false, 10, true, "10 ms ahead across the wrap"},
    {5, kWrap - 4, true, 0, false, "10 ms behind across the wrap"},
    {kWrap - 99, kWrap - 99 + 100, false, 100, true, "a ping period ahead, ending at 0"},
    {3, 0x80000002u, false, 0x7FFFFFFFu, true, "the farthest moment still ahead"},
    {0x80000002u, 3, true, 0, false, "as far behind as can be told"},
};

}  // namespace

TEST(Ticks, MomentsCompareTheSameOnBothSidesOfTheWrap) {
  for (const moments& m : kMoments) {
    SCOPED_TRACE(m.what);
    EXPECT_EQ(m.due, ticks::IsDue(m.now, m.at));
    EXPECT_EQ(m.until, ticks::Until(m.now, m.at));
    EXPECT_EQ(m.earlier, ticks::Earlier(m.now, m.at));
    // The moment comes first exactly when it is due and not now itself.
    EXPECT_EQ(m.due && m.now != m.at, ticks::Earlier(m.at, m.now));
  }
}

// An announcement falls due strictly after its moment: IsDue(now, at + 1).
TEST(Ticks, StrictlyAfterAMomentIsDueOneMillisecondLater) {
  for (Uint32 at : {Uint32{600000}, kWrap, kWrap - 1, Uint32{0}}) {
    SCOPED_TRACE(at);
    EXPECT_FALSE(ticks::IsDue(at, at + 1));
    EXPECT_TRUE(ticks::IsDue(at + 1, at + 1));
    EXPECT_EQ(1u, ticks::Until(at, at + 1));
  }
}

TEST(Ticks, SpansAreMeasuredAcrossTheWrapAndFarBeyondWhatMomentsOrder) {
  const struct {
    Uint32 now;
    Uint32 then;
    Uint32 passed;
  } spans[] = {
      {100, 0, 100},
      {99, kWrap, 100},                // 100 ms spanning the wrap
      {0x90000000u, 0, 0x90000000u},   // weeks of silence: IsDue would call this the future
      {5, 5, 0},
  };
  for (const auto& s : spans) {
    SCOPED_TRACE(s.now);
    EXPECT_EQ(s.passed, ticks::Since(s.now, s.then));
  }
  EXPECT_FALSE(ticks::IsDue(0x90000000u, 0));
}
