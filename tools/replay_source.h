// Where a replay comes from: a recording file, or a metaserver's
// /games/ID.log over plain HTTP (the tools' one HTTP client, server_list.h).
// Either way the text is read up to a bound and then checked line by line
// by the recording's own reader (meta/recording.h): a recording comes from
// anywhere and is trusted no more than a datagram.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "recording.h"
#include "replay_player.h"

namespace tessarin {

// The most a replay reads: the metaserver ends a recording at 32 MiB
// (meta::game_recorder::kLongestLog), and its header and last lines add
// little; anything larger is not one of its recordings.
constexpr std::size_t kLargestRecording = 40u << 20;
// How long a download may take, start to end.
constexpr int kRecordingFetchMs = 30000;

// "http://HOST[:PORT]/PATH" (the port 80 when not given; an IPv6 address in
// brackets). False, with a reason, for anything else, https:// included.
bool SplitHttpUrl(const std::string& url, std::string& host, int& port, std::string& target, std::string& error);

// Reads and checks the recording at `from`: an http:// URL, else a file
// name. False, with a reason fit to follow "tessarin-watch: FROM: ".
bool LoadRecording(const std::string& from, meta::parsed_recording& recording, std::string& error);

// Every line of the recording in its order, the opening picture the
// metaserver made included, as the datagrams to feed. The lines are moved
// out (a recording may hold tens of megabytes): `recording.lines` is left
// empty, its other fields as they were.
std::vector<ReplayDatagram> TakeDatagrams(meta::parsed_recording& recording);

}  // namespace tessarin
