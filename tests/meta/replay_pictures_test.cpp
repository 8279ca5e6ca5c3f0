// The replay of a kept game (meta/replay_pictures.h): at every datagram the
// replay's picture, merged frame by frame as the page merges them, is the
// whole picture a watch page would be sent at that datagram; the marks sit
// at the milliseconds where rows went and lightning struck; what the client
// library cannot read is passed over.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "game_view.h"
#include "message.h"
#include "picture_stream.h"
#include "replay_pictures.h"

namespace {

using nlohmann::json;
using meta::replay_line;

const char kDescription[] = "Friday <b>league</b> & \"friends\"";

// A board of 28 rows of 14 digits: every row empty but those given.
std::string Board(const std::vector<std::pair<int, std::string>>& rows) {
  std::string cells(tessarin::kBoardCells, '0');
  for (const auto& row : rows) cells.replace(row.first * 14, 14, row.second);
  return "BLOCKMAP " + cells;
}

// The page's merge (game.js mergeMessage): a whole picture replaces
// everything, a message of changes the sections it carries.
void Merge(json& picture, const json& message) {
  if (message.value("full", false)) picture = json::object();
  for (auto it = message.begin(); it != message.end(); ++it) picture[it.key()] = it.value();
}

// The sections of a picture, without the counters and the "full" flag.
json Sections(json picture) {
  picture.erase("seq");
  picture.erase("heard");
  picture.erase("full");
  return picture;
}

// The whole picture a watch page arriving now would get: a fresh view and
// picture stream fed every datagram up to here, as a follower takes them.
json WatchPageArrivingAfter(const std::vector<replay_line>& lines, size_t upTo) {
  tessarin::GameView view;
  tessarin::ServerMessage message;
  bool accepted = false;
  for (size_t i = 0; i <= upTo; ++i) {
    if (tessarin::ParseServerMessage(lines[i].text.data(), lines[i].text.size(), message) != tessarin::ParseStatus::Ok)
      continue;
    if (message.kind == tessarin::MessageKind::Ping) continue;
    // Once let in, a follower takes a CONNECTIONACCEPTED as the answer to a
    // FOLLOW it sent again, not as news.
    if (message.kind == tessarin::MessageKind::ConnectionAccepted && accepted) continue;
    accepted = accepted || message.kind == tessarin::MessageKind::ConnectionAccepted;
    view.Apply(message, lines[i].ms + 1);
  }
  meta::link_status status;
  status.state = "following";
  status.description = kDescription;
  meta::picture_stream stream;
  stream.Update(view, status, upTo + 1, 0, 1);
  return json::parse(*stream.Full());
}

// The merged picture at `t`: every frame with t' <= t, in order.
json PictureAt(const json& replay, long long t) {
  json picture = json::object();
  for (const json& frame : replay["frames"]) {
    if (frame["t"].get<long long>() > t) break;
    Merge(picture, frame["p"]);
  }
  return picture;
}

std::vector<std::pair<long long, std::string>> Marks(const json& replay) {
  std::vector<std::pair<long long, std::string>> marks;
  for (const json& mark : replay["marks"]) marks.emplace_back(mark["t"].get<long long>(), mark["kind"].get<std::string>());
  return marks;
}

// A short game as a follower hears it, a datagram every 10 ms: who plays,
// a new game, pieces, the clock, pings, a chat line, rows, the result; and
// in between, what the library cannot read or what changes nothing.
std::vector<replay_line> AGame() {
  const std::vector<std::string> texts = {
      "CONNECTIONACCEPTED",
      "YOURNICK alice",
      "ENEMYNICK <b>bob</b>",
      "YOUARETWO",
      "NEWGAME",
      "YOURSLOTS 1 2 3 4 5 0 1",
      "ENEMYSLOTS 7 6 5 4 3 0 7",
      "YOURBLOCK 0 5 24 1 0",
      "ENEMYBLOCK 0 5 0 7 0",
      "PING 41",
      "TIMELEFT 6000 1",
      "PINGTIME 12 30",
      "",                              // nothing before the zero byte
      "NOSUCHKEYWORD 1 2",
      "BLOCKMAP 123",                  // a board of the wrong length
      std::string("CHAT \xff\x01 hi \\ there"),
      "YOURBLOCK 0 5 22 1 1",
      "YOURBLOCK 0 5 22 1 1",          // the same again: nothing changed
      "CONNECTIONACCEPTED",            // the answer to a FOLLOW sent again
      "PLAYSOUND 1",
      Board({{20, "33333333333333"}, {21, "50000000000000"}}),
      "YOURSCORE 100",
      "YOURLINES 1",
      "ENEMYLINES 0",
      Board({{20, "50000000000000"}}),
      "YOUWON",
      "YOURSCORE 100",
  };
  std::vector<replay_line> lines;
  for (size_t i = 0; i < texts.size(); ++i) lines.push_back({static_cast<long long>(i) * 10, texts[i]});
  lines.push_back({static_cast<long long>(texts.size()) * 10, std::string(3000, 'Y')});  // longer than any datagram
  return lines;
}

TEST(ReplayPictures, EveryDatagramShowsWhatAWatchPageArrivingThenWouldGet) {
  std::vector<replay_line> lines = AGame();
  json replay = json::parse(meta::ReplayPictures(lines, 5000, kDescription));
  const json& frames = replay["frames"];
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(replay["duration"], 5000);
  EXPECT_EQ(frames[0]["t"], 0);
  EXPECT_EQ(frames[0]["p"]["full"], true) << "the first frame is a whole picture";
  for (size_t i = 1; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i]["p"]["full"], false) << "frame " << i;
    EXPECT_LT(frames[i - 1]["t"].get<long long>(), frames[i]["t"].get<long long>()) << "one frame per datagram";
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE("after datagram " + std::to_string(i) + " \"" + lines[i].text.substr(0, 40) + "\"");
    EXPECT_EQ(Sections(PictureAt(replay, lines[i].ms)), Sections(WatchPageArrivingAfter(lines, i)));
  }
  // The picture has the game in it, its texts as the server sent them.
  json last = PictureAt(replay, 5000);
  EXPECT_EQ(last["status"]["state"], "following");
  EXPECT_EQ(last["status"]["description"], kDescription);
  EXPECT_EQ(last["players"][1]["nick"], "<b>bob</b>");
  EXPECT_EQ(last["game"]["winner"], 0);
  EXPECT_EQ(last["chat"][0], "\xef\xbf\xbd\x01 hi \\ there");
  EXPECT_EQ(last["seq"], 26) << "the last frame is the result's, the 26th datagram, and counts every one before";

  // Datagrams that change nothing make no frame: the PING, the unreadable
  // ones, the repeat, the second CONNECTIONACCEPTED, the sound, a count of
  // rows that stayed 0, the score that came again, the long line.
  std::vector<long long> framed;
  for (const json& frame : frames) framed.push_back(frame["t"].get<long long>());
  for (long long quiet : {90, 120, 130, 140, 170, 180, 190, 230, 260, 270})
    EXPECT_EQ(std::count(framed.begin(), framed.end(), quiet), 0) << "a frame at " << quiet;
}

TEST(ReplayPictures, FramesAreTheWatchPagesMessagesOneDatagramAtATime) {
  // A picture stream fed the same datagrams one at a time, as a follower
  // whose every datagram arrives alone: its whole picture first, then each
  // message of changes, byte for byte.
  std::vector<replay_line> lines = AGame();
  json replay = json::parse(meta::ReplayPictures(lines, 5000, kDescription));
  tessarin::GameView view;
  tessarin::ServerMessage message;
  meta::picture_stream stream;
  meta::link_status status;
  status.state = "following";
  status.description = kDescription;
  std::vector<std::pair<long long, std::string>> sent;
  uint64_t heard = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    bool parsed =
        tessarin::ParseServerMessage(lines[i].text.data(), lines[i].text.size(), message) == tessarin::ParseStatus::Ok;
    if (parsed && message.kind == tessarin::MessageKind::Ping) continue;
    ++heard;
    bool repeatedAnswer = i > 0 && parsed && message.kind == tessarin::MessageKind::ConnectionAccepted;
    if (!parsed || repeatedAnswer) continue;
    view.Apply(message, lines[i].ms + 1);
    if (stream.Update(view, status, i + 1, 0, heard))
      sent.emplace_back(lines[i].ms, sent.empty() ? *stream.Full() : *stream.Changes());
  }
  ASSERT_EQ(replay["frames"].size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(replay["frames"][i]["t"], sent[i].first);
    EXPECT_EQ(replay["frames"][i]["p"], json::parse(sent[i].second)) << "frame " << i;
  }
}

// Rows removed in a frame: the board with the full rows (the pieces
// settled), both players' counts, and the board after. Player 0's rows close
// up towards row 27 (the rows beyond move one up), player 1's towards row 0;
// with lightning the player credited more rows then pushes the whole board
// that many rows further towards the other.
struct rows_case {
  const char* name;
  std::string before;
  int lines[2];
  std::string after;
  bool lightning;
};

TEST(ReplayPictures, MarksWhereRowsWentAndWhereLightningStruck) {
  const rows_case cases[] = {
      {"player 0's row, no lightning", Board({{19, "00000200000000"}, {20, "33333333333333"}, {21, "50000000000000"}}),
       {1, 0}, Board({{19, "00000200000000"}, {20, "50000000000000"}}), false},
      {"player 0's row, lightning", Board({{19, "00000200000000"}, {20, "33333333333333"}, {21, "50000000000000"}}),
       {1, 0}, Board({{18, "00000200000000"}, {19, "50000000000000"}}), true},
      {"player 1's row, no lightning", Board({{6, "00000200000000"}, {7, "44444444444444"}, {8, "00000000000007"}}),
       {0, 1}, Board({{7, "00000200000000"}, {8, "00000000000007"}}), false},
      {"player 1's row, lightning", Board({{6, "00000200000000"}, {7, "44444444444444"}, {8, "00000000000007"}}),
       {0, 1}, Board({{8, "00000200000000"}, {9, "00000000000007"}}), true},
      {"two rows each: lightning cannot strike",
       Board({{10, "11111111111111"}, {11, "22222222222222"}, {15, "33333333333333"}, {16, "44444444444444"},
              {17, "60000000000000"}}),
       {2, 2}, Board({{13, "60000000000000"}}), false},
      {"a board the rows do not explain", Board({{20, "33333333333333"}, {21, "50000000000000"}}), {1, 0},
       Board({{3, "77700000000000"}}), false},
  };
  for (const rows_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<replay_line> lines = {
        {0, "YOURNICK alice"},   {0, "ENEMYNICK bob"},   {0, "NEWGAME"},
        {400, c.before},         {400, "YOURSCORE 100"}, {400, "YOURLINES " + std::to_string(c.lines[0])},
        {400, "ENEMYLINES " + std::to_string(c.lines[1])}, {401, c.after},
        {900, "YOURLINES " + std::to_string(c.lines[0])},  // the same counts again: nothing removed
    };
    json replay = json::parse(meta::ReplayPictures(lines, 1234, ""));
    std::vector<std::pair<long long, std::string>> expected = {{400, "rows"}};
    if (c.lightning) expected.emplace_back(400, "lightning");
    expected.emplace_back(1234, "end");
    EXPECT_EQ(Marks(replay), expected);
  }
}

TEST(ReplayPictures, JoinedGameCountsRowsFromTheFirstReportOn) {
  // The recording joined a game under way: the counts it first hears are
  // where the game stood; the rows come after.
  std::vector<replay_line> lines = {
      {0, "CONNECTIONACCEPTED"}, {0, "YOURNICK alice"}, {0, "ENEMYNICK bob"}, {0, "YOURLINES 5"},
      {0, "ENEMYLINES 3"},       {0, Board({{25, "12345671234567"}})},
      {2500, "YOURLINES 5"},     {2500, "ENEMYLINES 4"},
      {2500, Board({})},
  };
  json replay = json::parse(meta::ReplayPictures(lines, 3000, "joined"));
  std::vector<std::pair<long long, std::string>> expected = {{2500, "rows"}, {3000, "end"}};
  EXPECT_EQ(Marks(replay), expected);
}

TEST(ReplayPictures, NothingReadableStillGivesOneWholePicture) {
  const std::vector<std::vector<replay_line>> recordings = {
      {},
      {{0, ""}},
      {{0, std::string(1, '\0')}, {5, "\x01\x02\x03"}, {7, std::string(100000, '9')}, {9, "PING x"}},
  };
  for (const auto& lines : recordings) {
    json replay = json::parse(meta::ReplayPictures(lines, 10, "d"));
    ASSERT_EQ(replay["frames"].size(), 1u) << lines.size() << " lines";
    EXPECT_EQ(replay["frames"][0]["t"], 0);
    EXPECT_EQ(replay["frames"][0]["p"]["full"], true);
    EXPECT_EQ(replay["frames"][0]["p"]["game"]["presence"], "connecting");
    std::vector<std::pair<long long, std::string>> expected = {{10, "end"}};
    EXPECT_EQ(Marks(replay), expected);
  }
}

}  // namespace
