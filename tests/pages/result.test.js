// What the watch and play pages say about a game's end and the links, from
// meta/pages/game.js under Node: the result from a player's side and a
// spectator's, the "last games" strip with its links to kept games, how long
// a result stays, the link's trouble, refusals, the slot chosen after a
// shot, the board's size.
"use strict";
const test = require("node:test");
const assert = require("node:assert");
const path = require("node:path");
const game = require(path.join(__dirname, "../../meta/pages/game.js"));

const last = (winner, reason, scores = [3, 1]) => ({ winner, reason, scores, nicks: ["alice", "bob"] });

test("a result in words, from either seat and as a spectator sees it", () => {
  const cases = [
    [last(0, "home"), 0, "You won: a cell settled in their home rows."],
    [last(0, "home"), 1, "You lost: a cell settled in your home rows."],
    [last(0, "home"), -1, "alice won: a cell settled in bob's home rows."],
    [last(1, "far"), 1, "You won: your piece reached their end."],
    [last(1, "far"), 0, "You lost: their piece reached your end."],
    [last(1, "far"), -1, "bob won: bob's piece reached alice's end."],
    // Time up: the scores, the speaker's first.
    [last(0, "time"), 0, "You won: time is up, 3 : 1."],
    [last(0, "time"), 1, "You lost: time is up, 1 : 3."],
    [last(0, "time"), -1, "alice won: time is up, 3 : 1."],
    [last(1, "time", [2, 5]), -1, "bob won: time is up, 5 : 2."],
    [last(1, "unknown", [2, 5]), 0, "You lost, 2 : 5."],
    [{ winner: 0, reason: "home", scores: [0, 0], nicks: ["", "\x1b"] }, -1, "player 0 won: a cell settled in \\x1b's home rows."],
    [null, 0, ""],
  ];
  for (const [result, seat, words] of cases) assert.strictEqual(game.resultWords(result, seat), words, JSON.stringify([result, seat]));
});

test("the strip's lines", () => {
  const cases = [
    [last(0, "home"), -1, "alice won 3 : 1, a cell settled in bob's home rows"],
    [last(0, "home"), 1, "You lost 1 : 3, a cell settled in your home rows"],
    [last(1, "far", [0, 0]), 1, "You won 0 : 0, your piece reached their end"],
    [last(1, "far", [0, 0]), -1, "bob won 0 : 0, a piece reached alice's end"],
    [last(0, "time"), 0, "You won 3 : 1, time is up"],
    [last(0, "unknown"), -1, "alice won 3 : 1"],
  ];
  for (const [result, seat, words] of cases) assert.strictEqual(game.stripText(result, seat), words, JSON.stringify([result, seat]));
});

test("the finished game: the last section first, else the decided game and its players", () => {
  const players = [{ nick: "alice", score: 7 }, { nick: "bob", score: 2 }];
  assert.strictEqual(game.finishedGame({ players, game: { winner: null, finished: 0 } }), null);
  assert.deepStrictEqual(game.finishedGame({ players, game: { winner: 1, reason: "far" } }),
                         { winner: 1, reason: "far", scores: [7, 2], nicks: ["alice", "bob"] });
  // Once the next game runs, the last section still tells the one before.
  assert.deepStrictEqual(game.finishedGame({ players, game: { winner: null }, last: last(0, "time") }), last(0, "time"));
});

// Pictures as the stream merges them: a game, then its end, then the next.
const playing = (finished, extra = {}) => ({ game: { winner: null, presence: "playing", finished }, ...extra });
const decided = (finished, winner, reason) => ({ game: { winner, reason, presence: "playing", finished }, last: last(winner, reason) });

test("each end seen goes into the strip, newest first, five at most", () => {
  const record = new game.EndRecord();
  assert.strictEqual(record.note(playing(0), -1, 0), false, "a game that runs");
  let t = 0;
  for (let n = 1; n <= 7; ++n) {
    assert.strictEqual(record.note(decided(n, n % 2, "home"), -1, t += 1000), true, "game " + n);
    assert.strictEqual(record.note(decided(n, n % 2, "home"), -1, t += 10), false, "the same end again");
    assert.strictEqual(record.note(playing(n), -1, t += 10), false, "the next game");
  }
  assert.strictEqual(record.games.length, 5);
  assert.deepStrictEqual(record.games.map(g => g.result.winner), [1, 0, 1, 0, 1]);
  // An end and the next game's start in one message (players who rematch).
  assert.strictEqual(record.note(playing(8, { last: last(0, "far") }), 0, t += 1000), true);
  assert.deepStrictEqual(record.games[0], { result: last(0, "far"), seat: 0 });
});

test("a result stays on screen while its game is decided and for 5 s in any case", () => {
  const record = new game.EndRecord();
  record.note(playing(0), -1, 0);
  assert.strictEqual(record.shown(playing(0), 0), null);
  record.note(decided(1, 0, "home"), -1, 1000);
  const cases = [
    [decided(1, 0, "home"), 1000, true],
    [decided(1, 0, "home"), 60000, true],  // nobody asked for a new game yet
    [playing(1), 1019, true],              // a rematch 19 ms later
    [playing(1), 5999, true],
    [playing(1), 6000, false],
  ];
  for (const [picture, now, shown] of cases) assert.strictEqual(record.shown(picture, now) !== null, shown, String(now));
});

test("a page arriving at a decided game counts it; a fresh count after a reconnect does not repeat it", () => {
  const record = new game.EndRecord();
  assert.strictEqual(record.note(decided(4, 1, "far"), -1, 0), true, "arrived at a decided game");
  assert.strictEqual(record.note(playing(4), -1, 10), false);
  // The site came back: a new follow counts from 0, at the same decided game.
  const again = new game.EndRecord();
  again.note(decided(3, 1, "far"), -1, 0);
  assert.strictEqual(again.note(decided(0, 1, "far"), -1, 100), false, "the same end, counted afresh");
  assert.strictEqual(again.note(decided(1, 0, "time"), -1, 200), true, "the next end, on the fresh count");
  const other = new game.EndRecord();
  other.note(decided(3, 1, "far"), -1, 0);
  assert.strictEqual(other.note(decided(0, 0, "time"), -1, 100), true, "another game's end, counted afresh");
  assert.strictEqual(new game.EndRecord().note(playing(2), -1, 0), false, "arrived while a game runs");
});

test("the links' trouble in words, and when the clock stops", () => {
  const cases = [
    [{}, true, "", true],
    [{ link: "ok" }, true, "", true],
    [{ link: "quiet" }, true, "The game server is not answering.", false],
    [{ link: "lost" }, true, "The game server stopped answering; this game is over.", false],
    [{ link: "ok" }, false, "The connection to this site was lost; connecting again…", false],
    [undefined, false, "The connection to this site was lost; connecting again…", false],
  ];
  for (const [status, open, words, runs] of cases) {
    assert.strictEqual(game.linkText(status, open), words, JSON.stringify([status, open]));
    assert.strictEqual(game.clockRuns(status, open), runs, JSON.stringify([status, open]));
  }
});

test("connecting again waits longer each time, never more than 5 s", () => {
  assert.deepStrictEqual([0, 1, 2, 3, 4, 5, 50, 5000].map(game.reconnectDelay), [500, 1000, 2000, 4000, 5000, 5000, 5000, 5000]);
});

test("a refusal says whose words it is", () => {
  const cases = [
    [{ state: "refused", text: "Nickname in use!", from: "server" }, "The game server said: Nickname in use!"],
    [{ state: "refused", text: "too many seats from your address", from: "site" }, "This site: too many seats from your address"],
    [{ state: "refused", text: "We're full" }, "The server said: We're full"],
    [{ state: "refused", text: "a\x1bb", from: "server" }, "The game server said: a\\x1bb"],
  ];
  for (const [status, words] of cases) assert.strictEqual(game.refusalText(status), words);
});

test("after a shot, the nearest filled slot", () => {
  const cases = [
    [{ slots: [3, 1, 0, 0, 5], selection: 0 }, null],                     // the selected slot is filled
    [{ slots: [0, 0, 0, 0, 0], selection: 2 }, null],                     // nothing to choose
    [{ slots: [0, 0, 0, 2, 0], selection: 0 }, { command: "SELECTIONRIGHT", count: 3 }],
    [{ slots: [4, 0, 0, 0, 0], selection: 3 }, { command: "SELECTIONLEFT", count: 3 }],
    [{ slots: [1, 0, 6, 0, 0], selection: 1 }, { command: "SELECTIONRIGHT", count: 1 }],  // as near: to the right
    [{ slots: [1, 0, 0, 0, 0], selection: 4 }, { command: "SELECTIONLEFT", count: 4 }],
    [{ slots: [1], selection: 7 }, null],
    [null, null],
  ];
  for (const [player, move] of cases) assert.deepStrictEqual(game.slotMove(player), move, JSON.stringify(player));
});

test("the board's cell fits the room both ways", () => {
  const cases = [[280, 560, 20], [390, 600, 21], [1000, 500, 17], [100, 2000, 8], [10, 10, 8], [2000, 2000, 71]];
  for (const [w, h, cell] of cases) assert.strictEqual(game.cellSize(w, h), cell, w + "x" + h);
});

test("a kept game's number goes to the newest entry of that game without one, even when it came first", () => {
  const kept = (id, winner = 0, scores = [3, 1], nicks = ["alice", "bob"]) => ({ id, nicks, winner, scores });
  const record = new game.EndRecord();
  record.note(playing(0), -1, 0);
  record.note(decided(1, 0, "home"), -1, 1000);
  record.note(playing(1), -1, 1010);
  record.note(decided(2, 0, "home"), -1, 2000);  // the same nicknames, winner and scores again
  const cases = [
    // Not this page's game, or not a word the page can use: nothing taken.
    [kept(9, 1), false], [kept(9, 0, [1, 3]), false], [kept(9, 0, [3, 1], ["bob", "alice"]), false],
    [kept(9, -1), false], [{ ...kept(9), id: "9" }, false], [{ ...kept(9), id: 0 }, false],
    [{ ...kept(9), nicks: ["alice"] }, false], [null, false],
    // The newest entry first, then the one before it; a third finds none free.
    [kept(7), true], [kept(6), true], [kept(5), false],
  ];
  for (const [word, taken] of cases) assert.strictEqual(record.kept(word, 2100), taken, JSON.stringify(word));
  assert.deepStrictEqual(record.games.map(g => g.id), [7, 6]);
  // A number that came before the page saw its result: the entry takes it
  // when it comes within the wait, and not after.
  const early = new game.EndRecord(5, 5000, 10000);
  early.note(playing(0), -1, 0);
  assert.strictEqual(early.kept(kept(11, 1), 100), false, "no entry yet");
  assert.strictEqual(early.kept(kept(12, 0, [9, 9]), 100), false, "another game");
  early.note(decided(1, 1, "far"), -1, 150);
  assert.strictEqual(early.games[0].id, 11, "taken when its result came");
  early.kept(kept(13, 0), 1000);
  early.note(playing(1), -1, 1010);
  early.note(decided(2, 0, "time"), -1, 11000);
  assert.strictEqual(early.games[0].id, undefined, "dropped after the wait");
});

test("a kept game's number, said again with every status, counts once", () => {
  const word = { id: 4, nicks: ["alice", "bob"], winner: 0, scores: [3, 1] };
  const record = new game.EndRecord();
  record.note(playing(0), -1, 0);
  record.note(decided(1, 0, "home"), -1, 1000);
  assert.strictEqual(record.kept(word, 1100), true);
  // The same game again, and the status saying number 4 again.
  record.note(playing(1), -1, 1200);
  record.note(decided(2, 0, "home"), -1, 2000);
  assert.strictEqual(record.kept(word, 2100), false);
  record.note(playing(2), -1, 2200);
  record.note(decided(3, 0, "home"), -1, 3000);
  assert.deepStrictEqual(record.games.map(g => g.id), [undefined, undefined, 4]);
  assert.strictEqual(game.replayPath(42), "/games/42");
});
