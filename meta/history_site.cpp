/*
 * Answers web requests about stored games and players: it splits a target into path and query,
 * checks both, and turns what the store hands back into JSON, plain text or a page. Respond sorts
 * requests in a fixed order: forgetting first, then the static pages, which do without a database,
 * then the reads. Each read gives the store a callback that builds the answer once the rows
 * arrive, so the callbacks carry copies of what they need. The helpers keep no state between
 * calls.
 */
#include "history_site.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>
#include <zlib.h>

#include "page_files.h"
#include "recording.h"
#include "replay_pictures.h"

namespace meta {

namespace {

using json = nlohmann::json;

constexpr int kGamesPerPage = 25;
// Eighteen digits reach at most 999999999999999999, which fits a long long; with nineteen the sum
// in ParseId could overflow.
constexpr size_t kMaxIdDigits = 18;

const char kNoHistory[] = "This site keeps no history of games.";
const char kNoGame[] = "No such game: it was never recorded here, or it was deleted.";

site_reply Json(int status, const json& body) {
  site_reply r = site::Page("application/json", std::make_shared<const std::string>(body.dump() + "\n"));
  r.status = status;
  return r;
}

site_reply JsonError(int status, const std::string& text) { return Json(status, json{{"error", text}}); }

// A null pointer from PageFileText becomes a 500 here, so that no page reply goes out without a
// body.
site_reply StaticPage(const char* file) {
  std::shared_ptr<const std::string> body = PageFileText(file);
  if (!body) return site::Plain(500, "The page is missing from this build");
  return site::Page("text/html; charset=utf-8", body);
}

// The value of `name` in a query, still percent-encoded; "" when absent.
std::string QueryField(const std::string& query, const std::string& name) {
  // With "before=12&player=ann" and the name "player", the first round ends at the "&" at 9, the
  // second starts at 10, matches, and returns the text from 17 on, "ann".
  size_t at = 0;
  while (at <= query.size()) {
    size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    size_t start = at + name.size() + 1;
    // The "=" is part of the comparison, so "players=x" does not match "player". The first match
    // wins, and an empty value looks the same as an absent field.
    if (query.compare(at, name.size() + 1, name + "=") == 0) return query.substr(start, end - start);
    at = end + 1;
  }
  return "";
}

// A game's number: 1 to 18 decimal digits.
bool ParseId(const std::string& text, long long* id) {
  if (text.empty() || text.size() > kMaxIdDigits) return false;
  long long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  *id = n;
  // Zero is refused, which leaves 0 free to mean that no number was given, as Respond uses it for
  // `before`. Leading zeros pass: "007" is game 7.
  return n > 0;
}

// `seat` indexes a pair, so it must be 0 or 1; ResultWords checks the winner's range before it
// calls.
std::string NickOrSeat(const game_summary& game, int seat) {
  return game.nicks[seat].empty() ? "player " + std::to_string(seat) : game.nicks[seat];
}

json NullableText(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

// The one shape of a game for the lists, for /games/ID.json and for GameJson; a key changed here
// changes in all three. "winner" is null when it is negative, and "joined" is null both when
// `joined` is false and when `joinedAt` is empty.
json GameObject(const game_summary& game) {
  // The integer division drops everything below a tenth of a second before the value becomes a
  // double: 12345 ms gives 123, then 12.3.
  json seconds = static_cast<double>(game.durationMs / 100) / 10.0;
  return json{{"id", game.id},
              {"server", game.address},
              {"description", game.description},
              {"started", UtcText(game.startedUnixMs)},
              {"ended", UtcText(game.endedUnixMs)},
              {"players", {game.nicks[0], game.nicks[1]}},
              {"winner", game.winner >= 0 ? json(game.winner) : json(nullptr)},
              {"how", game.how},
              {"result", ResultWords(game)},
              {"scores", {game.scores[0], game.scores[1]}},
              {"lines", {game.lines[0], game.lines[1]}},
              {"duration", seconds},
              {"joined", game.joined ? NullableText(game.joinedAt) : json(nullptr)},
              {"bots", {game.botLevel[0], game.botLevel[1]}}};
}

json PageObject(const game_page& page, const std::string& player, const std::string& server) {
  json games = json::array();
  for (const game_summary& g : page.games) games.push_back(GameObject(g));
  json out{{"games", games}, {"more", page.more}};
  if (page.more && !page.games.empty()) {
    // The last game of this page is the bound of the next one, which works because the page runs
    // from the latest game backwards. The filter is repeated so that the next page stays within
    // the same player or server.
    std::string next = "/games.json?before=" + std::to_string(page.games.back().id);
    if (!player.empty()) next += "&player=" + PercentEncode(player);
    // The server goes in unencoded: Respond lets through only digits, dots and a colon, none of
    // which has a meaning of its own in a query.
    if (!server.empty()) next += "&server=" + server;
    out["next"] = next;
  }
  if (!player.empty()) out["player"] = player;
  if (!server.empty()) out["server"] = server;
  return out;
}

// "a.b.c.d:port" as the list writes it, and nothing else.
bool ServerText(const std::string& text) {
  int dots = 0, colons = 0;
  for (char c : text) {
    if (c == '.') ++dots;
    else if (c == ':') ++colons;
    else if (c < '0' || c > '9') return false;
  }
  return dots == 3 && colons == 1 && text.size() <= 21;
}

json PlayerObject(const player_summary& p) {
  json opponents = json::array(), computer = json::array();
  for (const auto& o : p.opponents)
    opponents.push_back(json{{"nick", o.nick}, {"games", o.games}, {"wins", o.wins}, {"losses", o.losses}});
  for (const auto& l : p.botLevels)
    computer.push_back(json{{"level", l.level}, {"games", l.games}, {"wins", l.wins}, {"losses", l.losses}});
  return json{{"nick", p.nick},
              {"games", p.games},
              {"wins", p.wins},
              {"losses", p.losses},
              {"unfinished", p.unfinished},
              {"first", UtcText(p.firstUnixMs)},
              {"last", UtcText(p.lastUnixMs)},
              {"opponents", opponents},
              {"computer", computer},
              {"recent", "/games.json?player=" + PercentEncode(p.nick)}};
}

// What a game's path names: /games/ID, /games/ID.json, ...
struct game_path {
  long long id = 0;
  std::string kind;  // "" (the replay page), "json", "log", "replay", "forget"
};

bool ParseGamePath(const std::string& path, game_path* out) {
  const std::string prefix = "/games/";
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  std::string rest = path.substr(prefix.size());
  struct ending {
    const char* text;
    const char* kind;
  };
  // The order matters: ".json" is also the end of ".replay.json", and tried first it would leave
  // "12.replay" of "12.replay.json", which ParseId refuses.
  const ending endings[] = {{".replay.json", "replay"}, {".json", "json"}, {".log", "log"}, {"/forget", "forget"}};
  out->kind.clear();
  for (const ending& e : endings) {
    std::string tail = e.text;
    // The rest must be longer than the ending, so something is left for the number. Without any
    // ending, `kind` stays empty and means the replay page.
    if (rest.size() > tail.size() && rest.compare(rest.size() - tail.size(), tail.size(), tail) == 0) {
      rest.resize(rest.size() - tail.size());
      out->kind = e.kind;
      break;
    }
  }
  return ParseId(rest, &out->id);
}

// /players/NICK, /players/NICK.json or /players/NICK/forget.
bool ParsePlayerPath(const std::string& path, std::string* nick, std::string* kind) {
  const std::string prefix = "/players/";
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  std::string rest = path.substr(prefix.size());
  kind->clear();
  // At most one ending is taken off, and this happens before decoding, so an ending is recognised
  // only as it stands in the path.
  for (const char* tail : {".json", "/forget"}) {
    std::string t = tail;
    if (rest.size() > t.size() && rest.compare(rest.size() - t.size(), t.size(), t) == 0) {
      rest.resize(rest.size() - t.size());
      *kind = t == ".json" ? "json" : "forget";
      break;
    }
  }
  // A "/" in a nickname comes percent-encoded; one as it stands is a path.
  return !rest.empty() && rest.find('/') == std::string::npos && PercentDecode(rest, nick);
}

// "no-store" keeps the recording out of caches, where a copy could outlive the game's being
// forgotten.
site_reply LogReply(const std::string& log) {
  site_reply r;
  r.contentType = "text/plain; charset=us-ascii";
  r.body = std::make_shared<const std::string>(log);
  r.headers.push_back({"Cache-Control", "no-store"});
  return r;
}

// The pictures are made anew from the recording at each request, on the thread that calls the
// store's callback. A recording that does not parse gives a 500 with the parser's reason.
site_reply ReplayReply(const game_summary& game, const std::string& log) {
  parsed_recording recording;
  std::string error;
  if (!ParseRecording(log, recording, error)) return JsonError(500, "The recording cannot be read: " + error);
  std::vector<replay_line> lines;
  lines.reserve(recording.lines.size());
  for (const recorded_line& l : recording.lines) lines.push_back(replay_line{l.ms, l.text});
  std::string body = ReplayPictures(lines, recording.endMs, game.description);
  return site::Page("application/json", std::make_shared<const std::string>(std::move(body)));
}

}  // namespace

std::string PercentEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken as unsigned: a negative char is no valid argument for isalnum, and its
  // shifted value would index outside kHex. The two bytes C3 A9 become "%C3%A9".
  for (unsigned char c : text) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool PercentDecode(const std::string& text, std::string* out) {
  auto hex = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  // On failure `out` may hold the part decoded so far, so callers use it only after a true result.
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      *out += text[i];
      continue;
    }
    // Both digits must lie inside the text: "%41" has size 3 and passes with i at 0, while "%4" is
    // refused.
    if (i + 2 >= text.size()) return false;
    int high = hex(text[i + 1]), low = hex(text[i + 2]);
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return false;
    *out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

std::string UtcText(long long unixMs) {
  time_t seconds = static_cast<time_t>(unixMs / 1000);
  struct tm utc {};
  // gmtime_r fills a struct of the caller's own; gmtime shares one between threads, and this runs
  // on the store's threads too.
  gmtime_r(&seconds, &utc);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string ResultWords(const game_summary& game) {
  if (game.how == "unfinished") return "left unfinished";
  if (game.how == "abandoned") return "abandoned by agreement";
  // Past this line the winner is 0 or 1, so `1 - game.winner` is the other seat. The two endings
  // without a winner are answered before it.
  if (game.winner < 0 || game.winner > 1) return "no result";
  std::string winner = NickOrSeat(game, game.winner), loser = NickOrSeat(game, 1 - game.winner);
  if (game.how == "home-rows") return winner + " won: a cell settled in " + loser + "'s home rows";
  if (game.how == "piece-through") return winner + " won: a piece of " + winner + " reached " + loser + "'s end";
  if (game.how == "time-up")
    return winner + " won: time is up, " + std::to_string(game.scores[0]) + " : " + std::to_string(game.scores[1]);
  // A `how` not named above still gets a sentence, just without the reason.
  return winner + " won";
}

std::string GameJson(const game_summary& game) { return GameObject(game).dump(); }

// Below the two prefixes anything is accepted; Respond answers 404 for what does not parse.
bool history_site::Handles(const std::string& target) {
  std::string path = target.substr(0, target.find('?'));
  return path == "/games" || path == "/games.json" || path.compare(0, 7, "/games/") == 0 ||
         path.compare(0, 9, "/players/") == 0;
}

site_reply Gzipped(site_reply reply) {
  const size_t kWorthIt = 1024;
  // Errors and short bodies go out as they are; on small texts the gzip header and trailer eat up
  // much of the gain.
  if (reply.status != 200 || !reply.body || reply.body->size() < kWorthIt) return reply;
  const std::string& in = *reply.body;
  z_stream z{};
  // 15 + 16: the gzip wrapper a browser expects of Content-Encoding: gzip.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return reply;
  // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH has room to end
  // the stream.
  std::string out(deflateBound(&z, static_cast<uLong>(in.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  int result = deflate(&z, Z_FINISH);
  size_t written = out.size() - z.avail_out;
  deflateEnd(&z);
  // The stream is freed by now on either outcome. Anything but a complete and smaller result falls
  // back to the plain body, which was only read and is still whole.
  if (result != Z_STREAM_END || written >= in.size()) return reply;
  out.resize(written);
  reply.body = std::make_shared<const std::string>(std::move(out));
  reply.headers.push_back({"Content-Encoding", "gzip"});
  reply.headers.push_back({"Vary", "Accept-Encoding"});
  return reply;
}

void history_site::Respond(const std::string& method, const std::string& target, uint32_t client, bool viaProxy,
                           const std::string& forgetHeader, bool acceptsGzip, std::function<void(site_reply)> answer) {
  std::function<void(site_reply)> reply = answer;
  // Wrapping the callback here covers every answer below. The compression runs on whichever thread
  // calls `reply`: the caller's for pages and errors, the store's for what it reads.
  if (acceptsGzip) reply = [answer](site_reply r) { answer(Gzipped(std::move(r))); };
  size_t question = target.find('?');
  std::string path = target.substr(0, question);
  std::string query = question == std::string::npos ? "" : target.substr(question + 1);
  // The ending alone decides, before the path is parsed, so the method, the permission and the
  // header are checked ahead of Forget, in that order.
  bool forget = path.size() > 7 && path.compare(path.size() - 7, 7, "/forget") == 0;
  if (forget) {
    if (method != "POST") {
      site_reply r = site::Plain(405, "Only POST");
      r.headers.push_back({"Allow", "POST"});
      return reply(r);
    }
    if (!mayForget_(client, viaProxy)) return reply(site::Plain(403, "Forgetting games is for the operator"));
    if (forgetHeader != "yes") return reply(site::Plain(400, "Send the header X-Tessarin-Forget: yes"));
    return Forget(path, std::move(reply));
  }
  if (method != "GET" && method != "HEAD") return reply(site::NotAllowed());
  // The pages themselves need no database: they say so when it is off.
  if (path == "/games") return reply(StaticPage("games.html"));
  game_path game;
  std::string nick, kind;
  bool isGame = ParseGamePath(path, &game) && game.kind != "forget";
  bool isPlayer = !isGame && ParsePlayerPath(path, &nick, &kind) && kind != "forget";
  // The page is served for any well-formed number, whether or not such a game exists; that shows
  // when its JSON is asked for.
  if (isGame && game.kind.empty()) return reply(StaticPage("replay.html"));
  if (isPlayer && kind.empty()) return reply(StaticPage("player.html"));
  if (path != "/games.json" && !isGame && !isPlayer) return reply(site::Plain(404, "Not found"));
  // From here on every branch uses the store, so this check has to stay above them.
  if (store_ == nullptr) return reply(JsonError(404, kNoHistory));

  if (path == "/games.json") {
    long long before = 0;
    std::string beforeText = QueryField(query, "before"), player;
    if (!beforeText.empty() && !ParseId(beforeText, &before)) return reply(JsonError(400, "before must be a game's number"));
    if (!PercentDecode(QueryField(query, "player"), &player)) return reply(JsonError(400, "The nickname is not well encoded"));
    std::string server;
    if (!PercentDecode(QueryField(query, "server"), &server) || (!server.empty() && !ServerText(server)))
      return reply(JsonError(400, "server must be an address and port such as 192.0.2.1:8855"));
    if (!player.empty() && !server.empty()) return reply(JsonError(400, "Ask for a player's games or a server's, not both"));
    // The captures are copies because the store may call back after Respond has returned and its
    // locals are gone.
    auto answer = [reply, player, server](game_page page) { reply(Json(200, PageObject(page, player, server))); };
    if (!server.empty()) return store_->LatestOn(server, before, kGamesPerPage, answer);
    return store_->Latest(before, kGamesPerPage, player, answer);
  }
  if (isPlayer) {
    return store_->Player(nick, [reply](bool found, player_summary p) {
      reply(found ? Json(200, PlayerObject(p)) : JsonError(404, "No game of that nickname is kept here."));
    });
  }
  std::string what = game.kind;
  store_->Game(game.id, [reply, what](bool found, game_summary summary, std::string log) {
    if (!found) return reply(JsonError(404, kNoGame));
    if (what == "log") return reply(LogReply(log));
    if (what == "replay") return reply(ReplayReply(summary, log));
    json object = GameObject(summary);
    object["log"] = "/games/" + std::to_string(summary.id) + ".log";
    object["replay"] = "/games/" + std::to_string(summary.id) + ".replay.json";
    reply(Json(200, object));
  });
}

// Checks no permission itself: Respond must have done so before calling. Any path that ends in
// "/forget" can arrive here, so one that names neither a game nor a player gets a 404.
void history_site::Forget(const std::string& path, std::function<void(site_reply)> reply) {
  if (store_ == nullptr) return reply(site::Plain(404, kNoHistory));
  game_path game;
  std::string nick, kind;
  if (ParseGamePath(path, &game) && game.kind == "forget") {
    long long id = game.id;
    return store_->ForgetGame(id, [reply, id](bool found) {
      reply(found ? site::Plain(200, "Game " + std::to_string(id) + " forgotten") : site::Plain(404, kNoGame));
    });
  }
  if (ParsePlayerPath(path, &nick, &kind) && kind == "forget") {
    // Having no games under the nickname is no error here: the answer is 200 with the number the
    // store reports.
    return store_->ForgetNick(nick, [reply](long long removed) {
      reply(site::Plain(200, std::to_string(removed) + " games forgotten"));
    });
  }
  reply(site::Plain(404, "Not found"));
}

}  // namespace meta
