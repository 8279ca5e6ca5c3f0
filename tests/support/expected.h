// What each client should receive, built message by message with the same
// recipient rules the server follows: players 0 and 1, and one follower who
// watches from player 0's side.
#pragma once

#include <string>
#include <vector>

using Texts = std::vector<std::string>;

struct Expected {
  Texts got[2];
  Texts watcher;

  // A message about player p: own form to p, enemy form to the other, and
  // followers read it as player 0 does.
  void Pair(int p, const std::string& own, const std::string& enemy) {
    got[p].push_back(own);
    got[1 - p].push_back(enemy);
    watcher.push_back(p == 0 ? own : enemy);
  }
  // The same text to both players and the followers.
  void All(const std::string& text) {
    got[0].push_back(text);
    got[1].push_back(text);
    watcher.push_back(text);
  }
  // Player i's view of both players' slots; followers share player 0's view.
  void Slots(int i, const std::string& yours, const std::string& enemys) {
    got[i].push_back("YOURSLOTS " + yours);
    got[i].push_back("ENEMYSLOTS " + enemys);
    if (i == 0) {
      watcher.push_back("YOURSLOTS " + yours);
      watcher.push_back("ENEMYSLOTS " + enemys);
    }
  }
  // To player i, and to the followers when i is 0.
  void WithWatchers(int i, const std::string& text) {
    got[i].push_back(text);
    if (i == 0) watcher.push_back(text);
  }
  void Watchers(const std::string& text) { watcher.push_back(text); }
  // The four score and line messages that follow every credited frame.
  void Scores(int score0, int score1, int lines0, int lines1) {
    Pair(0, "YOURSCORE " + std::to_string(score0), "ENEMYSCORE " + std::to_string(score0));
    Pair(1, "YOURSCORE " + std::to_string(score1), "ENEMYSCORE " + std::to_string(score1));
    Pair(0, "YOURLINES " + std::to_string(lines0), "ENEMYLINES " + std::to_string(lines0));
    Pair(1, "YOURLINES " + std::to_string(lines1), "ENEMYLINES " + std::to_string(lines1));
  }
};
