#include "protection/filter/catalogue_format.h"

#include "protection/filter/big_array.h"
#include "platform/text_rules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace morvane {

namespace {

// Character classes of web addresses (RFC 3986), over ASCII; every byte of 0x80 and above is outside them all.
enum CharClass : uint8_t {
    kUnreserved = 1,   // letters, digits, "-", ".", "_", "~"
    kSubDelim = 2,     // "!", "$", "&", "'", "(", ")", "*", "+", ",", ";", "="
    kSchemeTail = 4,   // letters, digits, "+", "-", "."
    kHexDigit = 8,
};

constexpr std::array<uint8_t, 256> makeClasses() {
    std::array<uint8_t, 256> t{};
    for (int c = 'a'; c <= 'z'; ++c) t[c] |= kUnreserved | kSchemeTail;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] |= kUnreserved | kSchemeTail;
    for (int c = '0'; c <= '9'; ++c) t[c] |= kUnreserved | kSchemeTail | kHexDigit;
    for (int c = 'a'; c <= 'f'; ++c) t[c] |= kHexDigit;
    for (int c = 'A'; c <= 'F'; ++c) t[c] |= kHexDigit;
    for (char c : std::string_view("-._~")) t[static_cast<uint8_t>(c)] |= kUnreserved;
    for (char c : std::string_view("!$&'()*+,;=")) t[static_cast<uint8_t>(c)] |= kSubDelim;
    for (char c : std::string_view("+-.")) t[static_cast<uint8_t>(c)] |= kSchemeTail;
    return t;
}
constexpr auto kClasses = makeClasses();

bool is(char c, uint8_t cls) { return kClasses[static_cast<uint8_t>(c)] & cls; }

// Every character is of the classes, of the extra characters, or a well-formed percent escape.
bool allOf(std::string_view s, uint8_t cls, std::string_view extra) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (is(c, cls) || extra.find(c) != std::string_view::npos) continue;
        if (c == '%' && i + 2 < s.size() && is(s[i + 1], kHexDigit) && is(s[i + 2], kHexDigit)) {
            i += 2;
            continue;
        }
        return false;
    }
    return true;
}

bool isDigits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

struct Scratch {
    std::string lower;
    std::string decoded;
};

// The host of a web address, percent escapes decoded; nothing when the address is malformed or has no
// authority. The address is lower-case already.
std::optional<std::string_view> addressHost(std::string_view address, std::string& decoded) {
    std::string_view rest = address;
    if (auto sep = address.find("://"); sep != std::string_view::npos) {
        auto colon = address.find(':');
        std::string_view scheme = address.substr(0, colon);
        if (scheme.empty() || !(scheme[0] >= 'a' && scheme[0] <= 'z') || !allOf(scheme, kSchemeTail, {}))
            return std::nullopt;
        // The scheme ends at the first colon; an address whose first colon is not the one of "://" has a
        // path there, not an authority, and so no host.
        if (colon != sep) return std::nullopt;
        rest = address.substr(sep + 3);
    }
    // Without "://" the text is read as though "https://" stood before it.
    auto authorityEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authorityEnd);
    if (authorityEnd != std::string_view::npos) {
        std::string_view tail = rest.substr(authorityEnd);
        auto fragment = tail.find('#');
        auto query = tail.substr(0, fragment).find('?');
        std::string_view path = tail.substr(0, std::min(query, fragment));
        if (!allOf(path, kUnreserved | kSubDelim, ":@/")) return std::nullopt;
        if (query != std::string_view::npos) {
            std::string_view q = tail.substr(query + 1, fragment == std::string_view::npos ? std::string_view::npos
                                                                                             : fragment - query - 1);
            if (!allOf(q, kUnreserved | kSubDelim, ":@/?")) return std::nullopt;
        }
        if (fragment != std::string_view::npos && !allOf(tail.substr(fragment + 1), kUnreserved | kSubDelim, ":@/?"))
            return std::nullopt;
    }
    std::string_view hostPort = authority;
    if (auto at = authority.find('@'); at != std::string_view::npos) {
        if (!allOf(authority.substr(0, at), kUnreserved | kSubDelim, ":")) return std::nullopt;
        hostPort = authority.substr(at + 1);
        if (hostPort.find('@') != std::string_view::npos) return std::nullopt;
    }
    std::string_view host;
    std::string_view port;
    if (!hostPort.empty() && hostPort[0] == '[') {
        auto close = hostPort.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = hostPort.substr(0, close + 1);
        std::string_view inside = host.substr(1, host.size() - 2);
        bool future = !inside.empty() && inside[0] == 'v';
        if (inside.empty() || (future ? !allOf(inside, kUnreserved | kSubDelim, ":") : !allOf(inside, kHexDigit, ":.")))
            return std::nullopt;
        std::string_view after = hostPort.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else {
        auto colon = hostPort.find(':');
        host = hostPort.substr(0, colon);
        if (colon != std::string_view::npos) port = hostPort.substr(colon + 1);
        if (!allOf(host, kUnreserved | kSubDelim, {})) return std::nullopt;
    }
    if (!isDigits(port)) return std::nullopt;
    if (host.find('%') == std::string_view::npos) return host;
    decoded.clear();
    for (std::size_t i = 0; i < host.size(); ++i) {
        if (host[i] == '%') {
            decoded.push_back(static_cast<char>(hexValue(host[i + 1]) * 16 + hexValue(host[i + 2])));
            i += 2;
        } else {
            decoded.push_back(host[i]);
        }
    }
    if (!textrules::isValidUtf8(decoded)) return std::nullopt;
    return std::string_view(decoded);
}

std::optional<std::string_view> normalizeInto(std::string_view text, Scratch& scratch) {
    std::string_view t = textrules::trimmedWhitespace(text, true);
    if (t.empty()) return std::nullopt;
    // Most lines are a bare lower-case name: nothing but unreserved characters means no scheme, credentials,
    // port, path or escape, so the text is its own host.
    bool bare = true;
    bool upper = false;
    for (char c : t) {
        upper |= (c >= 'A' && c <= 'Z');
        bare &= is(c, kUnreserved);
    }
    std::string_view h = t;
    if (!bare || upper) {
        if (!textrules::isAscii(t)) {
            scratch.lower = textrules::lowercased(t);
            t = scratch.lower;
        } else if (upper) {
            scratch.lower.assign(t);
            for (auto& c : scratch.lower) c = textrules::asciiLower(c);
            t = scratch.lower;
        }
        auto host = addressHost(t, scratch.decoded);
        if (!host) return std::nullopt;
        h = *host;
    }
    if (h.starts_with("www.")) h.remove_prefix(4);
    h = textrules::trimmedChar(h, '.');
    if (h.empty()) return std::nullopt;
    return h;
}

std::optional<std::string_view> lineDomainInto(std::string_view line, Scratch& scratch) {
    std::string_view t = textrules::trimmedWhitespace(line, true);
    if (t.empty() || t[0] == '#') return std::nullopt;
    if (t.starts_with("0.0.0.0 ") || t.starts_with("127.0.0.1 ")) {
        // The word right after the address; words are separated by runs of spaces (tabs are not separators).
        std::string_view after = t.substr(t.find(' '));
        after.remove_prefix(std::min(after.find_first_not_of(' '), after.size()));
        t = after.substr(0, after.find(' '));
    }
    return normalizeInto(t, scratch);
}

}  // namespace

std::optional<std::string> CatalogueFormat::normalizedDomain(std::string_view text) {
    Scratch scratch;
    auto d = normalizeInto(text, scratch);
    return d ? std::optional<std::string>(std::string(*d)) : std::nullopt;
}

std::optional<std::string> CatalogueFormat::lineDomain(std::string_view line) {
    Scratch scratch;
    auto d = lineDomainInto(line, scratch);
    return d ? std::optional<std::string>(std::string(*d)) : std::nullopt;
}

bool CatalogueFormat::forEachDomain(std::string_view text, FunctionRef<void(std::string_view)> sink) {
    if (!textrules::isValidUtf8(text)) return false;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    Scratch scratch;
    const char* p = text.data();
    const char* end = p + text.size();
    const char* lineStart = p;
    auto emit = [&](const char* lineEnd) {
        if (auto d = lineDomainInto(std::string_view(lineStart, static_cast<std::size_t>(lineEnd - lineStart)), scratch))
            sink(*d);
    };
    while (p < end) {
        char c = *p;
        if (c == '\n' || c == '\r') {
            emit(p);
            p += (c == '\r' && p + 1 < end && p[1] == '\n') ? 2 : 1;
            lineStart = p;
        } else if (c == '\xE2' && end - p >= 3 && p[1] == '\x80' && (p[2] == '\xA8' || p[2] == '\xA9')) {
            emit(p);  // U+2028 LINE SEPARATOR or U+2029 PARAGRAPH SEPARATOR
            p += 3;
            lineStart = p;
        } else {
            ++p;
        }
    }
    if (lineStart < end) emit(end);
    return true;
}

bool CatalogueFormat::readFile(const std::string& path, FunctionRef<void(std::string_view)> contents) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    BigArray<char> text;
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (ok) text.reserve(static_cast<std::size_t>(info.st_size) + 1);
    while (ok) {
        // Read until the end, whatever the size said: the file may have grown meanwhile.
        if (text.size() == text.capacity()) text.reserve(text.capacity() * 2 + 4096);
        std::size_t before = text.size();
        std::size_t room = text.capacity() - before;
        ssize_t n = ::read(fd, text.extend(room), room);
        text.resize(before + (n > 0 ? static_cast<std::size_t>(n) : 0));
        if (n < 0 && errno != EINTR) ok = false;
        else if (n == 0) break;
    }
    ::close(fd);
    if (!ok) return false;
    contents(std::string_view(text.data(), text.size()));
    return true;
}

bool CatalogueFormat::forEachDomainInFile(const std::string& path, FunctionRef<void(std::string_view)> sink) {
    bool parsed = false;
    bool read = readFile(path, [&](std::string_view text) { parsed = forEachDomain(text, sink); });
    return read && parsed;
}

}  // namespace morvane
