#include "picture_check.h"

#include <nlohmann/json.hpp>

#include "game_view.h"
#include "message.h"
#include "picture_stream.h"

namespace bench {

namespace {

using nlohmann::json;

// What both followers' pictures must agree on at the same datagram.
json GamePart(const json& picture) {
  json part = {{"board", picture.value("board", json())}, {"players", picture.value("players", json())}};
  return part;
}

}  // namespace

picture_check CheckPictures(const viewer_record& viewer, const followed_stream& reference, long long offset) {
  picture_check result;
  tessarin::GameView view;
  tessarin::ServerMessage message;
  long long applied = 0;  // reference datagrams in `view`, numbered from 1
  long long count = static_cast<long long>(reference.texts.size());
  json shown = json::object();  // the viewer's picture: its messages' sections merged
  for (const viewer_message& m : viewer.messages) {
    json changes = json::parse(m.body, nullptr, false);
    if (changes.is_discarded() || !changes.is_object()) {
      ++result.compared;
      ++result.different;
      continue;
    }
    for (auto it = changes.begin(); it != changes.end(); ++it) shown[it.key()] = it.value();
    if (m.heard < 2) continue;  // nothing of the game yet
    // With heard 30 and offset 26, last is 56, so texts[0] to texts[55] must be in the view before
    // comparing.
    long long last = static_cast<long long>(m.heard) + offset;
    // Passed over without counting: either the recording ends before that datagram, or the view is
    // already beyond it and cannot go back.
    if (last > count || last < applied) continue;
    for (; applied < last; ++applied) {
      const std::string& text = reference.texts[applied];
      if (tessarin::ParseServerMessage(text.c_str(), text.size() + 1, message) == tessarin::ParseStatus::Ok)
        view.Apply(message, 0);
    }
    meta::picture_stream own;
    own.Update(view, meta::link_status(), 0, 0);
    json expected = json::parse(*own.Full());
    ++result.compared;
    if (GamePart(expected) != GamePart(shown)) ++result.different;
  }
  return result;
}

}  // namespace bench
