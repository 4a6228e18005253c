#include "protection/filter/catalogue_format.h"

#include "platform/text_rules.h"
#include "platform/web_address.h"
#include "platform/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
    std::string escaped;
    std::string decoded;
    std::string canonical;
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
            // An international name is read as a browser reads it: its bytes escaped, then decoded back
            // into the host, which is then brought to its ASCII form below.
            scratch.lower = textrules::lowercased(t);
            scratch.escaped = WebAddress::escapingBeyondAscii(scratch.lower);
            t = scratch.escaped;
        } else if (upper) {
            scratch.lower.assign(t);
            for (auto& c : scratch.lower) c = textrules::asciiLower(c);
            t = scratch.lower;
        }
        auto host = addressHost(t, scratch.decoded);
        if (!host) return std::nullopt;
        h = *host;
    }
    if (!textrules::isAscii(h)) {
        scratch.canonical = WebAddress::canonicalHost(h);
        h = scratch.canonical;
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

namespace {

// Hands the domain of every line of `text` to `sink`; the text is UTF-8 already.
void emitLineDomains(std::string_view text, Scratch& scratch, FunctionRef<void(std::string_view)> sink) {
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
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

enum class PieceReading { read, unreadable, refused };

// Reads a regular file (opened the one way every file is: never waiting on a FIFO in its place; at most
// CatalogueFormat::largestFile bytes) a chunk at a time and hands its text over in pieces that end after a CR or LF (the last
// one at the end of the file), so that neither a line nor a UTF-8 sequence is ever cut. A line longer than the
// buffer makes the buffer grow. `piece` answers false to stop, and the reading is then refused.
PieceReading forEachPiece(const std::string& path, std::size_t chunk, FunctionRef<bool(std::string_view)> piece) {
    const OpenedFile file = OpenedFile::open(path);
    if (!file.ok() || static_cast<std::uintmax_t>(file.info().st_size) > CatalogueFormat::largestFile)
        return PieceReading::unreadable;
    const int fd = file.descriptor();
    std::string buffer(chunk, '\0');
    std::size_t held = 0, total = 0;
    PieceReading result = PieceReading::read;
    for (;;) {
        if (held == buffer.size()) buffer.resize(buffer.size() * 2);
        ssize_t n = ::read(fd, buffer.data() + held, buffer.size() - held);
        if (n < 0) {
            if (errno == EINTR) continue;
            result = PieceReading::unreadable;
            break;
        }
        if (n == 0) {
            if (held > 0 && !piece(std::string_view(buffer.data(), held))) result = PieceReading::refused;
            break;
        }
        held += static_cast<std::size_t>(n);
        // A file that grows while it is read is held to the same bound.
        total += static_cast<std::size_t>(n);
        if (total > CatalogueFormat::largestFile) {
            result = PieceReading::unreadable;
            break;
        }
        std::size_t cut = held;
        while (cut > 0 && buffer[cut - 1] != '\n' && buffer[cut - 1] != '\r') --cut;
        if (cut == 0) continue;  // no line has ended yet
        if (!piece(std::string_view(buffer.data(), cut))) {
            result = PieceReading::refused;
            break;
        }
        std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(cut), buffer.begin() + static_cast<std::ptrdiff_t>(held),
                  buffer.begin());
        held -= cut;
    }
    return result;
}

}  // namespace

bool CatalogueFormat::forEachDomain(std::string_view text, FunctionRef<void(std::string_view)> sink) {
    if (!textrules::isValidUtf8(text)) return false;
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    Scratch scratch;
    emitLineDomains(text, scratch, sink);
    return true;
}

CatalogueFormat::FileReading CatalogueFormat::forEachDomainInFile(
    const std::string& path, FunctionRef<void(std::size_t lines, std::size_t bytes)> prepare,
    FunctionRef<void(std::string_view)> sink) {
    // First through: the text must be UTF-8 before any domain goes out; a piece ends at a line break, so each
    // is checked on its own. The line breaks are counted meanwhile.
    std::size_t lineFeeds = 0;
    std::size_t returns = 0;
    std::size_t bytes = 0;
    auto checked = forEachPiece(path, chunkBytes, [&](std::string_view piece) {
        if (!textrules::isValidUtf8(piece)) return false;
        lineFeeds += static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\n'));
        returns += static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\r'));
        bytes += piece.size();
        return true;
    });
    if (checked == PieceReading::unreadable) return FileReading::unreadable;
    if (checked == PieceReading::refused) return FileReading::notUtf8;
    prepare(1 + lineFeeds + (lineFeeds == 0 ? returns : 0), bytes);

    // Then the domains. A CR LF cut between two pieces only adds an empty line, which stands for nothing.
    Scratch scratch;
    bool first = true;
    auto read = forEachPiece(path, chunkBytes, [&](std::string_view piece) {
        // Checked again: the file may have changed since.
        if (!textrules::isValidUtf8(piece)) return false;
        if (first && piece.starts_with(kByteOrderMark)) piece.remove_prefix(kByteOrderMark.size());
        first = false;
        emitLineDomains(piece, scratch, sink);
        return true;
    });
    if (read == PieceReading::unreadable) return FileReading::unreadable;
    return read == PieceReading::refused ? FileReading::notUtf8 : FileReading::read;
}

bool CatalogueFormat::forEachDomainInFile(const std::string& path, FunctionRef<void(std::string_view)> sink) {
    return forEachDomainInFile(path, [](std::size_t, std::size_t) {}, sink) == FileReading::read;
}

}  // namespace morvane
