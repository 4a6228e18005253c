// Runs the extension's background script (its path is the first argument) in Node with a stand-in for
// the browser: the windows it reads are the JSON on standard input, as `windows.getAll({populate: true})`
// gives them, and every message it sends to the host goes to standard output, one JSON text a line. The
// optional second argument is a JSON array of commands from the host, handed to the script after its
// first report; each tab it then sends elsewhere is written as {"updated": tab, "url": address}.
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
      for (const w of windows) for (const t of w.tabs) if (t.id === id) return { ...t, windowId: w.id };
      throw new Error("no such tab");
    },
    update: async (id, properties) => {
      process.stdout.write(JSON.stringify({ updated: id, url: properties.url }) + "\n");
      return {};
    },
  },
  alarms: { create() {}, ...events("onAlarm") },
};
// The pings are left out: the script's first report is all there is to see.
const context = vm.createContext({ chrome, TextEncoder, URL, setTimeout, clearTimeout, setInterval: () => 0 });
vm.runInContext(fs.readFileSync(process.argv[2], "utf8"), context, { filename: process.argv[2] });
const commands = process.argv[3] ? JSON.parse(process.argv[3]) : [];
setTimeout(() => commands.forEach((command) => onCommand && onCommand(command)), 0);
