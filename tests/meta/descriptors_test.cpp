// The descriptors: the caps fitted to a limit, the soft limit raised to the
// hard one, and the descriptor kept back for the state file at the limit.
#include "descriptors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "registry.h"

namespace {

using meta::descriptor_caps;

descriptor_caps Caps(int connections, int seats, int followed) {
  descriptor_caps c;
  c.maxconnections = connections;
  c.maxseats = seats;
  c.maxfollowed = followed;
  return c;
}

TEST(Descriptors, CapsAreLoweredOnlyAsFarAsTheLimitNeeds) {
  const int fixed = meta::kFixedDescriptors + meta::kDescriptorMargin;  // 46
  struct fit_case {
    int64_t limit;
    bool unverified;
    descriptor_caps wanted;
    descriptor_caps fitted;
  };
  const descriptor_caps defaults = Caps(2000, 200, 20);
  const fit_case cases[] = {
      {8192, false, defaults, defaults},                              // the unit's limit: room for all
      {fixed + 2220, false, defaults, defaults},                      // exactly enough
      {fixed + 2219, false, defaults, Caps(1999, 200, 20)},           // one short: one connection less
      {1024, false, defaults, Caps(1024 - fixed - 220, 200, 20)},     // the usual soft limit: 758
      {1024, true, defaults, Caps(1024 - fixed - 64 - 220, 200, 20)}, // the probes' sockets too
      {256, false, defaults, Caps(105, 85, 20)},                      // half the room kept for connections
      {fixed + 100, false, Caps(2000, 0, 120), Caps(50, 0, 50)},      // no seats: the followed give way
      {fixed + 10, false, Caps(4, 200, 20), Caps(4, 0, 6)},           // few connections: seats, then followed give way
      {fixed + 1, false, defaults, Caps(1, 0, 0)},                    // one connection and nothing else
      {20, false, defaults, Caps(1, 0, 0)},                           // too low even for that: the least
      {1 << 20, true, Caps(900000, 100000, 10000), Caps(900000, 100000, 10000)},  // no overflow at the largest
  };
  for (const fit_case& c : cases) {
    descriptor_caps got = meta::FitDescriptorCaps(c.limit, c.wanted, c.unverified);
    EXPECT_EQ(got.maxconnections, c.fitted.maxconnections) << c.limit;
    EXPECT_EQ(got.maxseats, c.fitted.maxseats) << c.limit;
    EXPECT_EQ(got.maxfollowed, c.fitted.maxfollowed) << c.limit;
    if (c.limit > fixed + (c.unverified ? meta::kMaxProbes : 0)) {
      EXPECT_LE(meta::DescriptorsNeeded(got, c.unverified), c.limit) << c.limit;
    }
  }
}

TEST(Descriptors, EachLoweredCapIsToldOnALineOfItsOwn) {
  const descriptor_caps defaults = Caps(2000, 200, 20);
  struct told_case {
    int64_t limit;
    std::vector<std::string> lines;
  };
  const told_case cases[] = {
      {8192, {}},
      {1024, {"tessarin-meta: descriptor limit 1024: maxconnections lowered from 2000 to 758"}},
      {256,
       {"tessarin-meta: descriptor limit 256: maxconnections lowered from 2000 to 105",
        "tessarin-meta: descriptor limit 256: maxseats lowered from 200 to 85"}},
      {20,
       {"tessarin-meta: descriptor limit 20: maxconnections lowered from 2000 to 1",
        "tessarin-meta: descriptor limit 20: maxseats lowered from 200 to 0",
        "tessarin-meta: descriptor limit 20: maxfollowed lowered from 20 to 0",
        "tessarin-meta: descriptor limit 20 is below the 47 needed for one connection: connections may fail"}},
  };
  for (const told_case& c : cases)
    EXPECT_EQ(meta::DescribeFit(c.limit, defaults, meta::FitDescriptorCaps(c.limit, defaults, false), false),
              c.lines)
        << c.limit;
}

// The test's own limits, put back whatever the test did.
class DescriptorLimitTest : public ::testing::Test {
 protected:
  rlimit saved{};
  void SetUp() override { ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0); }
  void TearDown() override { setrlimit(RLIMIT_NOFILE, &saved); }
};

TEST_F(DescriptorLimitTest, TheSoftLimitIsRaisedToTheHardOne) {
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 128) GTEST_SKIP() << "hard limit below 128";
  rlimit low = saved;
  low.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::string problem;
  int64_t limit = meta::RaiseDescriptorLimit(&problem);
  EXPECT_EQ(problem, "");
  rlimit now{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_GT(now.rlim_cur, 100u);
  EXPECT_EQ(static_cast<int64_t>(now.rlim_cur), limit);
  if (saved.rlim_max != RLIM_INFINITY) {
    EXPECT_EQ(now.rlim_cur, saved.rlim_max);
  }
  // Already at the hard limit: nothing to do, nothing to say.
  EXPECT_EQ(meta::RaiseDescriptorLimit(&problem), limit);
  EXPECT_EQ(problem, "");
}

TEST_F(DescriptorLimitTest, TheKeptDescriptorLetsOneFileOpenWhenAllOthersAreTaken) {
  rlimit low = saved;
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  meta::kept_descriptor kept;
  ASSERT_TRUE(kept.Keep());
  std::vector<int> taken;
  for (int fd = open("/dev/null", O_RDONLY); fd >= 0; fd = open("/dev/null", O_RDONLY)) taken.push_back(fd);
  ASSERT_EQ(errno, EMFILE);
  EXPECT_LT(open("/dev/null", O_RDONLY), 0) << "every descriptor is taken";
  kept.Release();
  EXPECT_FALSE(kept.Held());
  int file = open("/dev/null", O_RDONLY);
  EXPECT_GE(file, 0) << "the kept one's place";
  close(file);
  EXPECT_TRUE(kept.Keep()) << "taken back after";
  EXPECT_TRUE(kept.Keep()) << "twice holds still one";
  for (int fd : taken) close(fd);
}

}  // namespace
