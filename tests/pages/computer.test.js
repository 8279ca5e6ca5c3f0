// The play page's computer choice, meta/pages/computer.js, under Node: what
// the box shows for each state the metaserver sends.
"use strict";
const test = require("node:test");
const assert = require("node:assert");
const path = require("node:path");
const computer = require(path.join(__dirname, "../../meta/pages/computer.js"));

test("each state of the computer shows its own line, and the levels only when offered", () => {
  const cases = [
    [undefined, null],
    [{ state: "" }, null],
    [{ state: "offered", level: 0, text: "" }, { levels: true, away: false, count: "" }],
    [{ state: "countdown", level: 2, seconds: 3, text: "The computer plays in 3" },
     { levels: false, away: true, count: "3", line: "The computer plays in 3" }],
    [{ state: "seated", level: 4, text: "" }, { levels: false, away: true, line: "You play the computer (level 4)" }],
    [{ state: "refused", level: 1, text: "This site: no" }, { levels: false, away: false, line: "This site: no" }],
    [{ state: "gone", level: 1, text: "The computer left: its player left" },
     { levels: false, away: false, line: "The computer left: its player left" }],
  ];
  for (const [status, expected] of cases) {
    const view = computer.computerView(status);
    if (expected === null) {
      assert.strictEqual(view, null, JSON.stringify(status));
      continue;
    }
    for (const key of Object.keys(expected)) assert.strictEqual(view[key], expected[key], JSON.stringify(status) + " " + key);
  }
});

test("the offer keeps what the last bot's going said", () => {
  assert.strictEqual(computer.computerView({ state: "offered", text: "The computer left: x" }).text, "The computer left: x");
});

test("levels run from the beginner's to the strongest", () => {
  assert.deepStrictEqual(computer.LEVELS, [1, 2, 3, 4, 5]);
  assert.strictEqual(computer.levelName(1), "1 (beginner)");
  assert.strictEqual(computer.levelName(5), "5 (strongest)");
});

test("after the site came back, the computer is asked for again at the level the player was playing", () => {
  // [remembered level, computer status] -> [level asked for again, level remembered after]
  const cases = [
    [3, { state: "offered" }, 3, 3],
    [0, { state: "offered" }, 0, 0],
    [3, { state: "seated", level: 3 }, 0, 3],
    [0, { state: "countdown", level: 2, seconds: 3 }, 0, 2],
    [2, { state: "gone", level: 2, text: "The computer left: its player sent nothing for 2 minutes" }, 0, 0],
    [4, { state: "refused", level: 4, text: "This site: no" }, 0, 0],
    [4, undefined, 0, 4],
    [9, { state: "offered" }, 0, 9],
  ];
  for (const [remembered, status, again, after] of cases) {
    assert.strictEqual(computer.levelToAskAgain(remembered, status), again, JSON.stringify([remembered, status]));
    assert.strictEqual(computer.levelToRemember(remembered, status), after, JSON.stringify([remembered, status]));
  }
});
