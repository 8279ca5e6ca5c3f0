/*
 * Turns a game view and the link's status into JSON messages that carry only what differs from the
 * time before. Update renders each section to text, compares it with the text kept in sections_,
 * and joins the differing ones through Message; Full joins all the kept texts when asked. Because
 * whole texts are compared, one changed field makes its whole section go out again. Both messages
 * are shared pointers to constant text, which a later Update replaces but does not alter, so a
 * holder can go on using an old one.
 */
#include "picture_stream.h"

#include <nlohmann/json.hpp>

#include "piece_shapes.h"

namespace meta {

namespace {

using nlohmann::json;
using tessarin::GameView;

// The order is that of the case numbers in Section, and Message pairs names and texts by index. A
// new section needs its name here, its case there and a higher kSections.
const char* const kSectionNames[picture_stream::kSections] = {"status", "game", "board", "players",
                                                              "clock",  "chat", "last"};

// The server's bytes as JSON text: bytes that are not UTF-8 become U+FFFD
// (the default would throw and end the process), control bytes \u00XX.
std::string Dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

const char* PresenceName(tessarin::Presence presence) {
  switch (presence) {
    case tessarin::Presence::Connecting: return "connecting";
    case tessarin::Presence::Denied: return "denied";
    case tessarin::Presence::Accepted: return "accepted";
    case tessarin::Presence::Alone: return "alone";
    case tessarin::Presence::Nobody: return "nobody";
    case tessarin::Presence::Playing: return "playing";
  }
  return "connecting";
}

// A piece's filled cells as [column, row] pairs on the board.
json PieceCells(const tessarin::PieceState& piece) {
  // Made an array from the start, so that a shape with no filled cell is sent as [] and not as
  // null. A piece at x 3, y 10 with the box cell at column 1, row 2 filled gives the pair [4,12].
  json cells = json::array();
  for (int row = 0; row < tessarin::kBoxSize; ++row)
    for (int column = 0; column < tessarin::kBoxSize; ++column)
      if (tessarin::ShapeCellFilled(piece.type, piece.angle, column, row))
        cells.push_back({piece.x + column, piece.y + row});
  return cells;
}

json Player(const tessarin::PlayerState& p) {
  json pieces = json::array();
  for (int i = 0; i < tessarin::kPieceEntries; ++i) {
    const tessarin::PieceState& piece = p.pieces[i];
    if (!piece.present) continue;
    // Absent pieces are skipped, so the place in the sent array does not tell the entry; its index
    // goes along for that.
    pieces.push_back({{"entry", i},
                      {"type", piece.type},
                      {"held", i == p.heldEntry && !piece.launched},
                      {"cells", PieceCells(piece)}});
  }
  // The slots' pieces as they will come out (at angle 1), in their 4x4 box.
  json slotCells = json::array();
  for (int slot : p.slots) {
    tessarin::PieceState shape;
    shape.type = slot;
    shape.angle = 1;
    slotCells.push_back(PieceCells(shape));
  }
  return {{"nick", p.nick},
          {"score", p.score},
          {"lines", p.lines},
          {"ping", p.ping},
          {"canShoot", p.canShoot},
          {"wantsNewGame", p.wantsNewGame},
          {"slots", p.slots},
          {"slotCells", slotCells},
          {"selection", p.selection},
          {"heldType", p.heldType},
          {"pieces", pieces}};
}

json Board(const GameView& view) {
  std::string digits(tessarin::kBoardCells, '0');
  // One character per cell, in the order of the view's board: a cell of 3 becomes '3'. This gives
  // a digit only for values 0 to 9.
  for (int i = 0; i < tessarin::kBoardCells; ++i) digits[i] = static_cast<char>('0' + view.Board()[i]);
  return digits;
}

json Game(const GameView& view) {
  json game = {{"presence", PresenceName(view.GetPresence())}, {"finished", view.FinishedGames()}};
  // While there is no result, "winner" is null and "reason" is left out, so that an earlier game's
  // end is not shown as this one's.
  if (view.Result() == tessarin::GameResult::Undecided) {
    game["winner"] = nullptr;
  } else {
    game["winner"] = view.LastFinishedGame().winnerIndex;
    game["reason"] = EndReasonName(view.LastFinishedGame().reason);
  }
  return game;
}

json Last(const GameView& view) {
  const tessarin::FinishedGame& last = view.LastFinishedGame();
  // With no finished game known the section is a plain null, which is compared and sent like any
  // other text.
  if (!last.known) return nullptr;
  return {{"winner", last.winnerIndex},
          {"reason", EndReasonName(last.reason)},
          {"scores", {last.scores[0], last.scores[1]}},
          {"nicks", {last.nicks[0], last.nicks[1]}}};
}

// "computer" only on a seat that has something to say about it.
json WithComputer(json section, const link_status& status) {
  const computer_status& c = status.computer;
  if (c.state.empty()) return section;
  section["computer"] = {{"level", c.level}, {"state", c.state}, {"text", c.text}};
  // The seconds are sent in this state alone, so in the others a change of that number does not
  // make the status section differ.
  if (c.state == "countdown") section["computer"]["seconds"] = c.seconds;
  return section;
}

json Status(const link_status& status) {
  json out = {{"state", status.state}, {"text", status.text}, {"seat", status.seat}};
  if (!status.from.empty()) out["from"] = status.from;
  if (status.full) out["full"] = true;
  if (!status.description.empty()) out["description"] = status.description;
  // Zero viewers is a count and is sent; a negative number leaves the field out.
  if (status.viewers >= 0) out["viewers"] = status.viewers;
  if (!status.link.empty()) out["link"] = status.link;
  if (status.arrivedDecided) out["arrivedDecided"] = true;
  if (status.kept.id > 0)
    out["kept"] = {{"id", status.kept.id},
                   {"nicks", {status.kept.nicks[0], status.kept.nicks[1]}},
                   {"winner", status.kept.winner},
                   {"scores", {status.kept.scores[0], status.kept.scores[1]}}};
  return out;
}

json Chat(const GameView& view, const std::string& hidden) {
  json chat = json::array();
  // An empty hidden line hides nothing. Otherwise each line equal to it is dropped, whoever said
  // it, since only the text is compared.
  for (int i = 0; i < view.ChatCount(); ++i)
    if (hidden.empty() || hidden != view.ChatLine(i)) chat.push_back(view.ChatLine(i));
  return chat;
}

json Section(int index, const GameView& view, const link_status& status, const std::string& hiddenChat) {
  switch (index) {
    case 0: return WithComputer(Status(status), status);
    case 1: return Game(view);
    case 2: return Board(view);
    case 3: return json::array({Player(view.PlayerByIndex(0)), Player(view.PlayerByIndex(1))});
    case 4: return {{"known", view.TimeKnown()}, {"left", view.TimeLeftFrames()}, {"step", view.TimeStep()}};
    case 5: return Chat(view, hiddenChat);
    // Index 6, the last of the kSections.
    default: return Last(view);
  }
}

// Joins texts that are already JSON, so they go in without quoting or escaping. With seq 12, heard
// 9 and only the clock included, the result starts {"seq":12,"heard":9,"full":false,"clock": and
// the section's text follows.
std::string Message(uint64_t seq, uint64_t heard, bool full, const std::string* sections, const bool* include) {
  std::string out = "{\"seq\":" + std::to_string(seq);
  if (heard != 0) out += ",\"heard\":" + std::to_string(heard);
  out += ",\"full\":";
  out += full ? "true" : "false";
  for (int i = 0; i < picture_stream::kSections; ++i) {
    if (!include[i]) continue;
    out += ",\"";
    out += kSectionNames[i];
    out += "\":";
    out += sections[i];
  }
  out += "}";
  return out;
}

}  // namespace

const char kFromSite[] = "site";
const char kFromServer[] = "server";

// Built by the same calls as section 0, so both give the same text for the same status.
std::string StatusJson(const link_status& status) { return Dump(WithComputer(Status(status), status)); }

const char* EndReasonName(tessarin::EndReason reason) {
  switch (reason) {
    case tessarin::EndReason::TimeUp: return "time";
    case tessarin::EndReason::HomeRowReached: return "home";
    case tessarin::EndReason::FarEndReached: return "far";
    case tessarin::EndReason::Unknown: return "unknown";
  }
  return "unknown";
}

bool picture_stream::Update(const GameView& view, const link_status& status, uint64_t seq, long long,
                            uint64_t heard) {
  bool changed[kSections] = {};
  bool any = false;
  // The kept texts start empty and a JSON text never is, so the first call finds every section
  // changed.
  for (int i = 0; i < kSections; ++i) {
    std::string text = Dump(Section(i, view, status, hiddenChat_));
    if (text == sections_[i]) continue;
    sections_[i] = std::move(text);
    changed[i] = any = true;
  }
  // The counters are part of the whole picture's message, so it is out of date when they move even
  // if no section did. Changes() then still returns the message of the last call that found a
  // change.
  if (seq != seq_ || heard != heard_) full_.reset();
  seq_ = seq;
  heard_ = heard;
  if (!any) return false;
  changes_ = std::make_shared<const std::string>(Message(seq, heard, false, sections_, changed));
  full_.reset();
  return true;
}

std::shared_ptr<const std::string> picture_stream::Full() {
  // Update empties full_ whenever its content would differ; until then all callers get the same
  // text.
  if (!full_) {
    bool all[kSections];
    for (bool& b : all) b = true;
    full_ = std::make_shared<const std::string>(Message(seq_, heard_, true, sections_, all));
  }
  return full_;
}

}  // namespace meta
