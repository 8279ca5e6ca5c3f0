// The two ends of a live connection, apart from the hub that pairs them: the
// browser's (`live_link`, implemented by the web side) and the game's
// (`live_source`: a watched match or a browser player's seat).
#pragma once

#include <memory>
#include <string>

namespace meta {

// A browser's end of a live connection, implemented by the web side.
class live_link {
 public:
  virtual ~live_link() = default;
  // Sends a message of changes. When the browser has not taken the previous
  // one yet, nothing queues up: it gets the source's whole picture as soon as
  // it can take something again.
  virtual void Deliver(std::shared_ptr<const std::string> message) = 0;
  // Closes the connection (after what is being written).
  virtual void Close() = 0;
};

// What a live connection is connected to, implemented by the game side.
class live_source {
 public:
  virtual ~live_source() = default;
  // A new browser: it gets the whole picture at once.
  virtual void Attach(live_link* link) = 0;
  // The browser's connection is gone; `link` is not used again.
  virtual void Detach(live_link* link) = 0;
  // The whole current picture.
  virtual std::shared_ptr<const std::string> FullPicture() = 0;
  // A text message from the browser.
  virtual void Received(live_link* link, const std::string& text) = 0;
};

}  // namespace meta
