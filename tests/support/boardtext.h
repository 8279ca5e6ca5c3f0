// The board as tests compare it: the "BLOCKMAP " message text, and one line
// per row for readable differences.
#pragma once

#include <string>

#include "tetrablock.h"

typedef Sint8 Board[kBoardRows][kBoardColumns];

inline std::string BlockmapText(const Board& board) {
  std::string text = "BLOCKMAP ";
  for (int y = 0; y < kBoardRows; ++y)
    for (int x = 0; x < kBoardColumns; ++x) text += static_cast<char>('0' + board[y][x]);
  return text;
}

inline std::string Rows(const Board& board) {
  std::string out;
  for (int y = 0; y < kBoardRows; ++y) {
    out += std::to_string(y) + (y < 10 ? "  " : " ");
    for (int x = 0; x < kBoardColumns; ++x) out += static_cast<char>('0' + board[y][x]);
    out += '\n';
  }
  return out;
}

// The board text of a "BLOCKMAP" message is 392 digits 0..7.
inline bool GoodBlockmap(const std::string& text) {
  if (text.size() != static_cast<size_t>(9 + kBoardRows * kBoardColumns) || text.rfind("BLOCKMAP ", 0) != 0) return false;
  for (size_t i = 9; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '7') return false;
  return true;
}
