// A check of the lining-up of the two followers' streams that does not rest
// on counting: the first viewer's pictures against the picture the reference's
// own datagrams give (the client library's model and the metaserver's own
// picture code) up to the datagram that viewer's "heard" maps to. Board and
// players must be equal; the chat differs (the reference's holds its own join)
// and is not compared, nor are the clock and the follower's status.
#pragma once

#include <vector>

#include "reference_follower.h"
#include "ws_viewers.h"

namespace bench {

struct picture_check {
  long long compared = 0;
  long long different = 0;
};

picture_check CheckPictures(const viewer_record& viewer, const followed_stream& reference, long long offset);

}  // namespace bench
