// Runs the extension's background script (its path is the first argument) in Node with a stand-in for
// the browser: the windows it reads are the JSON on standard input, as `windows.getAll({populate: true})`
// gives them, and every message it sends to the host goes to standard output, one JSON text a line. The
// optional second argument is a JSON array of commands from the host, handed to the script after its
// first report; each tab it then sends elsewhere is written as {"updated": tab, "url": address}, and the
// tab then reads back that address (see tabs.update for the tabs that do not).
"use strict";
const fs = require("fs");
const vm = require("vm");

const windows = JSON.parse(fs.readFileSync(0, "utf8"));
const events = (...names) => Object.fromEntries(names.map((name) => [name, { addListener() {} }]));
let onCommand = null;
const port = {
  onMessage: { addListener: (listener) => (onCommand = listener) },
  ...events("onDisconnect"),
  postMessage(message) {
    process.stdout.write(JSON.stringify(message) + "\n");
  },
};
const chrome = {
  runtime: { connectNative: () => port, ...events("onStartup", "onInstalled") },
  windows: {
    WINDOW_ID_NONE: -1,
    getAll: async () => structuredClone(windows),
    ...events("onFocusChanged", "onRemoved", "onCreated"),
  },
  tabs: {
    ...events("onCreated", "onRemoved", "onActivated", "onAttached", "onDetached", "onReplaced", "onUpdated"),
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
      process.stdout.write(JSON.stringify({ updated: id, url: properties.url }) + "\n");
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
// The pings are left out: the script's first report is all there is to see. Its timers fire at once, so
// that reading a tab back forty times takes no time.
const context = vm.createContext({ chrome, TextEncoder, URL, setTimeout: (f) => setTimeout(f, 0), clearTimeout, setInterval: () => 0 });
vm.runInContext(fs.readFileSync(process.argv[2], "utf8"), context, { filename: process.argv[2] });
const commands = process.argv[3] ? JSON.parse(process.argv[3]) : [];
setTimeout(() => commands.forEach((command) => onCommand && onCommand(command)), 0);
