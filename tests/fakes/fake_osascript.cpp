// A stand-in for the system's script tool, for tests of the browser engine through a real process.
//
//   fake_osascript --fixture FILE --log FILE [--time-scale X] -e SCRIPT
//
// It understands the three kinds of scripts the engine sends (the read script, the front-window scripts
// and the send scripts) and answers from a fixture of browsers and windows:
//
//   browser <TAB> name [<TAB> hang | deny | freeze]
//   window  <TAB> browser name <TAB> id <TAB> minimized (0 or 1) <TAB> "left top right bottom" or "" <TAB> url
//
// A browser that is not listed is not running. "deny" refuses every Apple event (no permission), "hang"
// never answers: an event inside "with timeout of N seconds" fails after N seconds (times the time
// scale), one outside any time-out blocks until the process is killed. "freeze" blocks the tool itself
// at the first event, time-out or not. A script in the wrong vocabulary
// or in any shape other than the expected ones fails as a syntax error. The log gets one line per run
// ("read", "front", "send") and per tab rewritten ("set <TAB> browser <TAB> window id <TAB> url"); a
// rewritten tab shows its new address in the fixture from then on.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Window {
    std::string id;
    bool minimized = false;
    std::string bounds;
    std::string url;
};

struct Browser {
    std::string name;
    std::string mode;  // "", "hang", "deny" or "freeze"
    std::vector<Window> windows;
};

std::string fixturePath, logPath;
double timeScale = 1;
std::vector<Browser> browsers;

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    for (char c : line) {
        if (c == '\t') {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    fields.push_back(field);
    return fields;
}

void loadFixture() {
    std::ifstream in(fixturePath);
    std::string line;
    while (std::getline(in, line)) {
        auto f = splitTabs(line);
        if (f[0] == "browser" && f.size() >= 2) {
            browsers.push_back({f[1], f.size() >= 3 ? f[2] : "", {}});
        } else if (f[0] == "window" && f.size() == 6) {
            for (auto& b : browsers)
                if (b.name == f[1]) b.windows.push_back({f[2], f[3] == "1", f[4], f[5]});
        }
    }
}

void saveFixture() {
    std::ofstream out(fixturePath, std::ios::trunc);
    for (auto& b : browsers) {
        out << "browser\t" << b.name << (b.mode.empty() ? "" : "\t" + b.mode) << "\n";
        for (auto& w : b.windows)
            out << "window\t" << b.name << "\t" << w.id << "\t" << (w.minimized ? "1" : "0") << "\t" << w.bounds
                << "\t" << w.url << "\n";
    }
}

void log(const std::string& line) {
    std::ofstream out(logPath, std::ios::app);
    out << line << "\n";
}

[[noreturn]] void syntaxError(const std::string& why) {
    log("rejected\t" + why);
    std::cerr << "syntax error: " << why << "\n";
    std::exit(1);
}

Browser* find(const std::string& name) {
    for (auto& b : browsers)
        if (b.name == name) return &b;
    return nullptr;
}

// What an Apple event to the browser does: true when it answers. A hung browser makes the event wait
// for the time-out in force (failing afterwards), or forever without one.
bool answers(const Browser& b, std::optional<int> timeout) {
    if (b.mode == "deny") return false;
    if (b.mode == "freeze") {  // the tool itself is stuck: no time-out helps
        std::this_thread::sleep_for(std::chrono::hours(1));
        std::exit(3);
    }
    if (b.mode == "hang") {
        if (!timeout) {
            std::this_thread::sleep_for(std::chrono::hours(1));
            std::exit(3);
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(*timeout * timeScale));
        return false;
    }
    return true;
}

// --- Tokens, with the string literals of the script language ---

struct Token {
    bool literal = false;
    std::string text;
};

std::vector<Token> tokenize(const std::string& script) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < script.size()) {
        char c = script[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i;
        } else if (c == '"') {
            std::string value;
            ++i;
            bool closed = false;
            while (i < script.size()) {
                char d = script[i++];
                if (d == '\\') {
                    if (i >= script.size()) break;
                    char e = script[i++];
                    if (e == 'n') value += '\n';
                    else if (e == 't') value += '\t';
                    else if (e == 'r') value += '\r';
                    else if (e == '"' || e == '\\') value += e;
                    else syntaxError("unknown escape");
                } else if (d == '"') {
                    closed = true;
                    break;
                } else {
                    value += d;
                }
            }
            if (!closed) syntaxError("unterminated string");
            tokens.push_back({true, value});
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            std::string word;
            while (i < script.size() && (std::isalnum(static_cast<unsigned char>(script[i])) || script[i] == '_'))
                word += script[i++];
            tokens.push_back({false, word});
        } else {
            tokens.push_back({false, std::string(1, c)});
            ++i;
        }
    }
    return tokens;
}

// Matches tokens against a pattern of words; "$" takes a string literal, "#" a number.
class Matcher {
public:
    explicit Matcher(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}
    bool atEnd() const { return pos_ == tokens_.size(); }
    bool peek(const std::string& word) const {
        return pos_ < tokens_.size() && !tokens_[pos_].literal && tokens_[pos_].text == word;
    }
    std::vector<std::string> expect(const std::string& pattern) {
        std::vector<std::string> captured;
        std::istringstream words(pattern);
        std::string w;
        while (words >> w) {
            if (pos_ >= tokens_.size()) syntaxError("script ends early, expected " + w);
            const Token& t = tokens_[pos_++];
            if (w == "$") {
                if (!t.literal) syntaxError("expected a string, found " + t.text);
                captured.push_back(t.text);
            } else if (w == "#") {
                if (t.literal || t.text.empty() || !std::isdigit(static_cast<unsigned char>(t.text[0])))
                    syntaxError("expected a number");
                captured.push_back(t.text);
            } else if (t.literal || t.text != w) {
                syntaxError("expected " + w + ", found " + (t.literal ? "\"" + t.text + "\"" : t.text));
            }
        }
        return captured;
    }

private:
    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
};

std::string tabWord(const std::string& name) { return name == "Safari" ? "current tab" : "active tab"; }
std::string minimizedWord(const std::string& name) { return name == "Safari" ? "miniaturized" : "minimized"; }

// --- The three kinds of scripts ---

std::string runRead(const std::string& script) {
    Matcher m(tokenize(script));
    m.expect("set vxSep to character id # set vxNL to character id # set vxOut to $");
    std::string out, names;
    while (m.peek("if")) {
        std::string name = m.expect("if application $ is running then try")[0];
        std::optional<int> timeout;
        if (m.peek("with")) timeout = std::stoi(m.expect("with timeout of # seconds")[0]);
        if (m.expect("tell application $")[0] != name) syntaxError("tell names another application");
        m.expect("repeat with i from # to ( count of windows ) try if not ( " + minimizedWord(name) +
                 " of window i ) then");
        bool wantsBounds = false;
        m.expect("set");
        if (m.peek("vxB")) {
            wantsBounds = true;
            m.expect("vxB to bounds of window i set vxBox to ( ( item # of vxB ) as text ) & $ & ( ( item # of vxB ) "
                     "as text ) & $ & ( ( item # of vxB ) as text ) & $ & ( ( item # of vxB ) as text )");
        } else {
            m.expect("vxBox to $");
        }
        m.expect("set vxURL to ( URL of " + tabWord(name) +
                 " of window i ) if vxURL is missing value then set vxURL to $");
        std::string k = m.expect("set vxOut to vxOut & $ & vxSep & ( ( id of window i ) as text ) & vxSep & i & "
                                 "vxSep & vxBox & vxSep & ( vxURL as text ) & vxNL end if end try end repeat end tell")[0];
        if (timeout) m.expect("end timeout");
        m.expect("end try end if");
        names += (names.empty() ? "" : ",") + name;

        Browser* b = find(name);
        if (!b || !answers(*b, timeout)) continue;
        int index = 0;
        for (auto& w : b->windows) {
            ++index;
            if (w.minimized) continue;
            if (wantsBounds && w.bounds.empty()) continue;  // the event fails: this window's line is lost
            out += k + "\t" + w.id + "\t" + std::to_string(index) + "\t" + (wantsBounds ? w.bounds : "") + "\t" +
                   w.url + "\n";
        }
    }
    m.expect("return vxOut");
    if (!m.atEnd()) syntaxError("text after the script's end");
    log("read\t" + names);
    return out;
}

std::string runFront(const std::string& script) {
    Matcher m(tokenize(script));
    std::string name = m.expect("tell application $ try")[0];
    std::optional<int> timeout;
    if (m.peek("with")) timeout = std::stoi(m.expect("with timeout of # seconds")[0]);
    if (name == "Safari") m.expect("if exists front window then return URL of current tab of front window");
    else m.expect("if ( count of windows ) > # then return URL of active tab of front window");
    if (timeout) m.expect("end timeout");
    m.expect("end try end tell");
    if (!m.atEnd()) syntaxError("text after the script's end");
    log("front\t" + name);
    Browser* b = find(name);
    if (!b) return "";  // a real tool would launch it; the engine only asks running browsers
    if (!answers(*b, timeout) || b->windows.empty()) return "";
    return b->windows.front().url;
}

void runSend(const std::string& script) {
    Matcher m(tokenize(script));
    std::string name = m.expect("if application $ is running then tell application $ try")[0];
    std::optional<int> timeout;
    if (m.peek("with")) timeout = std::stoi(m.expect("with timeout of # seconds")[0]);
    std::optional<std::string> id;
    std::string url;
    if (m.peek("repeat")) {
        m.expect("repeat with i from # to ( count of windows )");
        id = m.expect("if ( ( id of window i ) as text ) is $ then")[0];
        url = m.expect("set URL of " + tabWord(name) + " of window i to $")[0];
        m.expect("exit repeat end if end repeat");
    } else {
        url = m.expect("if ( count of windows ) > # then set URL of " + tabWord(name) + " of front window to $")[0];
    }
    if (timeout) m.expect("end timeout");
    m.expect("end try end tell end if");
    if (!m.atEnd()) syntaxError("text after the script's end");
    log("send\t" + name);
    Browser* b = find(name);
    if (!b || !answers(*b, timeout)) return;
    for (auto& w : b->windows) {
        if (id && w.id != *id) continue;
        w.url = url;
        log("set\t" + name + "\t" + (id ? *id : "(front)") + "\t" + url);
        saveFixture();
        return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string script;
    bool haveScript = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--fixture" && i + 1 < argc) fixturePath = argv[++i];
        else if (a == "--log" && i + 1 < argc) logPath = argv[++i];
        else if (a == "--time-scale" && i + 1 < argc) timeScale = std::atof(argv[++i]);
        else if (a == "-e" && i + 1 < argc) {
            script = argv[++i];
            haveScript = true;
        }
    }
    if (!haveScript || fixturePath.empty() || logPath.empty()) {
        std::cerr << "usage: fake_osascript --fixture FILE --log FILE [--time-scale X] -e SCRIPT\n";
        return 2;
    }
    loadFixture();
    std::string output;
    if (script.rfind("set vxSep", 0) == 0) output = runRead(script);
    else if (script.rfind("tell application", 0) == 0) output = runFront(script);
    else if (script.rfind("if application", 0) == 0) runSend(script);
    else syntaxError("unknown script");
    // The tool prints the script's result and a line end.
    std::cout << output << "\n";
    return 0;
}
