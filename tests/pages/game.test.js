// The watch and play pages' shared script, meta/pages/game.js, under Node:
// where each board cell is drawn, how a state message changes the picture,
// the clock's text and the result's wording.
"use strict";
const test = require("node:test");
const assert = require("node:assert");
const path = require("node:path");
const game = require(path.join(__dirname, "../../meta/pages/game.js"));

const { ROWS, COLUMNS, CELL } = game;

test("every cell has a rectangle of its own inside the canvas, in both orientations", () => {
  for (const flipped of [false, true]) {
    const seen = new Set();
    for (let row = 0; row < ROWS; ++row) {
      for (let column = 0; column < COLUMNS; ++column) {
        const [x, y, w, h] = game.cellRect(column, row, flipped);
        assert.deepStrictEqual([w, h], [CELL, CELL]);
        assert.ok(x >= 0 && x + w <= 280 && y >= 0 && y + h <= 560, `cell ${column},${row} inside 280x560`);
        assert.strictEqual(x % CELL + y % CELL, 0);
        seen.add(x + "," + y);
      }
    }
    assert.strictEqual(seen.size, ROWS * COLUMNS, "no two cells share a rectangle");
  }
});

test("player 0's end is at the top, and at the bottom when flipped", () => {
  const rows = [[0, false, 0], [27, false, 27 * CELL], [0, true, 27 * CELL], [27, true, 0], [4, true, 23 * CELL]];
  for (const [row, flipped, y] of rows) assert.strictEqual(game.cellRect(0, row, flipped)[1], y, `row ${row} flipped ${flipped}`);
  for (let row = 0; row < ROWS; ++row) assert.strictEqual(game.screenRow(game.screenRow(row, true), true), row);
});

test("the dashed lines lie between the home rows and the rows a piece must reach", () => {
  // Row 4 for player 0's pieces (home rows 0-3), row 24 for player 1's (home rows 24-27).
  for (const flipped of [false, true]) {
    const edge = (a, b) => {
      const ya = game.cellRect(0, a, flipped)[1], yb = game.cellRect(0, b, flipped)[1];
      return Math.max(ya, yb);  // the edge the two neighbouring rows share
    };
    assert.strictEqual(game.lineY(4, flipped), edge(3, 4) + 0.5, `row 4, flipped ${flipped}`);
    assert.strictEqual(game.lineY(24, flipped), edge(23, 24) + 0.5, `row 24, flipped ${flipped}`);
  }
  assert.deepStrictEqual(game.GOAL_ROWS, [4, 24]);
  assert.deepStrictEqual(game.HOME_ROWS, [0, 1, 2, 3, 24, 25, 26, 27]);
});

test("a full message replaces the picture, changes replace only their sections", () => {
  const picture = { seq: 0 };
  game.mergeMessage(picture, { seq: 5, full: true, board: "0012", chat: ["hi"], players: [{ nick: "a" }] });
  assert.deepStrictEqual(picture, { seq: 5, full: true, board: "0012", chat: ["hi"], players: [{ nick: "a" }] });
  game.mergeMessage(picture, { seq: 6, full: false, board: "0102" });
  assert.deepStrictEqual(picture, { seq: 6, full: false, board: "0102", chat: ["hi"], players: [{ nick: "a" }] });
  // A later full picture leaves nothing of the earlier one behind.
  game.mergeMessage(picture, { seq: 9, full: true, board: "0000" });
  assert.deepStrictEqual(picture, { seq: 9, full: true, board: "0000" });
});

test("the clock runs by itself only while a game is played", () => {
  const playing = { winner: null, presence: "playing" };
  const cases = [
    [{}, 0, "--:--"],
    [{ clock: { known: false, left: 6000, step: 1 } }, 0, "--:--"],
    [{ clock: { known: true, left: 6000, step: 1 }, game: playing }, 0, "1:00"],
    [{ clock: { known: true, left: 6000, step: 1 }, game: playing }, 1000, "0:59"],
    [{ clock: { known: true, left: 6000, step: 4 }, game: playing }, 1000, "0:56"],
    // A part of a second shows as the whole second.
    [{ clock: { known: true, left: 101, step: 1 }, game: playing }, 0, "0:02"],
    [{ clock: { known: true, left: 65 * 100, step: 1 }, game: playing }, 0, "1:05"],
    [{ clock: { known: true, left: 100, step: 1 }, game: playing }, 60000, "0:00"],
    [{ clock: { known: true, left: 6000, step: 1 }, game: { winner: 1, presence: "playing" } }, 1000, "1:00"],
    [{ clock: { known: true, left: 6000, step: 1 }, game: { winner: null, presence: "alone" } }, 1000, "1:00"],
  ];
  for (const [picture, elapsed, text] of cases) assert.strictEqual(game.clockText(picture, elapsed), text, JSON.stringify(picture));
});

test("the result says who won and how", () => {
  const players = [{ nick: "alice", score: 3 }, { nick: "bob", score: 1 }];
  const cases = [
    [{ players }, ""],
    [{ players, game: { winner: null } }, ""],
    [{ players, game: { winner: 0, reason: "home" } }, "alice won: a cell settled in bob's home rows."],
    [{ players, game: { winner: 1, reason: "far" } }, "bob won: a piece of bob reached alice's end."],
    [{ players, game: { winner: 0, reason: "time" } }, "alice won: time is up, 3 : 1."],
    [{ players, game: { winner: 1 } }, "bob won."],
    [{ players: [{ nick: "" , score: 0 }, { score: 0 }], game: { winner: 1, reason: "home" } },
     "player 1 won: a cell settled in player 0's home rows."],
  ];
  for (const [picture, text] of cases) assert.strictEqual(game.resultText(picture), text, JSON.stringify(picture));
});

test("a player's facts", () => {
  assert.strictEqual(game.factsText(null), "");
  assert.strictEqual(game.factsText({ score: 3, lines: 2, ping: 12, canShoot: true }),
                     "score 3, lines 2 · ping 12 ms · may shoot");
  assert.strictEqual(game.factsText({ score: 0, lines: 0, ping: 9999, canShoot: false, wantsNewGame: true }),
                     "score 0, lines 0 · ping -- · reloading · wants a new game");
});

test("the server's address from the page's path", () => {
  assert.strictEqual(game.whereOf("/watch/203.0.113.5:8550"), "203.0.113.5:8550");
  assert.strictEqual(game.whereOf("/play/127.0.0.1:1"), "127.0.0.1:1");
  assert.strictEqual(game.whereOf("/watch/127.0.0.1%3A9"), "127.0.0.1:9");
});

// The server relays chat byte for byte, and nicknames come from whichever
// server is watched: a control byte in them reads as an escape, the same
// "\x1b" the terminal tools show, instead of hiding what is around it.
test("control bytes in others' chat and nicknames read as escapes", () => {
  const cases = [
    ["<bob> \x1b[2J\x1b[Hgone", "<bob> \\x1b[2J\\x1b[Hgone"],
    ["(eve) a\x00b\x01c\x1fd\x7fe", "(eve) a\\x00b\\x01c\\x1fd\\x7fe"],
    ["tab\there\r\nnext\bx", "tab\\x09here\\x0d\\x0anext\\x08x"],
    ["caf\u00e9 \u2603 \u00a0 \u0080", "caf\u00e9 \u2603 \u00a0 \u0080"],  // from 0x80 on: as sent
    ["a \\x1b already", "a \\x1b already"],  // a backslash stays as it is
    ["", ""],
  ];
  for (const [sent, shown] of cases) {
    const players = [{ nick: sent || "x", score: 0 }, { nick: "bob", score: 0 }];
    assert.strictEqual(game.nickOf({ players }, 0), sent ? shown : "x", JSON.stringify(sent));
    assert.ok(game.resultText({ players, game: { winner: 1, reason: "home" } })
                  .endsWith("in " + (sent ? shown : "x") + "'s home rows."));
    assert.deepStrictEqual(game.chatTexts({ chat: [sent, "gg"] }), [shown, "gg"], JSON.stringify(sent));
  }
  assert.deepStrictEqual(game.chatTexts({}), []);
});
