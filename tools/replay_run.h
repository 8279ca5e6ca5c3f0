// tessarin-watch --replay: a recorded game played back with the picture
// the live spectator draws, under the keys of a player of recordings
// (Space, + and -, the arrows, Home and End, the digits, q), or, with
// --plain, printed as the live spectator prints what it receives.
#pragma once

#include "tool_options.h"

namespace tessarin {

// `drawing`: the terminal can hold the screen; otherwise plain lines. The
// exit status: 0 at the end (plain) or after q, 1 when the recording cannot
// be had or is refused, 128 + n after signal n.
int RunReplay(const ToolOptions& options, bool drawing);

}  // namespace tessarin
