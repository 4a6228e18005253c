// A test's stand-in for the user's "Add tab to new split view": a tab that loads "/split?with=<address>"
// gets a new tab on that address beside it, the two are joined in a split view, and the first stays the
// active one. A tab that loaded before this script started is joined as soon as it starts.
"use strict";

const joined = new Set();

async function join(tab) {
  if (tab.status !== "complete" || joined.has(tab.id)) return;
  let address;
  try {
    const url = new URL(tab.url);
    if (url.pathname !== "/split") return;
    address = url.searchParams.get("with");
  } catch (e) {
    return;
  }
  if (!address) return;
  joined.add(tab.id);
  const pane = await chrome.tabs.create({ windowId: tab.windowId, index: tab.index + 1, url: address, active: false });
  await chrome.tabs.createSplit([tab.id, pane.id]);
  await chrome.tabs.update(tab.id, { active: true });
}

chrome.tabs.onUpdated.addListener((id, change, tab) => join(tab));
chrome.tabs.query({}).then((tabs) => tabs.forEach(join));
