// Runs the extension's background script (its path is the first argument) in Node with a stand-in for
// the browser: the windows it reads are the JSON on standard input, as `windows.getAll({populate: true})`
// gives them (a window's "type" is "normal" unless it says; only the types the script asks for are
// given, "normal" and "popup" when it asks for none), and every message it sends to the host goes to
// standard output, one JSON text a line. The optional second argument is a JSON array of commands from
// the host, handed to the script after its first report, one after the other; each tab it then sends
// elsewhere is written as {"updated": tab, "url": address}, and the tab then reads back that address (see
// tabs.update for the tabs that do not). The frame rules it sets are written as {"dynamicRules": rules}
// (a rule naming "refuse.test" is refused, as a browser refuses a rule it cannot take), and a tab it
// loads again as {"reloaded": tab}; a tab's frames are its "frames" ({frameId, url, errorOccurred}).
// Standard input may instead be {"windows": [...], "dynamicRules": [...]}: the browser then keeps those
// rules from an earlier run. A command {"type": "disconnect"} breaks the link, as a host that quits does;
// {"type": "navigationError", "tab", "url", "error", "made"} is the browser telling of a tab's failed load
// made at "made" (milliseconds after the start), as a busy browser tells of it late.
// Its session rules are written as {"sessionRules": rules} whenever they change. A tab with a
// "refused" address had its page refused: the browser says so once the script has started, before the
// first command, and the tab reads as its "url" (Firefox's "about:blank").
// With "firefox" as the third argument the browser is Firefox: its objects are `browser`, and a rule's
// domain that is an address spelt with a final dot is refused, as Firefox refuses it.
// Time is the stand-in's own: the script's clock (Date.now) and timers run on a virtual clock that starts at
// the input's "now" (milliseconds since 1970) and moves only from one timer to the next. A command comes at
// its "at" (milliseconds after the start), else 2 s after the one before; the run ends at the input's "until"
// (after the start), else 10 s after the last command. The lines the stand-in writes of its own carry "at",
// the moment they were written (after the start). With "host": false in the input there is no host: every
// link the script opens breaks at once, as a browser breaks it when the host cannot be started.
"use strict";
const fs = require("fs");
const vm = require("vm");

const input = JSON.parse(fs.readFileSync(0, "utf8"));
const windows = Array.isArray(input) ? input : input.windows;
let dynamicRules = Array.isArray(input) ? [] : input.dynamicRules || [];
const startedAt = (!Array.isArray(input) && input.now) || 1700000000000;
let now = startedAt;
const out = (line) => process.stdout.write(JSON.stringify({ ...line, at: now - startedAt }) + "\n");

// The virtual clock's timers.
const timers = new Map();
let timerSerial = 0;
const virtualSetTimeout = (f, ms) => {
  const id = ++timerSerial;
  timers.set(id, { due: now + Math.max(0, Number(ms) || 0), f });
  return id;
};
const virtualClearTimeout = (id) => timers.delete(id);
const settle = () => new Promise((resolve) => setImmediate(resolve));
// Runs every timer due by `until`, in their order, each once what the one before set going has settled.
async function runUntil(until) {
  for (;;) {
    await settle();
    await settle();
    let next = null;
    for (const [id, timer] of timers) if (timer.due <= until && (!next || timer.due < next[1].due)) next = [id, timer];
    if (!next) break;
    timers.delete(next[0]);
    now = Math.max(now, next[1].due);
    next[1].f();
  }
  now = Math.max(now, until);
}
const events = (...names) => Object.fromEntries(names.map((name) => [name, { addListener() {} }]));
const listeners = {};
const heard = (...names) =>
  Object.fromEntries(names.map((name) => [name, { addListener: (listener) => (listeners[name] = listeners[name] || []).push(listener) }]));
let sessionRules = [];
let onCommand = null;
let onDisconnect = null;
const port = {
  onMessage: { addListener: (listener) => (onCommand = listener) },
  onDisconnect: { addListener: (listener) => (onDisconnect = listener) },
  postMessage(message) {
    process.stdout.write(JSON.stringify(message) + "\n");
  },
};
const noHost = !Array.isArray(input) && input.host === false;
// A link to a host that cannot be started: it breaks as soon as it is made.
const brokenPort = () => {
  const broken = {
    onMessage: { addListener() {} },
    onDisconnect: { addListener: (listener) => virtualSetTimeout(listener, 0) },
    postMessage() {
      throw new Error("Attempting to use a disconnected port object");
    },
  };
  return broken;
};
const firefox = process.argv[4] === "firefox";
const chrome = {
  runtime: {
    connectNative: () => (noHost ? brokenPort() : port),
    ...events("onStartup", "onInstalled"),
    ...(firefox ? { getBrowserInfo: async () => ({ name: "Firefox" }) } : {}),
  },
  windows: {
    WINDOW_ID_NONE: -1,
    getAll: async (options) => {
      const types = (options && options.windowTypes) || ["normal", "popup"];
      return structuredClone(windows.filter((w) => types.includes(w.type || "normal")));
    },
    ...events("onFocusChanged", "onRemoved", "onCreated"),
  },
  declarativeNetRequest: {
    updateSessionRules: async ({ removeRuleIds = [], addRules = [] }) => {
      if (addRules.some((r) => r.condition.excludedTabIds && !r.condition.excludedTabIds.every(Number.isSafeInteger)))
        throw new Error("Invalid excludedTabIds");
      const before = JSON.stringify(sessionRules);
      sessionRules = sessionRules.filter((r) => !removeRuleIds.includes(r.id)).concat(addRules);
      if (JSON.stringify(sessionRules) !== before) out({ sessionRules });
    },
    getDynamicRules: async () => structuredClone(dynamicRules),
    updateDynamicRules: async ({ removeRuleIds = [], addRules = [] }) => {
      if (addRules.some((r) => r.condition.tabIds || r.condition.excludedTabIds))
        throw new Error("tabIds and excludedTabIds are only supported for session-scoped rules.");
      if (addRules.some((r) => (r.condition.requestDomains || []).includes("refuse.test")))
        throw new Error("Rule with id 1 does not have a valid requestDomains list.");
      const domains = addRules.flatMap((r) => (r.condition.requestDomains || []).concat(r.condition.excludedRequestDomains || []));
      const address = domains.find((d) => /^[\d.]+\.$/.test(d));
      if (firefox && address) throw new Error("Invalid domain " + address);
      dynamicRules = dynamicRules.filter((r) => !removeRuleIds.includes(r.id)).concat(addRules);
      out({ dynamicRules: addRules });
    },
  },
  webNavigation: {
    getAllFrames: async ({ tabId }) => {
      for (const w of windows) for (const t of w.tabs) if (t.id === tabId) return [{ frameId: 0, url: t.url, errorOccurred: false }, ...(t.frames || [])];
      return null;
    },
    ...heard("onCompleted", "onErrorOccurred", "onCommitted"),
  },
  tabs: {
    TAB_ID_NONE: -1,
    ...events("onCreated", "onRemoved", "onActivated", "onAttached", "onDetached", "onReplaced", "onUpdated"),
    query: async () => windows.flatMap((w) => w.tabs.map((t) => ({ id: t.id, url: t.url, title: t.title, windowId: w.id }))),
    reload: async (id) => {
      out({ reloaded: id });
    },
    get: async (id) => {
      for (const w of windows)
        for (const t of w.tabs) {
          if (t.id !== id) continue;
          if (t.nextUrl !== undefined && !(t.readsToGo-- > 0)) t.url = t.nextUrl;
          return { id: t.id, url: t.url, title: t.title, active: t.active, windowId: w.id };
        }
      throw new Error("no such tab");
    },
    // The tab takes the address, as a browser does, unless its title says otherwise: "refuses" throws,
    // "stays" takes the call and stays where it was (Chromium with an address it will not open), and
    // "slow" gets there after three more reads.
    update: async (id, properties) => {
      out({ updated: id, url: properties.url });
      for (const w of windows)
        for (const t of w.tabs) {
          if (t.id !== id) continue;
          if (t.title === "refuses") throw new Error("Tabs cannot be edited right now.");
          if (t.title === "stays") return { ...t, windowId: w.id };
          if (t.title === "slow") t.readsToGo = 3;
          t.nextUrl = properties.url;
        }
      return {};
    },
  },
  alarms: { create() {}, ...events("onAlarm") },
  // As browsers start an extension: kept out of private windows.
  extension: { isAllowedIncognitoAccess: async () => false },
};
// The pings are left out: the script's first report is all there is to see.
const context = vm.createContext({
  ...(firefox ? { browser: chrome } : { chrome }), TextEncoder, URL, setTimeout: virtualSetTimeout,
  clearTimeout: virtualClearTimeout, setInterval: () => 0, virtualNow: () => now,
});
vm.runInContext("Date.now = () => virtualNow();", context);
vm.runInContext(fs.readFileSync(process.argv[2], "utf8"), context, { filename: process.argv[2] });
const commands = process.argv[3] ? JSON.parse(process.argv[3]) : [];
// One at a time, each at its moment.
(async () => {
  await runUntil(startedAt + 20);
  for (const w of windows)
    for (const t of w.tabs)
      if (t.refused !== undefined)
        for (const listener of listeners.onErrorOccurred || []) listener({ tabId: t.id, frameId: 0, url: t.refused, error: "NS_ERROR_ABORT" });
  let at = 20;
  for (const command of commands) {
    at = Number.isFinite(command.at) ? command.at : at + 2000;
    await runUntil(startedAt + at);
    if (command.type === "disconnect") {
      if (onDisconnect) onDisconnect();
    } else if (command.type === "navigationError") {
      // The browser tells of a tab's failed load, made at `made` (ms from the start).
      for (const listener of listeners.onErrorOccurred || [])
        listener({ tabId: command.tab, frameId: 0, url: command.url, error: command.error, timeStamp: startedAt + command.made });
    } else if (onCommand) onCommand(command);
  }
  await runUntil(startedAt + (!Array.isArray(input) && Number.isFinite(input.until) ? input.until : at + 10000));
})();
