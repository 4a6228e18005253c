/*
 * Builds the two ends of the creator wall's round trip: the loopback address a tab is sent to, and
 * the HTML returned when that address is requested. Going out, the domain and the rule's raw value
 * are percent-encoded into a query; coming back, pageFor undoes the escapes, filters the domain,
 * maps the rule to its title and hands both to page. The query names written by address must
 * therefore match those pageFor reads. The helpers work on plain strings, and the only state
 * shared between calls is the test port.
 */
#include "rules/creator/creator_gate_wall.h"

#include "enforcement/site_hosts/site_hosts.h"
#include "platform/text_rules.h"
#include "rules/creator/creator_gate_store.h"

#include <atomic>
#include <cstdio>
#include <vector>

namespace morvane {

namespace {

// Holds -1 while no test port is set, a value no 16-bit port can take. Atomic because addresses
// may be built on one thread while a test sets the port on another.
std::atomic<int> gPortForTesting{-1};

// The longest host name DNS allows.
constexpr std::size_t kLongestDomain = 253;

std::string htmlEscaped(std::string_view text) { return textrules::markupEscaped(text, "&#39;"); }

// A JavaScript string's content that is also safe inside a double-quoted HTML attribute: every ASCII
// character but letters, digits, ".", "-", "_" and ":" as a \u escape; other bytes (UTF-8) as they are.
std::string scriptStringInAttribute(std::string_view text) {
    std::string out;
    for (char c : text) {
        // Where char is signed, UTF-8 bytes would compare as negative and miss the 0x80 test, so
        // the unsigned value is what gets compared and printed.
        auto b = static_cast<unsigned char>(c);
        bool plain = b >= 0x80 || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                     c == '.' || c == '-' || c == '_' || c == ':';
        if (plain) {
            out += c;
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", b);
            out += escape;
        }
    }
    return out;
}

// Changes ASCII letters only, whatever the locale, so the bytes of a multi-byte UTF-8 character
// are never altered.
std::string uppercased(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A query value with its escapes undone ("+" stands for a blank, as forms write it); a broken escape stays
// as it is.
std::string decoded(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        // Needs two more characters after the percent sign, so a value ending in "%4" keeps it
        // literally. "%41" gives 4 * 16 + 1 = 65, the letter A.
        if (c == '%' && i + 2 < value.size()) {
            int high = hexValue(value[i + 1]), low = hexValue(value[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                // Together with the loop's own step this passes the whole escape. Decoded output
                // is never scanned again: "%2541" yields "%41", not "A".
                i += 2;
                continue;
            }
        }
        // Only a literal plus turns into a blank; one written as "%2B" was decoded above and stays
        // a plus.
        out += c == '+' ? ' ' : c;
    }
    return out;
}

// The first value of each name in the path's query.
std::optional<std::string> queryValue(std::string_view path, std::string_view name) {
    auto question = path.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view query = path.substr(question + 1);
    // A fragment is cut off first, so it can't end up in the last value.
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view item = query.substr(0, amp);
        auto equals = item.find('=');
        // The query is split at "&" and "=" before anything is decoded, so an encoded separator
        // stays part of its value: "d=a%26b" gives "a&b". Names are decoded too, and a name
        // without "=" counts as present with an empty value.
        if (decoded(item.substr(0, equals)) == name)
            return equals == std::string_view::npos ? std::string() : decoded(item.substr(equals + 1));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

// The marks and overrides that change the direction of the text after them: on the site line they would
// show a name other than the one the address holds (U+202E writes the rest backwards).
bool isBidiControl(std::string_view character) {
    static constexpr std::string_view controls[] = {
        "\u061C", "\u200E", "\u200F", "\u202A", "\u202B", "\u202C", "\u202D", "\u202E",
        "\u2066", "\u2067", "\u2068", "\u2069"};
    for (auto control : controls)
        if (character == control) return true;
    return false;
}

// The characters of a host name, and whole UTF-8 characters beyond ASCII but the direction controls; the
// rest is dropped.
std::string domainFrom(const std::string& text) {
    // The walk below trusts each lead byte for its character's length, which holds only for valid
    // UTF-8. Anything else gives an empty domain, and the wall is still served, with no site name.
    if (!textrules::isValidUtf8(text)) return {};
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        // The lead byte tells the length: U+202E starts with 0xE2 and so takes 3 bytes, which are
        // compared and dropped as one character.
        std::size_t length = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        if ((b < 0x80 && !textrules::isHostnameByte(b)) || (b >= 0x80 && isBidiControl(std::string_view(text).substr(i, length)))) {
            i += length;
            continue;
        }
        // The limit counts bytes, and a character that would pass it ends the copy instead of
        // being split: with 252 bytes kept, a 2-byte character would make 254. Stopping, rather
        // than skipping, keeps shorter characters further on from being joined to the cut name.
        if (out.size() + length > kLongestDomain) break;
        out.append(text, i, length);
        i += length;
    }
    return out;
}

}  // namespace

std::uint16_t CreatorGateWall::port() {
    // Read once, so the test and the returned number agree even if another thread sets the port in
    // between.
    int p = gPortForTesting.load();
    return p < 0 ? defaultPort : static_cast<std::uint16_t>(p);
}

// An empty optional stores -1 again, which brings defaultPort back.
void CreatorGateWall::setPortForTesting(std::optional<std::uint16_t> port) { gPortForTesting = port ? *port : -1; }

std::string CreatorGateWall::page(std::string_view domain, std::string_view conditionTitle) {
    std::string page =
        "<!DOCTYPE html>\n"
        "<html lang=\"en\">\n"
        "<head>\n"
        "<meta charset=\"utf-8\">\n"
        "<title>Creator Gate</title>\n"
        "<style>\n"
        "*{box-sizing:border-box;margin:0;padding:0}\n"
        "html,body{height:100%}\n"
        "body{background:#07070f;color:white;font-family:-apple-system,BlinkMacSystemFont,sans-serif;display:flex;"
        "align-items:center;justify-content:center;text-align:center;overflow:hidden}\n"
        ".glow{position:absolute;inset:-25%;background:radial-gradient(circle at 30% 20%,rgba(141,88,255,.36),"
        "transparent 32%),radial-gradient(circle at 70% 75%,rgba(84,37,177,.28),transparent 30%);filter:blur(10px)}\n"
        ".wrap{position:relative;width:min(680px,92vw);padding:54px 44px;border:1px solid rgba(255,255,255,.10);"
        "border-radius:28px;background:rgba(12,12,22,.72);box-shadow:0 24px 80px rgba(0,0,0,.55)}\n"
        ".badge{display:inline-flex;gap:8px;align-items:center;border:1px solid rgba(164,118,255,.45);"
        "background:rgba(139,88,255,.14);color:#cdb5ff;border-radius:999px;padding:8px 12px;font-size:11px;"
        "font-weight:800;letter-spacing:1.6px;margin-bottom:28px}\n"
        "h1{font-size:48px;line-height:1.04;letter-spacing:0;font-weight:900;margin-bottom:16px}\n"
        "p{font-size:15px;line-height:1.55;color:rgba(255,255,255,.58);max-width:480px;margin:0 auto 32px}\n"
        "button{appearance:none;border:1px solid rgba(164,118,255,.5);background:rgba(139,88,255,.18);color:white;"
        "border-radius:999px;padding:12px 18px;font-size:13px;font-weight:800;cursor:pointer;margin-bottom:26px}\n"
        "button:hover{background:rgba(139,88,255,.28)}\n"
        ".site{font-size:13px;font-weight:800;color:#a985ff;letter-spacing:2.2px;margin-bottom:8px}\n"
        ".rule{font-size:12px;color:rgba(255,255,255,.38)}\n"
        "</style>\n"
        "</head>\n"
        "<body>\n"
        "<div class=\"glow\"></div>\n"
        "<main class=\"wrap\">\n"
        "  <div class=\"badge\">CREATOR GATE</div>\n";
    // Capitals are made before escaping, so the escaping works on the final text and its own
    // output is left unchanged.
    page += "  <div class=\"site\">" + htmlEscaped(uppercased(domain)) + "</div>\n";
    page += "  <h1>Open OBS first.</h1>\n"
            "  <p>This site is only available when your creator session is active. Start recording or streaming in "
            "OBS, then try again.</p>\n";
    page += "  <button onclick=\"location.href='https://" + scriptStringInAttribute(domain) + "'\">Try again</button>\n";
    page += "  <div class=\"rule\">Unlock rule: " + htmlEscaped(conditionTitle) + "</div>\n";
    page += "</main>\n"
            "</body>\n"
            "</html>\n";
    return page;
}

std::string CreatorGateWall::address(std::string_view domain, std::string_view conditionTitle) {
    std::string url = "http://127.0.0.1:" + std::to_string(port()) + "/?r=" + std::string(reason) +
                      "&d=" + SiteHosts::encodeQueryValue(domain);
    // Callers pass the displayed title, so the rule is found by comparing titles; the raw value is
    // what travels. This relies on the titles being distinct: two equal ones would add "c" twice,
    // and queryValue would use the first.
    for (auto condition : allCreatorGateConditions())
        if (title(condition) == conditionTitle) url += "&c=" + SiteHosts::encodeQueryValue(toRaw(condition));
    return url;
}

std::optional<std::string> CreatorGateWall::pageFor(std::string_view path) {
    // A missing "r" is an empty optional, which never equals the reason, so it is turned away like
    // a different one.
    if (queryValue(path, "r") != reason) return std::nullopt;
    // A missing "c" and an unknown one take the same path to the default rule, so the title shown
    // comes from the program's own list and never from the address.
    auto condition = creatorGateConditionFromRaw(queryValue(path, "c").value_or(""))
                         .value_or(CreatorGateCondition::recordingOrStreaming);
    // Filtering comes after decoding, so characters hidden behind percent escapes are judged as
    // what they really are.
    return page(domainFrom(queryValue(path, "d").value_or("")), title(condition));
}

}  // namespace morvane
