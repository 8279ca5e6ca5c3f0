// Feeds protocol texts to a GameView, as a client would receive them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "game_view.h"
#include "message.h"

inline void Feed(tessarin::GameView& view, const std::string& text) {
  tessarin::ServerMessage message;
  std::string datagram = text + std::string(1, '\0');
  ASSERT_EQ(tessarin::ParseServerMessage(datagram.data(), datagram.size(), message), tessarin::ParseStatus::Ok)
      << text;
  view.Apply(message);
}

inline std::string EmptyBoardMessage() { return "BLOCKMAP " + std::string(tessarin::kBoardCells, '0'); }
