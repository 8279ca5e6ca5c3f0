// The kept games' pages under Node: meta/pages/history.js (addresses with
// nicknames percent-encoded, the query read back byte for byte, times and
// results in words) and the pure part of meta/pages/replay.js (the picture
// at a moment, seeking from kept pictures, speeds, ?t= and the keys).
"use strict";
const test = require("node:test");
const assert = require("node:assert");
const path = require("node:path");
const history = require(path.join(__dirname, "../../meta/pages/history.js"));
const replay = require(path.join(__dirname, "../../meta/pages/replay.js"));

// Nicknames the game server allows ('!' to 'z'), with every character that
// means something in an address or in markup.
const HOSTILE = ["a/b", "?x=1", "#top", "100%", "a&b=c", "<b>x</b>", "\"q'", "a+b", "..", "%41", "\\"];

test("every nickname goes into an address and comes back out the same", () => {
  for (const nick of HOSTILE) {
    const player = history.playerPath(nick);
    assert.match(player, /^\/players\/[A-Za-z0-9%_.!~*'()-]+$/, nick);
    assert.strictEqual(history.nickOfPath(player), nick);
    const games = history.gamesPath(nick, "7");
    assert.deepStrictEqual(history.readQuery(games.slice(games.indexOf("?"))), { player: nick, before: "7" }, nick);
  }
  assert.strictEqual(history.gamesPath("", null), "/games");
  assert.strictEqual(history.gamesPath("", "12"), "/games?before=12");
});

test("a query is read as the metaserver reads it: plus is plus, the first field counts, bad escapes are left out", () => {
  const cases = [
    ["?player=a+b", { player: "a+b" }],
    ["?player=a%2Bb&player=c", { player: "a+b" }],
    ["?player=%zz&before=3", { before: "3" }],
    ["?player=100%", {}],
    ["", {}],
    ["?t=12.5&x", { t: "12.5", x: "" }],
  ];
  for (const [search, fields] of cases) assert.deepStrictEqual(history.readQuery(search), fields, search);
  assert.strictEqual(history.nickOfPath("/players/%E0%A4%A"), null);
});

test("the older page follows the list's next, whatever else it holds", () => {
  assert.strictEqual(history.beforeOfNext("/games.json?before=7"), "7");
  assert.strictEqual(history.beforeOfNext("/games.json?player=a%26b&before=41"), "41");
  assert.strictEqual(history.beforeOfNext(null), null);
  assert.strictEqual(history.beforeOfNext("/games.json"), null);
});

test("only a number is a game in a /games/ path", () => {
  assert.strictEqual(history.gameIdOfPath("/games/7"), "7");
  for (const other of ["/games/", "/games/7.json", "/games/x", "/games/7/8", "/players/7"])
    assert.strictEqual(history.gameIdOfPath(other), null, other);
});

test("times, scores, seats and results in words", () => {
  const cases = [[0, "0:00"], [61.2, "1:01"], [59.999, "0:59"], [3725, "1:02:05"], [-3, "0:00"], ["x", "0:00"]];
  for (const [seconds, text] of cases) assert.strictEqual(history.clockOf(seconds), text, String(seconds));
  assert.strictEqual(history.whenText("2027-01-01T05:00:00.123Z"), "2027-01-01 05:00:00 UTC");
  assert.strictEqual(history.whenText("soon"), "soon");
  assert.strictEqual(history.scoreText([100, 225]), "100 : 225");
  const game = { players: ["amy", "robot\x1b"], bots: [0, 3], result: "amy won: time is up, 100 : 0", joined: null };
  assert.strictEqual(history.seatText(game, 0), "amy");
  assert.strictEqual(history.seatText(game, 1), "robot\\x1b (computer, level 3)");
  assert.strictEqual(history.gameResultText(game), "amy won: time is up, 100 : 0");
  assert.strictEqual(history.gameResultText(Object.assign({}, game, { joined: "1:23" })),
                     "amy won: time is up, 100 : 0 (recorded from 1:23; the start was not seen)");
  assert.strictEqual(history.recordText({ games: 12, wins: 7, losses: 4, unfinished: 1 }),
                     "12 games: 7 won, 4 lost, 1 left unfinished.");
  assert.strictEqual(history.recordText({ games: 1, wins: 1, losses: 0, unfinished: 0 }), "1 game: 1 won, 0 lost.");
});

// Frames as the metaserver makes them: a whole picture, then changes.
function frames() {
  const made = [{ t: 0, p: { seq: 1, full: true, status: { state: "following" }, board: "0", clock: { left: 6000 } } }];
  for (let i = 1; i <= 50; ++i) {
    const p = { seq: i + 1, full: false, board: String(i) };
    if (i % 7 === 0) p.clock = { left: 6000 - i };
    made.push({ t: i * 10 + (i % 3), p });
  }
  return made;
}

test("the picture at any moment, seeking from a kept picture, is every frame up to it merged", () => {
  const all = frames();
  const kept = replay.keepPictures(all, 8);
  assert.deepStrictEqual(kept.map(k => k.index), [0, 8, 16, 24, 32, 40, 48]);
  for (let t = 0; t <= 520; t += 3) {
    const index = replay.frameIndexAt(all, t);
    assert.ok(index === all.length - 1 || all[index + 1].t > t, "no later frame is due at " + t);
    assert.ok(all[index].t <= t);
    // From the nearest kept picture before, as the page seeks.
    const from = kept.filter(k => k.index <= index).pop();
    const picture = Object.assign({}, from.picture);
    for (let i = from.index + 1; i <= index; ++i) Object.assign(picture, all[i].p);
    assert.deepStrictEqual(picture, replay.pictureAt(all, t), "at " + t);
    // The clock section's time: the latest frame with one, up to here.
    let clockT = from.clockT;
    for (let i = from.index + 1; i <= index; ++i) if (all[i].p.clock) clockT = all[i].t;
    const expected = all.slice(0, index + 1).filter(f => f.p.clock).pop().t;
    assert.strictEqual(clockT, expected, "clock at " + t);
  }
  assert.strictEqual(replay.frameIndexAt(all, -1), -1);
  assert.deepStrictEqual(replay.frameIndexAt([], 5), -1);
});

test("speeds go from 0.25x to 8x and stop there", () => {
  assert.deepStrictEqual(replay.SPEEDS, [0.25, 0.5, 1, 2, 4, 8]);
  const cases = [[1, 1, 2], [4, 1, 8], [8, 1, 8], [0.5, -1, 0.25], [0.25, -1, 0.25], [3, 1, 2]];
  for (const [speed, step, next] of cases) assert.strictEqual(replay.nextSpeed(speed, step), next, speed + " " + step);
  assert.strictEqual(replay.speedText(0.25), "0.25\u00d7");
});

test("?t= opens the replay at that moment, within the game, and the link writes it back", () => {
  const cases = [["?t=12", 12000], ["?t=12.34", 12340], ["?t=0", 0], ["?t=999", 61234], ["?t=-3", null],
                 ["?t=1e3", null], ["?t=", null], ["", null], ["?x=1&t=30.5", 30500]];
  for (const [search, ms] of cases) assert.strictEqual(replay.momentOf(search, 61234), ms, search);
  assert.strictEqual(replay.momentPath("7", 12345), "/games/7?t=12.3");
  assert.strictEqual(replay.momentPath("7", 30000), "/games/7?t=30");
  assert.strictEqual(replay.momentOf(replay.momentPath("7", 45678).slice(8), 61234), 45600);
});

test("the keys: Space, arrows, brackets, Home, End and the digits", () => {
  const cases = [[" ", { toggle: true }], ["ArrowLeft", { by: -5000 }], ["ArrowRight", { by: 5000 }],
                 ["[", { speed: -1 }], ["]", { speed: 1 }], ["Home", { to: 0 }], ["End", { to: 1 }],
                 ["0", { to: 0 }], ["5", { to: 0.5 }], ["9", { to: 0.9 }], ["a", null], ["Enter", null], ["10", null]];
  for (const [key, action] of cases) assert.deepStrictEqual(replay.keyAction(key), action, key);
  assert.strictEqual(replay.markText({ t: 61234, kind: "end" }), "1:01 the end");
  assert.strictEqual(replay.markText({ t: 12000, kind: "lightning" }), "0:12 lightning");
});

test("a replay that seeks back forgets the games it saw end", () => {
  const game = require(path.join(__dirname, "../../meta/pages/game.js"));
  const ends = new game.EndRecord();
  const decided = { game: { finished: 1, winner: 0, reason: "home" }, players: [{ nick: "a", score: 1 }, { nick: "b", score: 0 }] };
  assert.ok(ends.note(decided, -1, 0));
  assert.ok(ends.shown(decided, 100));
  ends.reset();
  assert.strictEqual(ends.shown({ game: { finished: 0, winner: null } }, 100), null);
  assert.deepStrictEqual(ends.games, []);
  // Seen again from the start, the same end counts again.
  assert.ok(ends.note(decided, -1, 200));
});
