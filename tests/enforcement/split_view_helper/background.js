// A test's stand-in for the user's "Add tab to new split view": a tab that loads "/split?with=<address>"
// gets a new tab on that address beside it, the two are joined in a split view, and the first stays the
// active one.
"use strict";

// Per tab: its pane once made, and whether the two are joined.
const joins = new Map();

async function join(tab) {
  if (tab.status !== "complete") return;
  let address;
  try {
    const url = new URL(tab.url);
    if (url.pathname !== "/split") return;
    address = url.searchParams.get("with");
  } catch (e) {
    return;
  }
  if (!address) return;
  const state = joins.get(tab.id) || { pane: null, busy: false, done: false };
  if (state.busy || state.done) return;
  state.busy = true;
  joins.set(tab.id, state);
  try {
    if (state.pane === null) {
      const pane = await chrome.tabs.create({ windowId: tab.windowId, index: tab.index + 1, url: address, active: false });
      state.pane = pane.id;
    }
    await chrome.tabs.createSplit([tab.id, state.pane]);
    await chrome.tabs.update(tab.id, { active: true });
    state.done = true;
  } catch (e) {
    // A browser busy with its tab strip (a window still being made, a load under way) refuses edits for a
    // moment ("Tabs cannot be edited right now"): tried again shortly, with the pane already made.
    setTimeout(() => chrome.tabs.get(tab.id).then(join, () => {}), 500);
  } finally {
    state.busy = false;
  }
}

chrome.tabs.onUpdated.addListener((id, change, tab) => join(tab));
// Every tab looked at again each second too: a tab whose load ended while the worker was starting is never
// told of again.
const sweep = () => chrome.tabs.query({}).then((tabs) => tabs.forEach(join), () => {});
sweep();
setInterval(sweep, 1000);
