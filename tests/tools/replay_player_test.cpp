// The replay's clock, driven by the test: a real recording (a bot's game
// against a player who never moves, kept by tessarin-meta while two
// spectators followed it: tests/tools/replay_game.log) is played by
// ReplayPlayer, whose clock moves only when the test says so.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board_render.h"
#include "plain_picture.h"
#include "recording.h"
#include "replay_player.h"
#include "replay_source.h"

using namespace tessarin;

namespace {

const std::string kRecording = std::string(TESSARIN_SOURCE_DIR) + "/tests/tools/replay_game.log";

meta::parsed_recording LoadGame() {
  meta::parsed_recording recording;
  std::string error;
  EXPECT_TRUE(LoadRecording(kRecording, recording, error)) << error;
  return recording;
}

// The picture the terminal draws (with its log of results, at the replay's
// time) and the one --pictures prints.
std::string Pictures(const ReplayPlayer& player) {
  RenderStyle style;
  style.color = false;
  style.results = &player.Results();
  style.nowMs = ReplayPlayer::kClockOrigin + player.NowMs();
  ScreenGrid grid;
  RenderScreen(player.View(), style, grid);
  return grid.Text() + "\n" + PlainPicture(player.View());
}

TEST(ReplayPlayer, EveryDatagramIsShownAtItsRecordedMillisecond) {
  meta::parsed_recording recording = LoadGame();
  std::vector<ReplayDatagram> datagrams = TakeDatagrams(recording);
  ASSERT_GT(datagrams.size(), 100u);
  ASSERT_GT(recording.endMs, 5000);
  struct Case {
    int quarters;  // speed: 4 is 1x
    int stepMs;    // how the driving clock moves
  };
  // At 1x, one millisecond at a time: shown at exactly the recorded time.
  // Faster, slower, and in coarse steps: at the first step that reaches it.
  const Case cases[] = {{4, 1}, {1, 1}, {32, 1}, {8, 1}, {4, 7}, {16, 25}};
  for (const Case& c : cases) {
    SCOPED_TRACE("speed " + ReplaySpeedText(c.quarters) + ", steps of " + std::to_string(c.stepMs) + " ms");
    ReplayPlayer player(datagrams, recording.endMs);
    ASSERT_TRUE(player.SetSpeedQuarters(c.quarters));
    long long clock = 0;
    std::vector<long long> shownAt;
    player.SetListener([&](const ReplayDatagram&, const ServerMessage*, ParseStatus) { shownAt.push_back(clock); });
    player.Advance(0);  // the picture at 0: what came at once
    while (!player.AtEnd()) {
      clock += c.stepMs;
      player.Advance(c.stepMs);
    }
    ASSERT_EQ(shownAt.size(), datagrams.size());
    int off = 0;
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
      // The driving time at which the replay's clock reaches the datagram.
      long long due = (datagrams[i].ms * 4 + c.quarters - 1) / c.quarters;
      long long firstStep = (due + c.stepMs - 1) / c.stepMs * c.stepMs;
      if (shownAt[i] != firstStep) ++off;
    }
    EXPECT_EQ(off, 0);
    EXPECT_EQ(player.NowMs(), recording.endMs);
  }
}

TEST(ReplayPlayer, PausedTimeStandsStill) {
  meta::parsed_recording recording = LoadGame();
  ReplayPlayer player(TakeDatagrams(recording), recording.endMs);
  player.Advance(1000);
  std::size_t applied = player.Applied();
  std::string picture = Pictures(player);
  player.SetPaused(true);
  player.Advance(3000);
  EXPECT_EQ(player.NowMs(), 1000);
  EXPECT_EQ(player.Applied(), applied);
  EXPECT_EQ(Pictures(player), picture);
  player.SetPaused(false);
  player.Advance(1);
  EXPECT_EQ(player.NowMs(), 1001);
}

// Seeking, forwards from the start or backwards from the end, lands on the
// picture that playing to the same moment shows.
TEST(ReplayPlayer, SeekingShowsWhatPlayingThereShows) {
  meta::parsed_recording recording = LoadGame();
  std::vector<ReplayDatagram> datagrams = TakeDatagrams(recording);
  ASSERT_GT(datagrams.size(), ReplayPlayer::kSnapshotEvery + 10);
  long long afterSnapshot = datagrams[ReplayPlayer::kSnapshotEvery].ms;
  struct Case {
    const char* what;
    long long ms;
  };
  const Case cases[] = {
      {"the start", 0},
      {"the middle", recording.endMs / 2},
      {"a datagram's own millisecond", datagrams[datagrams.size() / 3].ms},
      {"past the first kept copy of the view", afterSnapshot + 1},
      {"the end", recording.endMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReplayPlayer played(datagrams, recording.endMs);
    played.Advance(0);
    while (played.NowMs() < c.ms) played.Advance(1);
    ASSERT_EQ(played.NowMs(), c.ms);
    for (long long from : {0LL, recording.endMs}) {
      ReplayPlayer sought(datagrams, recording.endMs);
      sought.Seek(from);
      sought.Seek(c.ms);
      EXPECT_EQ(sought.NowMs(), c.ms);
      EXPECT_EQ(sought.Applied(), played.Applied());
      EXPECT_EQ(Pictures(sought), Pictures(played));
    }
  }
}

TEST(ReplaySource, ReadsOnlyPlainHttpAddresses) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    int port;
    const char* target;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8855/games/12.log", true, "127.0.0.1", 8855, "/games/12.log"},
      {"http://meta.example.org/games/3.log", true, "meta.example.org", 80, "/games/3.log"},
      {"http://[::1]:8855/games/1.log", true, "::1", 8855, "/games/1.log"},
      {"http://meta.example.org", true, "meta.example.org", 80, "/"},
      {"https://meta.example.org/games/3.log", false, "", 0, ""},
      {"http://:8855/games/1.log", false, "", 0, ""},
      {"http://host:0/games/1.log", false, "", 0, ""},
      {"http://host:99999/x", false, "", 0, ""},
      {"http://host:/x", false, "", 0, ""},
      {"http://user@host/x", false, "", 0, ""},
      {"http://host/a b", false, "", 0, ""},
      {"http://host/a\r\nX: y", false, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::string host, target, error;
    int port = 0;
    EXPECT_EQ(SplitHttpUrl(c.url, host, port, target, error), c.ok) << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(target, c.target);
  }
}

}  // namespace
