// A kept game as the replay page plays it: the recording's datagrams, in
// order, through the client library's model (tessarin::GameView) and the
// pictures a watch page is sent (picture_stream), so that the replay shows
// exactly what a viewer of the match saw, and the moments worth a mark on
// the seek bar.
//
// The result is one JSON text:
//   {"duration":61234,
//    "frames":[{"t":0,"p":<a whole picture>},{"t":15,"p":<the sections that changed>},...],
//    "marks":[{"t":12000,"kind":"rows"},{"t":12000,"kind":"lightning"},{"t":61234,"kind":"end"}]}
// One frame for each datagram that changed the picture, at the datagram's
// millisecond; the first is the whole picture, the others carry what
// changed, as a watch page's WebSocket gets them. The picture at a time T is
// every frame with t <= T merged in order.
//
// Marks:
// - "rows": a player's count of removed rows went up (the first count heard,
//   when the recording joined a game under way, is where it stood, not a
//   rise);
// - "lightning": the server says nothing of its own when lightning strikes
//   (its PLAYSOUND 0 and 1 are shots and moves). Lightning strikes when full
//   rows are credited unevenly on a server that has it on, and then moves the
//   whole board; the recording does not say whether the server had it on,
//   so the board is looked at instead: the BLOCKMAP after the rows is not
//   what closing up the full rows alone makes of the BLOCKMAP before, and is
//   what the push of lightning makes of it;
// - "end": the recording's end.
#pragma once

#include <string>
#include <vector>

namespace meta {

struct replay_line {
  long long ms;      // from the recording's start
  std::string text;  // a datagram's text as received (the bytes before its zero byte)
};

// The replay as JSON text. `description` is the server's, shown above the
// game as on the watch page.
std::string ReplayPictures(const std::vector<replay_line>& lines, long long durationMs,
                           const std::string& description);

}  // namespace meta
