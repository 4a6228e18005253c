/*
 * Splits an address into its parts and reduces its host to one spelling that can be compared.
 * httpHost runs the whole path: it peels off wrappers, escapes bytes beyond ASCII so that parse
 * accepts them, lets parse decode the host back to UTF-8, and passes that to canonicalHost, which
 * lowers ASCII names and converts others through ICU. isUnder then matches such a host against a
 * domain. The ICU converter is made once and kept; the rest works on its arguments alone.
 */
#include "platform/web_address.h"

#include "platform/text_rules.h"

#include <unicode/uidna.h>

#include <cstdint>
#include <cstdio>

namespace morvane {

namespace {

bool isAddressAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAddressDigit(char c) { return c >= '0' && c <= '9'; }
bool isAddressHex(char c) { return isAddressDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Needs a character that passed isAddressHex. The 0x20 bit folds letters to lower case: "F" (0x46)
// becomes "f" (0x66) and gives 15.
int addressHexValue(char c) { return isAddressDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
bool isAddressUnreserved(char c) {
    return isAddressAlpha(c) || isAddressDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isAddressSubDelim(char c) {
    switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
        return true;
    default:
        return false;
    }
}

// Every "%" starts a two-digit escape and every character is one of `allowed`.
template <class Allowed>
bool isValidAddressPart(std::string_view s, Allowed allowed) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '%') {
            // Both digits must lie inside s: in "a%4" the "%" is at 1, and 1 + 2 reaches the size
            // 3, so the cut-off escape is refused.
            if (i + 2 >= s.size()) return false;
            if (!isAddressHex(s[i + 1]) || !isAddressHex(s[i + 2])) return false;
            i += 2;
        } else if (!allowed(c)) {
            return false;
        }
    }
    return true;
}

// Does not check the digits: parse refuses malformed escapes first, and its bracketed hosts cannot
// contain "%". It decodes once, so "%2541" becomes "%41" and stays so.
std::string addressPercentDecoded(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(addressHexValue(s[i + 1]) * 16 + addressHexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

std::string WebAddress::escapingBeyondAscii(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Where char is signed, the byte 0xC3 would otherwise be negative and pass the ASCII test
        // below.
        auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", b);
            out += escape;
        }
    }
    return out;
}

namespace {

// The checks browsers leave out of UTS #46: hyphen positions and DNS lengths.
constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

const UIDNA* uts46() {
    // Immutable once made, so one instance serves every thread.
    static const UIDNA* idna = [] {
        UErrorCode error = U_ZERO_ERROR;
        UIDNA* made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                          UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                      &error);
        // A failure is remembered too: the null stays for the life of the process, and
        // internationalToAscii then returns an empty text for whatever it is given.
        return U_SUCCESS(error) ? made : nullptr;
    }();
    return idna;
}

std::string internationalToAscii(std::string_view host) {
    const UIDNA* idna = uts46();
    // The length limit also keeps the casts to int32_t below in range.
    if (!idna || host.size() > 4096 || !textrules::isValidUtf8(host)) return {};
    std::string out(host.size() * 2 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode error = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        int32_t length = uidna_nameToASCII_UTF8(idna, host.data(), static_cast<int32_t>(host.size()), out.data(),
                                                static_cast<int32_t>(out.size()), &info, &error);
        if (error == U_BUFFER_OVERFLOW_ERROR && length > 0) {
            // On overflow ICU reports the length it needs, so the second attempt gets a buffer of
            // that size.
            out.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        // ICU reports faults of the name itself in info.errors while the call still succeeds, so
        // both results have to be looked at.
        if (U_FAILURE(error) || (info.errors & ~kIgnoredIdnaErrors) != 0 || length < 0) return {};
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return {};
}

}  // namespace

std::optional<WebAddress> WebAddress::parse(std::string_view text) {
    WebAddress a;
    std::string_view rest = text;

    // Scheme: a letter, then letters, digits, "+", "-" or ".", ended by ":" before any "/", "?" or "#".
    if (!rest.empty() && isAddressAlpha(rest[0])) {
        std::size_t i = 1;
        while (i < rest.size() && (isAddressAlpha(rest[i]) || isAddressDigit(rest[i]) || rest[i] == '+' ||
                                   rest[i] == '-' || rest[i] == '.'))
            ++i;
        // Without the ":" nothing is consumed, and "example.com/a" becomes a path. With one,
        // "example.com:8080" reads as scheme "example.com" and path "8080", as there is no "//" to
        // announce a host.
        if (i < rest.size() && rest[i] == ':') {
            a.scheme = std::string(rest.substr(0, i));
            rest.remove_prefix(i + 1);
        }
    }

    // Path, query and fragment are taken as they come: characters an address should have escaped there
    // (quotes, spaces, backslashes) do not hide the host from judgement.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    // The fragment is already cut off, so a "?" inside it starts no query: "a#b?c" has none.
    if (auto question = rest.find('?'); question != std::string_view::npos) {
        a.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }

    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        std::size_t slash = rest.find_first_of("/\\");
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);

        if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
        std::string_view host, port;
        // Colons inside brackets belong to the host, so the port is looked for after the "]":
        // "[::1]:8080" gives host "[::1]", brackets kept, and port 8080.
        if (authority.starts_with("[")) {
            auto close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            host = authority.substr(0, close + 1);
            std::string_view inner = host.substr(1, host.size() - 2);
            for (char c : inner)
                if (!(isAddressHex(c) || c == ':' || c == '.' || isAddressUnreserved(c) || isAddressSubDelim(c)))
                    return std::nullopt;
            std::string_view after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':') return std::nullopt;
                port = after.substr(1);
            }
        } else {
            // With no colon, npos makes the host the whole authority. In "a:b:80" the host is
            // "a:b", which the check below refuses for its colon.
            auto colon = authority.rfind(':');
            host = authority.substr(0, colon);
            if (colon != std::string_view::npos) port = authority.substr(colon + 1);
            if (!isValidAddressPart(host, [](char c) { return isAddressUnreserved(c) || isAddressSubDelim(c); }))
                return std::nullopt;
        }
        for (char c : port)
            if (!isAddressDigit(c)) return std::nullopt;
        // "example.com:" is accepted and leaves the port unset.
        if (!port.empty()) {
            // Nine digits always fit an int, so std::stoi cannot throw for overflow.
            if (port.size() > 9) return std::nullopt;
            a.port = std::stoi(std::string(port));
        }
        a.host = addressPercentDecoded(host);
    }

    a.path = std::string(rest);
    return a;
}

std::string WebAddress::canonicalHost(std::string_view host) {
    host = textrules::trimmedChar(host, '.');
    if (host.empty()) return {};
    // ASCII names skip ICU, so an "xn--" label is lowered but not validated.
    if (textrules::isAscii(host)) {
        std::string out(host);
        for (auto& c : out) c = textrules::asciiLower(c);
        return out;
    }
    // Trimmed again because UTS #46 maps other full stops, such as U+3002, to ".", which the first
    // trim could not see.
    return std::string(textrules::trimmedChar(internationalToAscii(host), '.'));
}

namespace {

// The prefix must be given in lower case, since only the text is folded.
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (textrules::asciiLower(text[i]) != prefix[i]) return false;
    return true;
}

// The value of the query item `name` in `query` ("a=1&url=..."), its escapes decoded; none without one.
std::optional<std::string> queryItem(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view item = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        auto eq = item.find('=');
        // The first item with this exact name wins. Names are compared undecoded and with case,
        // and an item without "=" is passed over.
        if (eq == std::string_view::npos || item.substr(0, eq) != name) continue;
        std::string_view value = item.substr(eq + 1);
        std::string out;
        for (std::size_t i = 0; i < value.size(); ++i) {
            // A malformed escape is kept as written, so "100%" stays "100%"; "+" is not turned
            // into a space.
            if (value[i] == '%' && i + 2 < value.size() &&
                isAddressHex(value[i + 1]) && isAddressHex(value[i + 2])) {
                out += static_cast<char>(addressHexValue(value[i + 1]) * 16 + addressHexValue(value[i + 2]));
                i += 2;
            } else {
                out += value[i];
            }
        }
        return out;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> WebAddress::wrappedAddress(std::string_view address) {
    // The source of a page, and the browsers' own addresses that carry a page's origin in front.
    for (std::string_view prefix : {"view-source:", "blob:", "filesystem:"})
        if (startsWithIgnoringCase(address, prefix)) return std::string(address.substr(prefix.size()));
    // Reader views, which show a page's text under an address of their own that names the page.
    for (std::string_view prefix : {"about:reader?", "chrome-distiller:"}) {
        if (!startsWithIgnoringCase(address, prefix)) continue;
        auto question = address.find('?');
        // httpHost then judges the reader address itself, whose scheme is not http or https, and
        // reports no host.
        if (question == std::string_view::npos) return std::nullopt;
        std::string_view query = address.substr(question + 1);
        // Drops the reader page's own fragment; a "#" of the wrapped address survives as "%23" and
        // is decoded with the value.
        query = query.substr(0, query.find('#'));
        return queryItem(query, "url");
    }
    return std::nullopt;
}

std::optional<std::string> WebAddress::httpHost(std::string_view address) {
    // An address that wraps another shows that other's site; wrappers inside wrappers are followed a few
    // levels deep (a browser nests no more than that).
    std::string unwrapped;
    // If wrappers remain after the last round, the address still starts with a wrapper's scheme
    // and is refused below, not guessed at.
    for (int depth = 0; depth < kWrapDepth; ++depth) {
        auto inner = wrappedAddress(address);
        if (!inner) break;
        // address may point into unwrapped, but inner owns its text, so the old buffer can be
        // replaced as long as address is set anew right after.
        unwrapped = std::move(*inner);
        address = unwrapped;
    }
    std::optional<WebAddress> parts;
    // parse refuses raw bytes beyond ASCII in a host. Escaped, "bücher.de" becomes
    // "b%C3%BCcher.de", passes, and is decoded back to UTF-8 for canonicalHost.
    if (textrules::isAscii(address)) parts = parse(address);
    else parts = parse(escapingBeyondAscii(address));
    if (!parts || !parts->scheme || !parts->host) return std::nullopt;
    std::string scheme = *parts->scheme;
    for (auto& c : scheme) c = textrules::asciiLower(c);
    if (scheme != "http" && scheme != "https") return std::nullopt;
    std::string host = canonicalHost(*parts->host);
    if (host.empty()) return std::nullopt;
    return host;
}

// The host is used as given, so callers pass one that canonicalHost or httpHost made; an empty
// host or domain matches nothing.
bool WebAddress::isUnder(std::string_view host, std::string_view domain) {
    std::string d = canonicalHost(domain);
    if (host.empty() || d.empty()) return false;
    return host == d || (host.size() > d.size() && host.ends_with(d) && host[host.size() - d.size() - 1] == '.');
}

}  // namespace morvane
