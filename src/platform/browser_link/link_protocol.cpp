/*
 * Turns the messages between the browser extension and the application into length-prefixed JSON
 * and back, and finds the files both sides share. Incoming bytes pass through FrameReader::feed,
 * which cuts out whole payloads; parseExtensionMessage or parseAppCommand then checks each payload
 * field by field, and encode and frame write the result out again, so only the fields known here
 * travel on. A parser gives either a complete message or nothing, with the first reason it met in
 * `why`. The second half writes and reads the line-based record of the rules that hold while the
 * application is away, then works out where that record and the socket lie. The same domain check
 * serves the commands and the record, so a domain that one refuses the other refuses too.
 */
#include "platform/browser_link/link_protocol.h"
#include "platform/json_depth.h"

#include <nlohmann/json.hpp>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace morvane::browser_link {

using Json = nlohmann::json;

// --- Framing ---

std::string frame(std::string_view payload) {
    // The length goes out in the machine's own byte order, as native messaging expects and as
    // feed() reads it back. It counts the payload alone: a payload of 5 bytes makes a frame of 9.
    auto length = static_cast<std::uint32_t>(payload.size());
    std::string out(sizeof length, '\0');
    std::memcpy(out.data(), &length, sizeof length);
    out.append(payload);
    return out;
}

// Takes bytes in whatever pieces they arrive and appends each payload that is now whole to `out`,
// which it does not clear. Once a length is over the limit there is no telling where the next
// frame starts, so the reader stays broken and each later call returns false. Payloads completed
// earlier in the failing call are still in `out`.
bool FrameReader::feed(std::string_view bytes, std::vector<std::string>& out) {
    if (broken_) return false;
    buffer_.append(bytes);
    std::size_t at = 0;
    while (buffer_.size() - at >= sizeof(std::uint32_t)) {
        std::uint32_t length = 0;
        std::memcpy(&length, buffer_.data() + at, sizeof length);
        // Checked before the payload is waited for, so that an oversized length is refused from
        // its four bytes and the buffer never grows to hold it. A length equal to the limit
        // passes.
        if (length > limit_) {
            broken_ = true;
            buffer_.clear();
            return false;
        }
        // The loop's condition guarantees four bytes after `at`, so the subtraction cannot wrap.
        // With 12 bytes buffered and a first length of 5, one payload comes out and `at` becomes
        // 9; the 3 bytes left are too few for a length and wait for the next call.
        if (buffer_.size() - at - sizeof length < length) break;
        out.emplace_back(buffer_, at + sizeof length, length);
        at += sizeof length + length;
    }
    buffer_.erase(0, at);
    return true;
}

namespace {

// The nesting is measured on the raw text, before the parser builds anything from it. The parse is
// told not to throw, so bad JSON shows up as a discarded value.
std::optional<Json> parseObject(std::string_view text, std::string* why) {
    if (!jsonNestingWithin(text)) {
        if (why) *why = "nested too deeply";
        return std::nullopt;
    }
    Json j = Json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) {
        if (why) *why = "not JSON";
        return std::nullopt;
    }
    if (!j.is_object()) {
        if (why) *why = "not an object";
        return std::nullopt;
    }
    return j;
}

// Writes compact JSON on one line. The replace handler puts a substitute character where a string
// is not valid UTF-8; the library's default would throw there.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Text as it may travel on: control characters taken out (they would break the line format the tab
// reader answers in, and no address or title needs them), cut to `limit` bytes on a character boundary.
std::string cleanText(const std::string& text, std::size_t limit) {
    std::string out;
    out.reserve(std::min(text.size(), limit));
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) continue;
        out += c;
    }
    if (out.size() > limit) {
        // Byte `cut` is the first one to go. While it is a UTF-8 continuation byte the cut would
        // split a character, so it moves back to that character's lead byte. With a limit of 4 and
        // three ASCII letters followed by a two-byte character, `cut` goes from 4 to 3 and the
        // whole last character is dropped.
        std::size_t cut = limit;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    return out;
}

bool fail(std::string* why, const char* reason) {
    if (why) *why = reason;
    return false;
}

// Accepts whole numbers from 0 to maximumIdentifier and leaves `out` alone otherwise. An absent
// key is a failure here, so callers with an optional identifier look for the key first. A number
// written as 1.0 is a float to the parser and is refused.
bool readIdentifier(const Json& object, const char* key, std::int64_t& out) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return false;
    // The parser keeps non-negative numbers as unsigned. They are compared as such before the
    // cast, since one above the signed range could otherwise turn negative.
    if (it->is_number_unsigned()) {
        auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(maximumIdentifier)) return false;
        out = static_cast<std::int64_t>(v);
        return true;
    }
    auto v = it->get<std::int64_t>();
    if (v < 0 || v > maximumIdentifier) return false;
    out = v;
    return true;
}

bool readBool(const Json& object, const char* key, bool& out) {
    auto it = object.find(key);
    if (it == object.end()) return true;  // absent: false
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
}

// Absent and null both leave `out` as it was, while any other value that is not a string fails.
// Text over the limit is shortened and does not refuse the message.
bool readText(const Json& object, const char* key, std::size_t limit, std::string& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;  // absent: empty
    if (!it->is_string()) return false;
    out = cleanText(it->get_ref<const std::string&>(), limit);
    return true;
}

// A window's place: four whole numbers within reach of any screen, or none when the browser gave not
// all of them.
bool readBounds(const Json& object, std::optional<WindowBounds>& out) {
    const char* keys[] = {"left", "top", "width", "height"};
    std::int64_t values[4] = {};
    std::size_t given = 0;
    // A value that is missing or null is passed over, but one that is given must be a whole number
    // within maximumCoordinate either way, or the whole message is refused.
    for (std::size_t i = 0; i < 4; ++i) {
        auto it = object.find(keys[i]);
        if (it == object.end() || it->is_null()) continue;
        if (!it->is_number_integer()) return false;
        if (it->is_number_unsigned() ? it->get<std::uint64_t>() > std::uint64_t(maximumCoordinate)
                                     : it->get<std::int64_t>() < -maximumCoordinate ||
                                           it->get<std::int64_t>() > maximumCoordinate)
            return false;
        values[i] = it->get<std::int64_t>();
        ++given;
    }
    // Left and top may be negative, as on a screen to the left of the main one. A negative width
    // or height, or fewer than four values, only leaves the window without a place: left -8, top
    // 0, width 800, height 600 is kept, while the same with width -1 gives no bounds and still
    // returns true.
    if (given == 4 && values[2] >= 0 && values[3] >= 0) out = WindowBounds{values[0], values[1], values[2], values[3]};
    return true;
}

// Stops at the first fault and may leave `windows` partly filled, so the caller has to throw its
// message away on false, as parseExtensionMessage does.
bool readWindows(const Json& list, std::vector<WindowInfo>& windows, std::string* why) {
    if (!list.is_array()) return fail(why, "windows is not a list");
    if (list.size() > maximumWindows) return fail(why, "too many windows");
    std::size_t tabCount = 0;
    for (const Json& w : list) {
        if (!w.is_object()) return fail(why, "a window is not an object");
        WindowInfo window;
        if (!readIdentifier(w, "id", window.id)) return fail(why, "a window id is not a valid number");
        if (!readBool(w, "focused", window.focused) || !readBool(w, "minimized", window.minimized))
            return fail(why, "a window flag is not a boolean");
        if (!readBounds(w, window.bounds)) return fail(why, "a window's place is not whole numbers");
        auto tabs = w.find("tabs");
        if (tabs == w.end() || !tabs->is_array()) return fail(why, "a window has no list of tabs");
        // The limit is on the tabs of all windows together, and is tested before this window's
        // tabs are read.
        tabCount += tabs->size();
        if (tabCount > maximumTabs) return fail(why, "too many tabs");
        for (const Json& t : *tabs) {
            if (!t.is_object()) return fail(why, "a tab is not an object");
            TabInfo tab;
            if (!readIdentifier(t, "id", tab.id)) return fail(why, "a tab id is not a valid number");
            if (!readText(t, "url", maximumAddress, tab.url) || !readText(t, "title", maximumTitle, tab.title))
                return fail(why, "a tab's address or title is not text");
            if (!readBool(t, "active", tab.active)) return fail(why, "a tab flag is not a boolean");
            // Absent or null means that the tab is in no split view. Any other value must be a
            // valid identifier.
            if (auto split = t.find("split"); split != t.end() && !split->is_null()) {
                std::int64_t id = 0;
                if (!readIdentifier(t, "split", id)) return fail(why, "a tab's split view is not a valid number");
                tab.split = id;
            }
            window.tabs.push_back(std::move(tab));
        }
        windows.push_back(std::move(window));
    }
    return true;
}

std::optional<std::string> typeOf(const Json& j, std::string* why) {
    auto type = j.find("type");
    if (type == j.end() || !type->is_string()) {
        if (why) *why = "no type";
        return std::nullopt;
    }
    return type->get<std::string>();
}

}  // namespace

// Keys that are not looked up here are ignored, and since the host relays the message by encoding
// it anew, they go no further.
std::optional<ExtensionMessage> parseExtensionMessage(std::string_view json, std::string* why) {
    auto j = parseObject(json, why);
    if (!j) return std::nullopt;
    auto type = typeOf(*j, why);
    if (!type) return std::nullopt;
    ExtensionMessage m;
    if (*type == "ping") {
        m.kind = ExtensionMessage::Kind::ping;
    } else if (*type == "tabs") {
        m.kind = ExtensionMessage::Kind::tabs;
        auto windows = j->find("windows");
        if (windows == j->end()) {
            if (why) *why = "no windows";
            return std::nullopt;
        }
        if (!readWindows(*windows, m.windows, why)) return std::nullopt;
        // Left empty when the extension does not say, which encode keeps apart from an explicit
        // false.
        if (auto allowed = j->find("privateAllowed"); allowed != j->end()) {
            if (!allowed->is_boolean()) {
                if (why) *why = "privateAllowed is not a boolean";
                return std::nullopt;
            }
            m.privateAllowed = allowed->get<bool>();
        }
        // Optional for a list of tabs, unlike in a "frames" message, where the serial must be
        // there.
        if (j->contains("serial") && !readIdentifier(*j, "serial", m.serial)) {
            if (why) *why = "a serial is not a valid number";
            return std::nullopt;
        }
    } else if (*type == "frames") {
        m.kind = ExtensionMessage::Kind::frames;
        if (!readIdentifier(*j, "serial", m.serial) || !readText(*j, "reason", maximumReason, m.reason)) {
            if (why) *why = "not a serial and a reason";
            return std::nullopt;
        }
    } else if (*type == "shown" || *type == "failed") {
        m.kind = *type == "shown" ? ExtensionMessage::Kind::shown : ExtensionMessage::Kind::failed;
        if (!readIdentifier(*j, "tab", m.tab)) {
            if (why) *why = "a tab id is not a valid number";
            return std::nullopt;
        }
        if (m.kind == ExtensionMessage::Kind::failed && !readText(*j, "reason", maximumReason, m.reason)) {
            if (why) *why = "a reason is not text";
            return std::nullopt;
        }
    } else {
        if (why) *why = "unknown type";
        return std::nullopt;
    }
    return m;
}

// The inverse of parseExtensionMessage: what it writes for a parsed message parses again to the
// same values. Optional fields are left out when empty, and a serial of 0 counts as none.
std::string encode(const ExtensionMessage& m) {
    Json j = Json::object();
    switch (m.kind) {
    case ExtensionMessage::Kind::ping: j["type"] = "ping"; break;
    case ExtensionMessage::Kind::shown:
        j["type"] = "shown";
        j["tab"] = m.tab;
        break;
    case ExtensionMessage::Kind::failed:
        j["type"] = "failed";
        j["tab"] = m.tab;
        j["reason"] = m.reason;
        break;
    case ExtensionMessage::Kind::frames:
        j["type"] = "frames";
        j["serial"] = m.serial;
        j["reason"] = m.reason;
        break;
    case ExtensionMessage::Kind::tabs: {
        j["type"] = "tabs";
        Json windows = Json::array();
        for (auto& w : m.windows) {
            Json tabs = Json::array();
            for (auto& t : w.tabs) {
                Json tab{{"id", t.id}, {"url", t.url}, {"title", t.title}, {"active", t.active}};
                if (t.split) tab["split"] = *t.split;
                tabs.push_back(std::move(tab));
            }
            Json window{{"id", w.id}, {"focused", w.focused}, {"minimized", w.minimized}};
            if (w.bounds) {
                window["left"] = w.bounds->left;
                window["top"] = w.bounds->top;
                window["width"] = w.bounds->width;
                window["height"] = w.bounds->height;
            }
            window["tabs"] = std::move(tabs);
            windows.push_back(std::move(window));
        }
        j["windows"] = std::move(windows);
        if (m.privateAllowed) j["privateAllowed"] = *m.privateAllowed;
        if (m.serial > 0) j["serial"] = m.serial;
        break;
    }
    }
    return dump(j);
}

// Decides whether the browser may be sent to this address by a "show" command: plain HTTP on the
// loopback address, an explicit port and a path.
bool isBlockPageAddress(std::string_view url) {
    constexpr std::string_view prefix = "http://127.0.0.1:";
    if (!url.starts_with(prefix) || url.size() > maximumAddress) return false;
    std::size_t at = prefix.size(), digits = 0;
    while (at < url.size() && url[at] >= '0' && url[at] <= '9') ++at, ++digits;
    // The prefix is 17 characters long, so for port 8080 `at` ends at 21 with 4 digits counted.
    // The slash must come right there; without that test something like "80@host/" could follow
    // the prefix and name another host.
    if (digits == 0 || digits > 5 || at >= url.size() || url[at] != '/') return false;
    for (char c : url) {
        auto b = static_cast<unsigned char>(c);
        // An address as the application writes it: printable ASCII, no white space, nothing that could end it.
        if (b <= 0x20 || b >= 0x7F || c == '"' || c == '\\' || c == '<' || c == '>') return false;
    }
    return true;
}

// Both ends of the link depend on this check: the host runs each command from the socket through
// it and drops those it refuses, with `why` in its log.
std::optional<AppCommand> parseAppCommand(std::string_view json, std::string* why) {
    auto j = parseObject(json, why);
    if (!j) return std::nullopt;
    auto type = typeOf(*j, why);
    if (!type) return std::nullopt;
    AppCommand c;
    if (*type == "list") {
        c.kind = AppCommand::list;
        if (j->contains("serial") && !readIdentifier(*j, "serial", c.serial)) {
            if (why) *why = "a serial is not a valid number";
            return std::nullopt;
        }
    } else if (*type == "pong") {
        c.kind = AppCommand::pong;
    } else if (*type == "show") {
        c.kind = AppCommand::show;
        auto url = j->find("url");
        // The order matters: `url` is compared with the end before it is read, and its type is
        // tested before its text is taken.
        if (!readIdentifier(*j, "window", c.window) || !readIdentifier(*j, "tab", c.tab) || url == j->end() ||
            !url->is_string() || !isBlockPageAddress(url->get_ref<const std::string&>())) {
            if (why) *why = "not a tab and a block-page address";
            return std::nullopt;
        }
        c.url = url->get<std::string>();
    } else if (*type == "frames" || *type == "away") {
        c.kind = *type == "frames" ? AppCommand::frames : AppCommand::away;
        if (c.kind == AppCommand::away && j->contains("record")) {
            // A record the host could not read: nothing else comes with it.
            auto record = j->find("record");
            // Only false has a meaning, and the size of 2 counts "type" and "record" themselves.
            // This matches the fixed text encode writes for recordUnread.
            if (!record->is_boolean() || record->get<bool>() || j->size() != 2) {
                if (why) *why = "not a record that could not be read";
                return std::nullopt;
            }
            c.recordUnread = true;
            return c;
        }
        // The key must be there, though its list may be empty. One bad domain refuses the whole
        // command, so that a rule list is never applied in part.
        auto list = [&](const char* key, std::vector<std::string>& out) {
            auto it = j->find(key);
            if (it == j->end() || !it->is_array() || it->size() > maximumFrameDomains) return false;
            out.reserve(it->size());
            for (const Json& d : *it) {
                if (!d.is_string() || !isFrameRuleDomain(d.get_ref<const std::string&>())) return false;
                out.push_back(d.get<std::string>());
            }
            return true;
        };
        // A moment while the application is away: absent (an older application's rules), or 0 ... noEnd.
        auto moment = [&](const char* key, std::optional<std::int64_t>& out) {
            auto it = j->find(key);
            if (it == j->end()) return true;
            std::int64_t v = 0;
            if (!readIdentifier(*j, key, v) || v > noEnd) return false;
            out = v;
            return true;
        };
        // A "frames" command needs a serial, an "away" part has none. `blocked` is required in
        // both, even when only allowed domains are sent.
        bool ok = (c.kind == AppCommand::away || readIdentifier(*j, "serial", c.serial)) && list("blocked", c.blocked) &&
                  readBool(*j, "more", c.more) && moment("afterQuit", c.afterQuit) && moment("afterKill", c.afterKill);
        if (ok && j->contains("group")) {
            std::int64_t group = 0;
            ok = readIdentifier(*j, "group", group);
            c.group = group;
        }
        // An empty list is not the same as no list: `allowed` is set before its domains are read,
        // so a lane that allows nothing survives parsing and encoding.
        if (ok && j->contains("allowed")) {
            c.allowed.emplace();
            ok = list("allowed", *c.allowed);
        }
        if (!ok) {
            if (why) *why = "not a serial and lists of domains";
            return std::nullopt;
        }
    } else {
        if (why) *why = "unknown type";
        return std::nullopt;
    }
    return c;
}

// Lower-case letters, digits, hyphens and underscores in labels parted by single dots, at most 253
// bytes. As neither a space nor a line break can pass, a domain also fits on one line of the away
// record.
bool isFrameRuleDomain(std::string_view domain) {
    if (domain.empty() || domain.size() > 253) return false;
    bool labelStart = true;
    for (char c : domain) {
        if (c == '.') {
            if (labelStart) return false;  // an empty label
            labelStart = true;
            continue;
        }
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
        labelStart = false;
    }
    // Still at a label's start means that the text ended in a dot. "a.b" passes; ".a" and "a..b"
    // fail inside the loop, and "a." fails here.
    return !labelStart;
}

// Writes what parseAppCommand accepts. It does not check the values, so the address and the
// domains must already satisfy isBlockPageAddress and isFrameRuleDomain or the other side drops
// the command.
std::string encode(const AppCommand& c) {
    switch (c.kind) {
    case AppCommand::list: return c.serial > 0 ? dump(Json{{"type", "list"}, {"serial", c.serial}}) : R"({"type":"list"})";
    case AppCommand::pong: return R"({"type":"pong"})";
    case AppCommand::show: return dump(Json{{"type", "show"}, {"window", c.window}, {"tab", c.tab}, {"url", c.url}});
    case AppCommand::frames:
    case AppCommand::away: {
        if (c.kind == AppCommand::away && c.recordUnread) return R"({"record":false,"type":"away"})";
        Json j{{"type", c.kind == AppCommand::frames ? "frames" : "away"}, {"blocked", c.blocked}, {"more", c.more}};
        if (c.kind == AppCommand::frames) j["serial"] = c.serial;
        if (c.allowed) j["allowed"] = *c.allowed;
        if (c.group) j["group"] = *c.group;
        if (c.afterQuit) j["afterQuit"] = *c.afterQuit;
        if (c.afterKill) j["afterKill"] = *c.afterKill;
        return dump(j);
    }
    }
    return {};
}

// --- The record of what holds while the application is away ---

namespace {

// Writer and reader share this line, and a record whose first line differs in any way is refused
// whole.
constexpr std::string_view kRecordHeader = "morvane-browser-rules-away 1";

// Digits only, with no sign or space. The cap of 16 digits keeps the running value below 10^16,
// far inside 64 bits, so it cannot overflow before it is compared with noEnd.
bool readMoment(std::string_view text, std::int64_t& out) {
    if (text.empty() || text.size() > 16) return false;
    std::int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > noEnd) return false;
    out = v;
    return true;
}

}  // namespace

// A group that ends at 0 after a quit and 60 after a kill, with a lane allowing a.com and with
// b.com blocked, becomes the lines "group 0 60", "lane", "allowed a.com" and "blocked b.com". The
// lane line is written even when nothing is allowed. Moments outside 0 to noEnd, or a domain
// isFrameRuleDomain refuses, would make the whole record unreadable.
std::string awayRecordText(const std::vector<AwayGroup>& groups) {
    std::string out(kRecordHeader);
    out += '\n';
    for (auto& g : groups) {
        out += "group " + std::to_string(g.afterQuit) + " " + std::to_string(g.afterKill) + "\n";
        if (g.allowed) {
            out += "lane\n";
            for (auto& d : *g.allowed) out += "allowed " + d + "\n";
        }
        for (auto& d : g.blocked) out += "blocked " + d + "\n";
    }
    return out;
}

// Calls the reader's functions as it goes, so those for earlier lines have already run when a
// later line turns out bad. A caller that must act on all or nothing reads twice, first without
// functions, as tellAway does.
bool readAwayRecord(std::string_view text, const AwayRecordReader& reader) {
    auto nextLine = [&text] {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        return line;
    };
    if (text.empty() || nextLine() != kRecordHeader) return false;
    bool inGroup = false, inLane = false, passedOver = false;
    while (!text.empty()) {
        std::string_view l = nextLine();
        if (l.starts_with("group ")) {
            auto rest = l.substr(6);
            // Splits at the first space only. In "group 5 6 7" the second part is "6 7", which
            // readMoment refuses because of its space.
            auto space = rest.find(' ');
            std::int64_t afterQuit = 0, afterKill = 0;
            if (space == std::string_view::npos || !readMoment(rest.substr(0, space), afterQuit) ||
                !readMoment(rest.substr(space + 1), afterKill))
                return false;
            inGroup = true;
            inLane = false;
            // After a quit, only the quit moment counts, so it stands in for the kill moment too:
            // "group 30 60" is reported as 30 and 30, and "group 0 60" is passed over. The lines
            // of a group passed over are still checked, so a record is valid or not regardless of
            // this setting.
            if (reader.afterQuit) afterKill = afterQuit;
            passedOver = reader.afterQuit && afterQuit == 0;
            if (reader.group && !passedOver) reader.group(afterQuit, afterKill);
        } else if (l == "lane") {
            // A lane belongs to the group above it, and a group has at most one.
            if (!inGroup || inLane) return false;
            inLane = true;
            if (reader.lane && !passedOver) reader.lane();
        } else if (l.starts_with("allowed ") || l.starts_with("blocked ")) {
            const bool allowed = l[0] == 'a';
            auto domain = l.substr(8);
            // Both prefixes are 8 characters long, which is why one substr serves them. An allowed
            // domain needs the lane line before it; a blocked one needs only a group.
            if (!inGroup || (allowed && !inLane) || !isFrameRuleDomain(domain)) return false;
            if (reader.domain && !passedOver) reader.domain(std::string(domain), allowed);
        } else {
            return false;
        }
    }
    return true;
}

// Only an absolute override counts; an unset, empty or relative one falls back to the real home.
std::filesystem::path awayRecordPathFor(const char* morvaneHome, const std::filesystem::path& realHome) {
    if (morvaneHome && morvaneHome[0] == '/') return std::filesystem::path(morvaneHome) / "State" / awayRecordName;
    return realHome / ".local" / "state" / "morvane" / awayRecordName;
}

std::filesystem::path awayRecordPath() {
    // The home of the passwd entry, as the application finds its real home.
    std::vector<char> buffer(16384);
    passwd entry{}, *found = nullptr;
    std::filesystem::path home;
    // A user without an entry gives a result of 0 with `found` null, so both are tested. pw_dir
    // points into `buffer`, and the assignment to `home` copies it out.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir == '/')
        home = found->pw_dir;
    else
        home = std::filesystem::path("/tmp") / ("morvane-" + std::to_string(::getuid()));
    return awayRecordPathFor(std::getenv("MORVANE_HOME"), home);
}

// --- The socket ---

bool socketRemains(const std::filesystem::path& socket) {
    struct stat st {};
    // lstat does not follow a symbolic link, so the socket itself must lie there and belong to
    // this user. True says nothing about anyone listening: when its connection fails, the host
    // takes a socket left behind as the sign of an application that was killed or crashed.
    return isPrivateFolder(socket.parent_path()) && ::lstat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
           st.st_uid == ::getuid();
}

std::filesystem::path socketPathFor(const char* morvaneHome, const std::filesystem::path& loginRuntime,
                                    const char* runtimeDirectory, const char* temporary) {
    // An unset variable arrives as null and counts as not absolute.
    auto absolute = [](const char* v) { return v && v[0] == '/'; };
    std::filesystem::path folder;
    // The first usable folder wins, and the application and the host must arrive at the same one
    // to meet. A home of "/x" gives "/x/run/browser-link.sock" whatever the other arguments say.
    // The last resort carries the user's number in its name, since a temporary folder may be
    // shared between users.
    if (absolute(morvaneHome)) folder = std::filesystem::path(morvaneHome) / "run";
    else if (!loginRuntime.empty()) folder = loginRuntime / "morvane";
    else if (absolute(runtimeDirectory)) folder = std::filesystem::path(runtimeDirectory) / "morvane";
    else folder = std::filesystem::path(absolute(temporary) ? temporary : "/tmp") / ("morvane-" + std::to_string(::getuid()));
    return folder / "browser-link.sock";
}

std::filesystem::path socketPath() {
    return socketPathFor(std::getenv("MORVANE_HOME"), loginRuntimeFolder(), std::getenv("XDG_RUNTIME_DIR"),
                         std::getenv("TMPDIR"));
}

}  // namespace morvane::browser_link
