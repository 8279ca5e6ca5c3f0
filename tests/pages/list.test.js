// The list page's script, meta/pages/list.js, under Node: the status line it
// writes for each list. The rows themselves are the metaserver's.
"use strict";
const test = require("node:test");
const assert = require("node:assert");
const path = require("node:path");
const list = require(path.join(__dirname, "../../meta/pages/list.js"));

test("the status line says when the list was made, as the rows write times", () => {
  assert.strictEqual(list.updatedText("2026-12-16T17:05:00Z"), "Live: updated 2026-12-16 17:05:00 UTC.");
  // Anything else is shown as it came.
  assert.strictEqual(list.updatedText("later"), "Live: updated later.");
  assert.strictEqual(list.PAUSED_TEXT, "Live updates paused; reconnecting.");
});
