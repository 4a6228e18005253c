// Morvane's link to this browser. It tells the Morvane application which sites are open (every window
// with its tabs, the front window first) whenever that changes, and loads Morvane's block page (or the
// creator gate's wall, served beside it) in a tab when the application asks, saying whether it got there.
// It keeps the sites the application names out of the frames of other pages, and out of pages the
// browser loads outside its tabs, with the browser's own network rules. It talks only to the application
// on this computer, through the native-messaging host the application installed; it never loads any other
// address.
"use strict";

const api = globalThis.browser ?? globalThis.chrome;
const HOST = "com.morvane.browser_host";
// The host refuses a message over 1 MiB of UTF-8. A list that would come near it loses titles first, then
// the tabs not shown, then the windows behind, from the back, until it fits.
const SOFT_LIMIT = 900 * 1024;
// In UTF-8 bytes, as the host counts them; it would cut anything longer.
const MAX_URL = 8192;
const MAX_TITLE = 512;
const utf8 = new TextEncoder();
const PING_EVERY = 1000;
const RECONNECT_AFTER = 1000;
const REPORT_DELAY = 30;

let port = null;
let reconnectTimer = null;
let reportTimer = null;
// Window ids, the one focused last first.
let focusOrder = [];

function connect() {
  if (port) return;
  try {
    port = api.runtime.connectNative(HOST);
  } catch (e) {
    port = null;
    reconnectLater();
    return;
  }
  port.onMessage.addListener(onCommand);
  port.onDisconnect.addListener(() => {
    port = null;
    leaveTabsToTheApplication(false);
    // A link that reached the application broke: it may be gone. (A host that cannot be started goes at
    // once, again and again: the wait for a word goes on meanwhile.)
    if (reached) awaitTheApplication();
    reconnectLater();
  });
  // The rules stay as they were until the application gives the ones in force now (none, maybe), or, while
  // it cannot be reached, until what holds meanwhile is known (below, "While the application is away").
  report();
}

function reconnectLater() {
  if (reconnectTimer !== null) return;
  reconnectTimer = setTimeout(() => {
    reconnectTimer = null;
    connect();
  }, RECONNECT_AFTER);
}

function send(message) {
  if (!port) return;
  try {
    port.postMessage(message);
  } catch (e) {
    port = null;
    reconnectLater();
  }
}

// `text` cut to at most `limit` bytes of UTF-8, on a character boundary.
function cut(text, limit) {
  if (typeof text !== "string") return "";
  if (text.length * 3 <= limit) return text;
  const { read } = utf8.encodeInto(text, new Uint8Array(limit));
  return text.slice(0, read);
}

// The bytes `value` takes on the wire: its JSON in UTF-8. Chromium writes "<" and the line and paragraph
// separators as six-byte escapes (\u003C), so they are counted at that length.
function weight(value) {
  const json = JSON.stringify(value);
  const escaped = json.match(/[<\u2028\u2029]/g);
  return utf8.encode(json).length + (escaped ? escaped.length * 5 : 0);
}

// The tab list as it fits under SOFT_LIMIT. Each cut lowers the running size by at least what it saves on
// the wire, so the size stays an upper bound of the message's.
function fitted(windows) {
  const message = { type: "tabs", windows };
  let size = weight(message);
  const tabsFromTheBack = windows.flatMap((w) => w.tabs).reverse();
  for (const tab of tabsFromTheBack) {
    if (size <= SOFT_LIMIT) return message;
    size -= weight(tab.title) - weight("");
    tab.title = "";
  }
  const dropped = new Set();
  for (const tab of tabsFromTheBack) {
    if (size <= SOFT_LIMIT) break;
    if (tab.active) continue;
    size -= weight(tab);
    dropped.add(tab);
  }
  for (const w of windows) w.tabs = w.tabs.filter((t) => !dropped.has(t));
  while (size > SOFT_LIMIT && windows.length > 1) size -= weight(windows.pop());
  return message;
}

function ordered(windows) {
  const rank = (w) => {
    if (w.focused) return -1;
    const at = focusOrder.indexOf(w.id);
    return at < 0 ? focusOrder.length : at;
  };
  return windows.slice().sort((a, b) => rank(a) - rank(b));
}

// Whether the browser lets this extension into private windows: the application cannot read those
// windows otherwise, and says so. Switching it in the browser restarts the extension.
async function privateAllowed() {
  try {
    const allowed = await api.extension.isAllowedIncognitoAccess();
    return typeof allowed === "boolean" ? allowed : undefined;
  } catch (e) {
    return undefined;
  }
}

// Every window of the browser's own: the application compares their number with the windows the window
// manager lists, where a developer-tools window stands beside the others, and an app window (a page
// opened as an app) shows its site like any tab.
const WINDOW_TYPES = ["normal", "popup", "app", "devtools"];

async function allWindows(populate = true) {
  try {
    return await api.windows.getAll({ populate, windowTypes: WINDOW_TYPES });
  } catch (e) {
    return await api.windows.getAll({ populate });
  }
}

// `answers`: the serial of the application's request for a list this report answers, if any.
async function report(answers) {
  if (!port) return;
  let windows;
  try {
    windows = await allWindows();
  } catch (e) {
    return;
  }
  const allowed = await privateAllowed();
  boundsSeen = boundsOf(windows);
  const list = ordered(windows).map((w) => ({
    id: w.id,
    focused: !!w.focused,
    minimized: w.state === "minimized",
    ...placeOf(w),
    tabs: (w.tabs || [])
      .filter((t) => Number.isSafeInteger(t.id) && t.id >= 0)
      .map((t) => ({
        id: t.id, url: cut(addressOf(t), MAX_URL), title: cut(t.title, MAX_TITLE), active: !!t.active, ...splitOf(t),
      })),
  }));
  const message = fitted(list);
  if (allowed !== undefined) message.privateAllowed = allowed;
  if (Number.isSafeInteger(answers) && answers > 0) message.serial = answers;
  send(message);
}

// The split view a tab is a pane of, where the browser shows several tabs of a window side by side: the
// window shows every pane of its active tab's split view.
function splitOf(t) {
  return Number.isSafeInteger(t.splitViewId) && t.splitViewId >= 0 ? { split: t.splitViewId } : {};
}

// Where a window is on the screen, as the browser gives it: the application pairs each window with the
// one the window server shows, so that a tab is judged in the window it is in.
function placeOf(w) {
  const place = {};
  for (const key of ["left", "top", "width", "height"]) if (Number.isSafeInteger(w[key])) place[key] = w[key];
  return place;
}

// The places and states of every window at the last report. Firefox tells of no window moved or resized,
// so they are looked at every second, and a change is reported.
let boundsSeen = "";

function boundsOf(windows) {
  return windows.map((w) => [w.id, w.state, w.left, w.top, w.width, w.height].join(" ")).join(",");
}

async function reportMoves() {
  if (!port) return;
  let windows;
  try {
    windows = await allWindows(false);
  } catch (e) {
    return;
  }
  if (boundsOf(windows) !== boundsSeen) reportSoon();
}

function reportSoon() {
  if (reportTimer !== null) return;
  reportTimer = setTimeout(() => {
    reportTimer = null;
    report();
  }, REPORT_DELAY);
}

function isBlockPage(address) {
  if (typeof address !== "string" || !address.startsWith("http://127.0.0.1:")) return false;
  try {
    const url = new URL(address);
    return url.protocol === "http:" && url.hostname === "127.0.0.1" && url.port !== "";
  } catch (e) {
    return false;
  }
}

// After a tab was sent elsewhere, its address is read back this often, this many times: the browser may
// take the call and leave the tab where it was (Chromium does so with an address it will not open). A
// loaded browser can take seconds to commit even its own page, so the reading goes on for 9 s, just short
// of the 10 s the application waits for the word.
const CONFIRM_EVERY = 100;
const CONFIRM_TRIES = 90;

function sameAddress(a, b) {
  try {
    return new URL(a).href === new URL(b).href;
  } catch (e) {
    return a === b;
  }
}

function hostOf(address) {
  try {
    return new URL(address).host || address;
  } catch (e) {
    return String(address);
  }
}

function reasonOf(error) {
  return cut(String((error && error.message) || error || ""), 300);
}

// Sends the tab to the address, and says whether it got there: "shown" once the tab reads back that
// address (or closed meanwhile, leaving nothing to send away), "failed" with the reason otherwise.
async function show(command) {
  if (!Number.isSafeInteger(command.tab) || !Number.isSafeInteger(command.window)) return;
  if (!isBlockPage(command.url)) return;
  const shown = () => send({ type: "shown", tab: command.tab });
  const failed = (reason) => send({ type: "failed", tab: command.tab, reason });
  let tab;
  try {
    tab = await api.tabs.get(command.tab);
  } catch (e) {
    return shown();
  }
  if (tab.windowId !== command.window) return failed("it moved to another window");
  try {
    await api.tabs.update(command.tab, { url: command.url });
  } catch (e) {
    return failed(reasonOf(e));
  }
  for (let attempt = 0; ; attempt++) {
    try {
      tab = await api.tabs.get(command.tab);
    } catch (e) {
      return shown();
    }
    if (sameAddress(tab.url, command.url)) return shown();
    if (attempt + 1 >= CONFIRM_TRIES) break;
    await new Promise((resolve) => setTimeout(resolve, CONFIRM_EVERY));
  }
  failed("it stayed on " + hostOf(tab.url));
}

// --- Frames ---
// A page may show another site inside a frame of its own, where no tab's address tells of it. The
// application names the sites every rule in force sends a tab away from ("blocked", each with its
// subdomains) and, under a lane, the only sites allowed ("allowed"); the browser's network rules then
// refuse them in every sub-frame, which shows the browser's own empty or error page there. A page shows
// another one in an <iframe> or <frame> (a "sub_frame" request) and in an <object> or <embed> (an "object"
// request in both browser families): both are refused alike. A frame already showing such a site when the
// rules change is loaded again, under the new rules. A page the browser loads outside any tab (Firefox's
// chatbot in its sidebar, a preview, a panel) is in no tab the application reads: the same sites are
// refused as whole pages too.
// The rules are the browser's dynamic ones, which it keeps with the extension across its restarts and
// applies from its start: a browser started again while a rule holds (its sidebar restored on a blocked
// site, its tabs restored) refuses the sites before the extension has reached the application, which then
// gives the rules in force now, and they replace the kept ones. A dynamic rule cannot tell tabs apart, so
// the whole-page rule refuses pages in tabs too; while the link holds and the application has given its
// rules, a rule of the session lets pages in tabs through, and the application sends a tab on such a site
// to its block page, which says why. The browsers forget that rule when they quit, and it goes when the
// link breaks: until the application is reached again, the kept rules refuse the sites in tabs as well.
// While the application is away (it quit, was killed or crashed, or is gone), only what it said holds so
// long is kept: below.
const EMBEDDED = ["sub_frame", "object"];
const FRAME_RULE_BLOCKED = 1;
const FRAME_RULE_ALLOWED_ONLY = 2;
const PAGE_RULE_BLOCKED = 3;
const PAGE_RULE_ALLOWED_ONLY = 4;
const RULE_IDS = [FRAME_RULE_BLOCKED, FRAME_RULE_ALLOWED_ONLY, PAGE_RULE_BLOCKED, PAGE_RULE_ALLOWED_ONLY];
const PAGES = { resourceTypes: ["main_frame"] };
// A session rule, above the others: pages in tabs, left to the application.
const TAB_PAGES_RULE = 5;
const TAB_PAGES = {
  id: TAB_PAGES_RULE, priority: 2, action: { type: "allow" },
  condition: { resourceTypes: ["main_frame"], excludedTabIds: [api.tabs.TAB_ID_NONE] },
};
// The application's own pages and this computer are never a frame's problem.
const ALWAYS_ALLOWED = ["127.0.0.1", "localhost"];
// A tab reloaded for a frame is not reloaded again for this long: a site the rules cannot stop must not
// keep the page loading for ever.
const RELOAD_SPACING = 10000;
const DOMAIN = /^[a-z0-9_-]+(\.[a-z0-9_-]+)*$/;

// --- While the application is away ---
// The application gives its rules in groups, each saying how long its sites stay out while the application
// is away: after a Quit (a promise that refuses Quit names them) and after a kill or a crash (the application
// takes them up again when it starts), each a moment in milliseconds since 1970, 0 for not at all, NO_END
// for no end of its own. Each group is kept as rules of its own, beside a rule that names nothing and says
// how long the group holds, so that the browser keeps the two together (ids GROUP_RULES + GROUP_SPAN × n, and
// the four rules above each at its offset). Rules an older application gave tell nothing: they keep the ids
// 1 to 4 and hold until the application is reached, as that application meant.
// When the link breaks, or the browser starts, and the application does not answer: the host, when there is
// one, says what the application's record holds while it is away ("away"); the extension then keeps what its
// rules and the record both name, each to the earlier of their ends (the record never widens them). Without
// a word from a host within AWAY_WAIT (no host at all, an older one), or when the host has no record it can
// read, it keeps what its own rules say survives a Quit, to the end the application gave. Every other site is
// let in (a tab refused meanwhile is loaded again), and each group goes at its end. Once the application
// answers, its rules are the ones in force again.
const NO_END = 8640000000000000;
const GROUP_RULES = 100;
const GROUP_SPAN = 10;
const KEEP_FILTER = /^\|morvane-keep:(\d{1,16}):(\d{1,16})\|$/;
const AWAY_WAIT = 5000;
// setTimeout's longest delay; a group's end further away is looked at again then.
const LONGEST_WAIT = 2147483647;

let frameParts = null;  // the parts of a set still arriving
let frameSet = [];      // the rules in force, as sets: [{blocked: Set, allowed: Set or null}]
let earlierSets = [];   // the ones in force before, the latest first (a few)
let writtenAt = 0;      // when the rules in force were put in force
// How each browser says that it refused a page by an extension's rules (Firefox by the number of
// NS_ERROR_ABORT).
const REFUSAL = /ERR_BLOCKED_BY_CLIENT|\b2147500036\b/;
let frameSetGiven = false;  // the application gave a set in this run
let framesApplied = Promise.resolve();
let given = [];         // the groups the application gave last (or the browser kept from its last run)
let written = [];       // the groups in force
let reached = false;    // the application answered on this link
let awayMeasure = null; // while it is away: {record: groups} or {record: null} (no record: the rules' own word)
let awayParts = null;   // the parts of a host's "away" still arriving
let awayTimer = null;
let endTimer = null;
let startTabsFound = false;
const reloadedAt = new Map();
// The address of each tab whose page the rules refused, while it shows nothing else: Firefox leaves such a
// tab on an empty page it reads as "about:blank", so the tab is reported on the address it was refused.
// A page refused before this script ran (a tab Firefox restores at its start) was told of by no event:
// Firefox leaves its address, without "http://", as the tab's title.
const refusedTabs = new Map();

function addressOf(tab) {
  const refused = refusedTabs.get(tab.id);
  return refused !== undefined && (!tab.url || tab.url === "about:blank") ? refused : tab.url;
}

// Lets pages in tabs through the rules, or stops doing so, in the order the rules were given.
function leaveTabsToTheApplication(leave) {
  framesApplied = framesApplied.then(() => leaveTabs(leave));
}

let tabsLeft = false;  // whether pages in tabs are let through now
let tabsLeftAt = 0;    // since when

async function leaveTabs(leave) {
  try {
    await api.declarativeNetRequest.updateSessionRules({ removeRuleIds: [TAB_PAGES_RULE], addRules: leave ? [TAB_PAGES] : [] });
    if (leave && !tabsLeft) tabsLeftAt = Date.now();
    tabsLeft = leave;
  } catch (e) {
    if (!leave) tabsLeft = false;
  }
}

function domains(list) {
  return Array.isArray(list) ? list.filter((d) => typeof d === "string" && d.length <= 253 && DOMAIN.test(d)) : [];
}

function moment(value, otherwise) {
  return Number.isSafeInteger(value) && value >= 0 ? Math.min(value, NO_END) : otherwise;
}

// A group as the application or the host gives it, in parts; `marked` is false for an older application's.
function groupOf(command) {
  const marked = command.afterQuit !== undefined || command.afterKill !== undefined;
  const quit = marked ? moment(command.afterQuit, 0) : NO_END;
  return { marked, quit, kill: marked ? Math.max(quit, moment(command.afterKill, 0)) : NO_END, blocked: [], allowed: null };
}

function addPart(groups, command) {
  const key = Number.isSafeInteger(command.group) ? command.group : "unmarked";
  if (!groups.has(key)) groups.set(key, groupOf(command));
  const group = groups.get(key);
  for (const d of domains(command.blocked)) group.blocked.push(d);
  if (Array.isArray(command.allowed)) group.allowed = (group.allowed || []).concat(domains(command.allowed));
}

function complete(groups) {
  return [...groups.values()].filter((g) => g.blocked.length || g.allowed);
}

// The rules kept from the last run, read back from the browser: what the frames are judged by until the
// application gives new ones. Rules an earlier version set for the session alone are taken away.
function restoreFrames() {
  framesApplied = framesApplied.then(async () => {
    try {
      await api.declarativeNetRequest.updateSessionRules({ removeRuleIds: RULE_IDS.concat(TAB_PAGES_RULE) });
    } catch (e) {}
    let rules = [];
    try {
      rules = await api.declarativeNetRequest.getDynamicRules();
    } catch (e) {
      return;
    }
    if (!Array.isArray(rules) || frameParts !== null || frameSetGiven) return;
    written = given = keptGroups(rules);
    frameSet = setsOf(written);
    try {
      for (const tab of await api.tabs.query({})) await clearFrames(tab.id);
    } catch (e) {}
  });
}

function keptGroups(rules) {
  const undotted = (list) => domains((list || []).map((d) => (typeof d === "string" ? d.replace(/\.$/, "") : d)));
  const groups = new Map();
  for (const rule of rules) {
    if (!rule || !Number.isSafeInteger(rule.id)) continue;
    const condition = rule.condition || {};
    const legacy = RULE_IDS.includes(rule.id);
    if (!legacy && rule.id < GROUP_RULES) continue;
    const key = legacy ? "unmarked" : Math.floor((rule.id - GROUP_RULES) / GROUP_SPAN);
    const kind = legacy ? rule.id : (rule.id - GROUP_RULES) % GROUP_SPAN;
    if (!groups.has(key)) groups.set(key, { marked: !legacy, quit: NO_END, kill: NO_END, blocked: [], allowed: null });
    const group = groups.get(key);
    const keep = kind === 0 && KEEP_FILTER.exec(condition.urlFilter || "");
    if (keep) {
      group.quit = moment(Number(keep[1]), 0);
      group.kill = Math.max(group.quit, moment(Number(keep[2]), 0));
    }
    if (kind === FRAME_RULE_BLOCKED) group.blocked = [...new Set(undotted(condition.requestDomains))];
    if (kind === FRAME_RULE_ALLOWED_ONLY)
      group.allowed = [...new Set(undotted(condition.excludedRequestDomains))].filter((d) => !ALWAYS_ALLOWED.includes(d));
  }
  return complete(groups);
}

function onFrames(command) {
  if (!Number.isSafeInteger(command.serial)) return;
  if (!frameParts || frameParts.serial !== command.serial) frameParts = { serial: command.serial, groups: new Map() };
  addPart(frameParts.groups, command);
  if (command.more === true) return;
  const set = { serial: frameParts.serial, groups: complete(frameParts.groups) };
  frameParts = null;
  framesApplied = framesApplied.then(() => applyFrames(set));
}

// Firefox matches a rule's domains only against hosts written without the final dot a host may carry
// ("gated.test."): there the dotted spelling is listed beside each name. Chromium matches both from one.
// An address ("127.0.0.1", "[::1]") has no dotted spelling, and Firefox refuses the whole rule for one.
const DOTTED_APART = typeof globalThis.browser !== "undefined" && typeof globalThis.browser.runtime.getBrowserInfo === "function";
const IP_ADDRESS = /^(\d+\.){3}\d+$|^\[|:/;
function bothSpellings(list) {
  return DOTTED_APART ? list.concat(list.filter((d) => !IP_ADDRESS.test(d)).map((d) => d + ".")) : list;
}

function setsOf(groups) {
  return groups.map((g) => ({ blocked: new Set(g.blocked), allowed: g.allowed ? new Set(g.allowed.concat(ALWAYS_ALLOWED)) : null }));
}

// Puts the groups in force as the browser's rules, in place of every rule it kept; the browser's reason when
// it refused them (they are not in force then), else "".
async function writeRules(groups) {
  const addRules = [];
  groups.forEach((g, n) => {
    const base = g.marked ? GROUP_RULES + GROUP_SPAN * n : 0;
    const block = (id, condition) => addRules.push({ id: base + id, priority: 1, action: { type: "block" }, condition });
    if (g.marked)
      addRules.push({ id: base, priority: 1, action: { type: "allow" },
                      condition: { urlFilter: "|morvane-keep:" + g.quit + ":" + g.kill + "|", resourceTypes: ["main_frame"] } });
    if (g.blocked.length) {
      const requestDomains = bothSpellings(g.blocked);
      block(FRAME_RULE_BLOCKED, { resourceTypes: EMBEDDED, requestDomains });
      block(PAGE_RULE_BLOCKED, { ...PAGES, requestDomains });
    }
    if (g.allowed) {
      const excludedRequestDomains = bothSpellings(g.allowed.concat(ALWAYS_ALLOWED));
      block(FRAME_RULE_ALLOWED_ONLY, { resourceTypes: EMBEDDED, excludedRequestDomains });
      block(PAGE_RULE_ALLOWED_ONLY, { ...PAGES, excludedRequestDomains });
    }
  });
  let removeRuleIds = RULE_IDS;
  try {
    removeRuleIds = (await api.declarativeNetRequest.getDynamicRules()).map((r) => r.id);
  } catch (e) {}
  try {
    await api.declarativeNetRequest.updateDynamicRules({ removeRuleIds, addRules });
  } catch (e) {
    return reasonOf(e) || "the browser refused the rules";
  }
  written = groups;
  writtenAt = Date.now();
  earlierSets = [frameSet, ...earlierSets].slice(0, 4);
  frameSet = setsOf(groups);
  return "";
}

async function applyFrames(set) {
  if (!startTabsFound) await findTabsRefusedAtStart();
  frameSetGiven = true;
  if (port) await leaveTabs(true);
  const reason = await writeRules(set.groups);
  send({ type: "frames", serial: set.serial, reason });
  if (reason) return;
  given = set.groups;
  await tabsUnderNewRules();
}

async function tabsUnderNewRules() {
  await openRefusedTabs();
  try {
    for (const tab of await api.tabs.query({})) await clearFrames(tab.id);
  } catch (e) {}
}

// The application answered on this link: its rules are the ones in force, as it gives them.
function applicationReached() {
  if (reached) return;
  reached = true;
  awayMeasure = null;
  awayParts = null;
  clearTimeout(awayTimer);
  clearTimeout(endTimer);
  awayTimer = endTimer = null;
}

// The link broke, or the browser started: unless the application answers first, the host's word, or after
// AWAY_WAIT none, says what is kept meanwhile.
function awaitTheApplication() {
  reached = false;
  awayMeasure = null;
  awayParts = null;
  clearTimeout(awayTimer);
  awayTimer = setTimeout(() => {
    awayTimer = null;
    if (!reached && !awayMeasure) judgeAway({ record: null });
  }, AWAY_WAIT);
}

function onAway(command) {
  if (reached) return;
  if (command.record === false) return judgeAway({ record: null });
  if (!awayParts) awayParts = new Map();
  addPart(awayParts, command);
  if (command.more === true) return;
  const record = complete(awayParts).filter((g) => g.marked);
  awayParts = null;
  judgeAway({ record });
}

function judgeAway(measure) {
  awayMeasure = measure;
  clearTimeout(awayTimer);
  awayTimer = null;
  applyAway();
}

// What is kept while the application is away, at `now`.
function keptAway(now) {
  const kept = awayMeasure.record ? narrowed(given, awayMeasure.record)
                                  : given.filter((g) => g.quit > now).map((g) => ({ ...g, kill: g.quit }));
  return regrouped(kept.filter((g) => g.kill > now));
}

function applyAway() {
  framesApplied = framesApplied.then(async () => {
    if (reached || !awayMeasure) return;
    const now = Date.now();
    const kept = keptAway(now);
    if (JSON.stringify(kept) !== JSON.stringify(written)) {
      if (!startTabsFound) await findTabsRefusedAtStart();
      if (!(await writeRules(kept))) await tabsUnderNewRules();
    }
    // Each group goes at its end.
    clearTimeout(endTimer);
    endTimer = null;
    const next = Math.min(...written.map((g) => g.kill).filter((end) => end > now && end < NO_END));
    if (Number.isFinite(next)) endTimer = setTimeout(() => applyAway(), Math.min(next - now, LONGEST_WAIT));
  });
}

// Whether a group keeps `domain` out, with every subdomain of it.
function refuses(group, domain) {
  if (within(domain, group.blocked)) return true;
  if (!group.allowed) return false;
  if (within(domain, group.allowed)) return false;
  for (const a of group.allowed) if (a.endsWith("." + domain)) return false;
  return true;
}

// What two sets of groups both keep out, each part to the earlier of its two ends: a site either names that
// the other keeps out too, and a lane that lets in what either lane lets in.
function narrowed(mine, theirs) {
  const asSets = (g) => ({ ...g, blocked: new Set(g.blocked), allowed: g.allowed ? new Set(g.allowed.concat(ALWAYS_ALLOWED)) : null });
  const a = mine.map(asSets), b = theirs.map(asSets);
  const out = [];
  for (const x of a)
    for (const y of b) {
      const blocked = new Set();
      for (const d of x.blocked) if (refuses(y, d)) blocked.add(d);
      for (const d of y.blocked) if (refuses(x, d)) blocked.add(d);
      const allowed = x.allowed && y.allowed
        ? [...new Set([...x.allowed, ...y.allowed])].filter((d) => !ALWAYS_ALLOWED.includes(d)) : null;
      if (blocked.size || allowed)
        out.push({ marked: true, quit: Math.min(x.quit, y.quit), kill: Math.min(x.kill, y.kill), blocked: [...blocked], allowed });
    }
  return out;
}

// Groups that hold alike joined, in a fixed order: what they keep out, not how it came, decides the rules.
function regrouped(groups) {
  const byEnds = new Map();
  const lanes = [];
  for (const g of groups) {
    if (g.allowed) {
      lanes.push({ ...g, blocked: [...new Set(g.blocked)].sort(), allowed: [...new Set(g.allowed)].sort() });
      continue;
    }
    const key = g.marked + " " + g.quit + " " + g.kill;
    if (!byEnds.has(key)) byEnds.set(key, { ...g, blocked: new Set() });
    for (const d of g.blocked) byEnds.get(key).blocked.add(d);
  }
  const joined = [...byEnds.values()].map((g) => ({ ...g, blocked: [...g.blocked].sort() }));
  const order = (x, y) => x.quit - y.quit || x.kill - y.kill;
  return joined.sort(order).concat(lanes.sort(order));
}

const TITLE_ADDRESS = /^([a-z0-9_-]+(\.[a-z0-9_-]+)*\.?)(:\d+)?(\/\S*)?$/i;

// Tabs refused before this script could hear of it (Chromium tells nothing of a page refused before its
// background worker runs): their pages failed on a site the kept rules refuse.
async function findTabsRefusedAtStart() {
  startTabsFound = true;
  let tabs = [];
  try {
    tabs = await api.tabs.query({});
  } catch (e) {}
  for (const tab of tabs) {
    if (refusedTabs.has(tab.id)) continue;
    if (tab.url === "about:blank" && typeof tab.title === "string") {
      const named = TITLE_ADDRESS.exec(tab.title);
      if (named && keptOut(named[1].toLowerCase().replace(/\.$/, ""))) refusedTabs.set(tab.id, "http://" + tab.title);
      continue;
    }
    if (!api.webNavigation || !keptOut(frameHost(tab.url))) continue;
    try {
      const frames = await api.webNavigation.getAllFrames({ tabId: tab.id });
      const top = Array.isArray(frames) && frames.find((f) => f.frameId === 0);
      if (top && top.errorOccurred && top.url === tab.url) refusedTabs.set(tab.id, tab.url);
    } catch (e) {}
  }
}

// A tab refused before the application was reached: one on a site the rules now let in is loaded again,
// the others are reported on their address, for the application to send them to the block page.
async function openRefusedTabs() {
  if (!refusedTabs.size) return;
  for (const [tabId, address] of [...refusedTabs]) {
    if (keptOut(frameHost(address))) continue;
    refusedTabs.delete(tabId);
    try {
      await api.tabs.update(tabId, { url: address });
    } catch (e) {}
  }
  reportSoon();
}

function frameHost(address) {
  try {
    const url = new URL(address);
    if (url.protocol !== "http:" && url.protocol !== "https:") return null;
    return url.hostname.replace(/^\.+|\.+$/g, "");
  } catch (e) {
    return null;
  }
}

function within(host, set) {
  for (let h = host; h; h = h.includes(".") ? h.slice(h.indexOf(".") + 1) : "") if (set.has(h)) return true;
  return false;
}

function keptOutBy(set, host) {
  return !!host && set.some((g) => within(host, g.blocked) || (g.allowed !== null && !within(host, g.allowed)));
}

function keptOut(host) {
  return keptOutBy(frameSet, host);
}

// Loads the tab again when one of its sub-frames shows a site the rules keep out; a tab whose own address
// is such a site goes to the block page instead, and is left to that.
async function clearFrames(tabId) {
  if (!api.webNavigation || !frameSet.length) return;
  let frames;
  try {
    frames = await api.webNavigation.getAllFrames({ tabId });
  } catch (e) {
    return;
  }
  if (!Array.isArray(frames)) return;
  const top = frames.find((f) => f.frameId === 0);
  if (top && keptOut(frameHost(top.url))) return;
  if (!frames.some((f) => f.frameId !== 0 && !f.errorOccurred && keptOut(frameHost(f.url)))) return;
  const now = Date.now();
  if (now - (reloadedAt.get(tabId) || 0) < RELOAD_SPACING) return;
  reloadedAt.set(tabId, now);
  try {
    await api.tabs.reload(tabId);
  } catch (e) {}
}

function onCommand(command) {
  if (!command || typeof command !== "object") return;
  // "away" is the host's own word; everything else comes from the application.
  if (command.type === "away") return onAway(command);
  applicationReached();
  if (command.type === "list") report(command.serial);
  else if (command.type === "show") show(command);
  else if (command.type === "frames") onFrames(command);
  // "pong" needs nothing more: its arrival keeps this background page awake.
}

// A page restored from the browser's cache, or loaded while the rules changed, brings its frames back
// without asking the network: they are looked at once it has loaded.
if (api.webNavigation) {
  api.webNavigation.onCompleted.addListener((details) => {
    if (details.frameId === 0) clearFrames(details.tabId);
  });
  // A tab's page that failed on a site the rules refused in tabs then is remembered by its address until
  // the tab shows another page. It is told of once the rules kept from the last run are read back, and may
  // be told of only after the rules that refused it gave way to others (or, in Chromium, the browser may go
  // on refusing by them for a moment after it took the new ones): a page that failed before they did, or that
  // the browser says it refused, is judged by those too, and loaded again at once where the rules now let its
  // site in. Any other failure since (a load cut short) is judged by the rules now alone.
  api.webNavigation.onErrorOccurred.addListener((details) => {
    if (details.frameId !== 0 || !Number.isSafeInteger(details.tabId) || details.tabId < 0) return;
    // Once pages in tabs are let through the rules refuse none; a busy browser may tell of a refusal made
    // before that only afterwards, and may even time it afterwards (the rules are applied to loads under way
    // a moment late). A failure since is no refusal by the rules, unless the browser says it is one.
    if (tabsLeft && !(details.timeStamp < tabsLeftAt) && !REFUSAL.test(String(details.error))) return;
    if (typeof details.url !== "string") return;
    framesApplied = framesApplied.then(async () => {
      const host = frameHost(details.url);
      const earlier = !(details.timeStamp >= writtenAt) || REFUSAL.test(String(details.error));
      if (!keptOut(host) && !(earlier && earlierSets.some((set) => keptOutBy(set, host)))) return;
      refusedTabs.set(details.tabId, details.url);
      reportSoon();
      await openRefusedTabs();
    });
  });
  api.webNavigation.onCommitted.addListener((details) => {
    if (details.frameId === 0) refusedTabs.delete(details.tabId);
  });
}
api.tabs.onRemoved.addListener((id) => {
  reloadedAt.delete(id);
  refusedTabs.delete(id);
});

api.windows.onFocusChanged.addListener((id) => {
  if (id !== api.windows.WINDOW_ID_NONE) focusOrder = [id, ...focusOrder.filter((w) => w !== id)];
  reportSoon();
});
api.windows.onRemoved.addListener((id) => {
  focusOrder = focusOrder.filter((w) => w !== id);
  reportSoon();
});
api.windows.onCreated.addListener(reportSoon);
api.tabs.onCreated.addListener(reportSoon);
api.tabs.onRemoved.addListener(reportSoon);
api.tabs.onActivated.addListener(reportSoon);
api.tabs.onAttached.addListener(reportSoon);
api.tabs.onDetached.addListener(reportSoon);
api.tabs.onReplaced.addListener(reportSoon);
api.tabs.onUpdated.addListener((id, change) => {
  if (change.url !== undefined || change.title !== undefined || change.status !== undefined ||
      change.splitViewId !== undefined)
    reportSoon();
});

// The ping tells the application that this browser can be read; a browser that stops pinging is no
// longer trusted to be. A background page that was put to sleep comes back with the alarm.
setInterval(() => {
  send({ type: "ping" });
  reportMoves();
}, PING_EVERY);
if (api.windows.onBoundsChanged) api.windows.onBoundsChanged.addListener(reportSoon);
api.alarms.create("morvane-link", { periodInMinutes: 0.5 });
api.alarms.onAlarm.addListener(() => {
  connect();
  // A group's end passed while this background page slept.
  if (awayMeasure) applyAway();
});
api.runtime.onStartup.addListener(connect);
api.runtime.onInstalled.addListener(connect);
restoreFrames();
awaitTheApplication();
connect();
