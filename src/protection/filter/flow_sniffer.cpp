#include "protection/filter/flow_sniffer.h"

#include "protection/filter/filter_domain.h"
#include "platform/text_rules.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

namespace {

using Result = FlowSniffer::Result;
using ByteSpan = std::span<const std::uint8_t>;

constexpr std::uint8_t kAlertRecord = 21;
constexpr std::uint8_t kHandshakeRecord = 22;

// A cursor over bytes. A read that does not fit yields nothing and leaves the cursor where it was.
class ByteReader {
public:
    ByteReader(ByteSpan bytes, std::size_t position) : bytes_(bytes), position_(position) {}

    std::optional<std::uint32_t> readInt(std::size_t count) {
        if (count > remaining()) return std::nullopt;
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < count; ++i) v = (v << 8) | bytes_[position_ + i];
        position_ += count;
        return v;
    }
    std::optional<ByteSpan> read(std::size_t count) {
        if (count > remaining()) return std::nullopt;
        ByteSpan out = bytes_.subspan(position_, count);
        position_ += count;
        return out;
    }
    std::size_t remaining() const { return position_ <= bytes_.size() ? bytes_.size() - position_ : 0; }

private:
    ByteSpan bytes_;
    std::size_t position_;
};

// A name read from the flow: lower-cased, and a host only when it passes the host-name test. Malformed UTF-8
// counts as the replacement character, which fails the test like any other non-ASCII letter. A name that
// fails is no name a real client sends.
Result hostResult(std::string_view raw) {
    if (raw.size() <= 253 && textrules::isAscii(raw)) {
        char lower[253];
        for (std::size_t i = 0; i < raw.size(); ++i) lower[i] = textrules::asciiLower(raw[i]);
        std::string_view name(lower, raw.size());
        return FilterDomain::isHostname(name) ? Result::host(name) : Result::unreadable();
    }
    if (textrules::isAscii(raw)) return Result::unreadable();  // too long for a host name
    std::string name = textrules::lowercased(raw);
    return FilterDomain::isHostname(name) ? Result::host(name) : Result::unreadable();
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmedBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view lowerB) {
    if (a.size() != lowerB.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (textrules::asciiLower(a[i]) != lowerB[i]) return false;
    return true;
}

// A bracketed IPv6 literal, with or without a port: an address, not a name.
bool isBracketedAddress(std::string_view text) {
    if (text.empty() || text.front() != '[') return false;
    auto close = text.find(']');
    if (close == std::string_view::npos || close < 2) return false;
    for (char c : text.substr(1, close - 1))
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    std::string_view rest = text.substr(close + 1);
    if (rest.empty()) return true;
    return rest.front() == ':' && std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The HTTP name rule: spaces and tabs trimmed, lower-cased, a numeric port and full stops at both ends removed.
// Unlike the domain rule it keeps a leading www label and accepts a name without a full stop. An empty value,
// or an address, names nothing; a value that is not a host name cannot be read.
Result named(std::string_view text) {
    text = trimmedBlanks(text);
    if (text.empty() || isBracketedAddress(text)) return Result::none();
    std::string lower;
    if (!textrules::isAscii(text) || textrules::hasAsciiUpper(text)) {
        lower = textrules::lowercased(text);
        text = lower;
    }
    if (auto colon = text.rfind(':'); colon != std::string_view::npos && textrules::isNumeric(text.substr(colon + 1)))
        text = text.substr(0, colon);
    text = textrules::trimmedChar(text, '.');
    if (text.empty()) return Result::none();
    if (!FilterDomain::isHostname(text)) return Result::unreadable();
    return Result::host(text);
}

}  // namespace

Result Result::host(std::string_view name) {
    if (name.size() > sizeof(name_)) return unreadable();
    Result r(Kind::host);
    r.length_ = static_cast<std::uint8_t>(name.size());
    std::memcpy(r.name_, name.data(), name.size());
    return r;
}

namespace {

// How reading a ClientHello body ended.
enum class Outcome {
    found,      // a host-name entry
    noName,     // the whole message was read and it has no server-name extension
    malformed,  // the whole message was read and a field does not fit, or the server names are malformed
    cut,        // the bytes ran out before the message did
};

// Finds the host-name entry of a ClientHello body (the handshake bytes after the 4-byte header). `whole`: the
// body is the whole message, so that running out of bytes means it is malformed (or, between extensions,
// that it has no server name), not that more is to come.
Outcome readServerName(ByteSpan body, bool whole, std::string_view& found) {
    const Outcome short_ = whole ? Outcome::malformed : Outcome::cut;
    if (body.size() < 34) return short_;  // version and random
    ByteReader r(body, 34);
    auto skipField = [&r](std::size_t lengthBytes) {
        auto length = r.readInt(lengthBytes);
        return length && r.read(*length);
    };
    if (!skipField(1) || !skipField(2) || !skipField(1)) return short_;  // id, ciphers, compression
    if (whole && r.remaining() == 0) return Outcome::noName;                  // no extensions at all
    if (!r.readInt(2)) return short_;                                        // extensions length (not used)

    std::uint32_t extensionLength = 0;
    for (;;) {
        if (r.remaining() == 0) return whole ? Outcome::noName : Outcome::cut;
        auto type = r.readInt(2);
        auto length = type ? r.readInt(2) : std::nullopt;
        if (!type || !length) return short_;
        if (*type == 0) {
            extensionLength = *length;
            break;
        }
        if (!r.read(*length)) return short_;
    }
    auto extension = r.read(extensionLength);
    if (!extension) return short_;
    if (extension->size() < 2) return Outcome::malformed;  // the list length (not used)

    // Servers take the one host-name entry; a list without one, or one that runs past its extension, is
    // not what a client sends.
    ByteReader names(*extension, 2);
    while (names.remaining() >= 1) {
        auto nameType = names.readInt(1);
        auto nameLength = names.readInt(2);
        if (!nameLength) return Outcome::malformed;
        auto name = names.read(*nameLength);
        if (!name) return Outcome::malformed;
        if (*nameType == 0) {
            found = std::string_view(reinterpret_cast<const char*>(name->data()), name->size());
            return Outcome::found;
        }
    }
    return Outcome::malformed;
}

// The records of a TLS opening: handshake bodies are handed to `take` in order; alert records are read past
// (servers that drop warning alerts read the handshake on after them); any other record stops the walk.
struct RecordWalk {
    std::size_t total = 0;    // handshake bytes
    ByteSpan first;           // the first non-empty handshake body
    bool endsInside = false;  // the bytes end inside a record or its header
    bool foreign = false;     // the walk stopped at a record of another type
};

template <class Take>
RecordWalk walkRecords(ByteSpan data, Take&& take) {
    RecordWalk walk;
    const std::size_t n = data.size();
    std::size_t pos = 0;
    while (pos < n) {
        if (n - pos < 5) {
            walk.endsInside = true;
            break;
        }
        const std::uint8_t type = data[pos];
        if (type != kHandshakeRecord && type != kAlertRecord) {
            walk.foreign = true;
            break;
        }
        const std::size_t length = (std::size_t(data[pos + 3]) << 8) | data[pos + 4];
        const std::size_t start = pos + 5;
        const std::size_t available = std::min(length, n - start);
        if (type == kHandshakeRecord && available > 0) {
            ByteSpan body = data.subspan(start, available);
            if (walk.total == 0) walk.first = body;
            walk.total += available;
            take(body);
        }
        if (available < length) {
            walk.endsInside = true;
            break;
        }
        pos = start + length;
    }
    return walk;
}

}  // namespace

Result FlowSniffer::tlsServerName(ByteSpan data) {
    const std::size_t n = data.size();
    if (n == 0) return Result::needMore();
    if (data[0] != kHandshakeRecord && data[0] != kAlertRecord) return Result::none();
    if (n < 2) return Result::needMore();
    // Servers do not check a ClientHello's record version beyond its first byte, which one wants to be 3
    // and another below 16: anything else is not TLS to any of them.
    if (data[1] >= 0x10) return Result::none();
    if (n < 5) return Result::needMore();

    const RecordWalk walk = walkRecords(data, [](ByteSpan) {});
    auto joined = [&] {
        std::vector<std::uint8_t> out;
        out.reserve(walk.total);
        walkRecords(data, [&out](ByteSpan body) { out.insert(out.end(), body.begin(), body.end()); });
        return out;
    };
    // Bytes run out without a name: more may come below the limit; at it, no real client's opening is
    // still incomplete. A record of another kind before the ClientHello is whole stops every server.
    auto incomplete = [&] {
        if (walk.foreign || n >= limit) return Result::unreadable();
        return Result::needMore();
    };

    if (walk.total < 4) return incomplete();
    std::vector<std::uint8_t> all;
    ByteSpan hs = walk.first;
    if (hs.size() < 4) {
        all = joined();
        hs = all;
    }
    if (hs[0] != 1) return Result::unreadable();  // a client opens with a ClientHello and nothing else
    const std::size_t messageLength = (std::size_t(hs[1]) << 16) | (std::size_t(hs[2]) << 8) | hs[3];
    const bool complete = walk.total >= messageLength + 4;

    // Read in place from the first record. The server name nearly always lies there; only when its bytes run
    // out while more records follow is the whole handshake joined and read again. What was read in place is
    // the beginning of the joined bytes, so an answer found there is the answer.
    auto body = [messageLength](ByteSpan handshake) {
        return handshake.subspan(4, std::min(handshake.size() - 4, messageLength));
    };
    std::string_view found;
    Outcome outcome = readServerName(body(hs), complete && hs.size() >= messageLength + 4, found);
    if (outcome == Outcome::cut && hs.size() < walk.total) {
        all = joined();
        outcome = readServerName(body(all), complete, found);
    }
    switch (outcome) {
        case Outcome::found: return hostResult(found);
        case Outcome::noName: return Result::none();
        case Outcome::malformed: return Result::unreadable();
        case Outcome::cut: break;
    }
    return incomplete();
}

namespace {

// The characters of an HTTP token (a method, a header name).
bool isTokenChar(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view lowerPrefix) {
    return text.size() >= lowerPrefix.size() && equalsIgnoringCase(text.substr(0, lowerPrefix.size()), lowerPrefix);
}

// The authority of an absolute request target ("scheme://authority/path"), without user information; empty
// when the target has none.
std::string_view targetAuthority(std::string_view target) {
    auto separator = target.find("://");
    if (separator == std::string_view::npos || separator == 0) return {};
    std::string_view scheme = target.substr(0, separator);
    if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return {};
    for (char c : scheme)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
    std::string_view authority = target.substr(separator + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    return authority;
}

// The names one request head gives: they must all be the same host.
class NameTally {
public:
    void add(const Result& name) {
        if (name.kind() == Result::Kind::unreadable) unreadable_ = true;
        else if (name.isHost() && !host_) host_ = name;
        else if (name.isHost() && !(*host_ == name)) unreadable_ = true;
    }
    Result result() const {
        if (unreadable_) return Result::unreadable();
        return host_ ? *host_ : Result::none();
    }

private:
    std::optional<Result> host_;
    bool unreadable_ = false;
};

// The framing headers of one head.
struct Framing {
    std::optional<std::uint64_t> contentLength;
    bool transferEncoding = false;
    int chunked = 0;           // how often "chunked" is named
    bool lastChunked = false;  // the last coding named is "chunked"
    bool upgrade = false;
    bool bad = false;

    void addContentLength(std::string_view value) {
        // A list of equal lengths counts as one (RFC 9110); anything else cannot be read the same way by all.
        for (std::size_t start = 0; start <= value.size();) {
            std::size_t comma = std::min(value.find(',', start), value.size());
            std::string_view item = trimmedBlanks(value.substr(start, comma - start));
            start = comma + 1;
            if (item.empty() || item.size() > 18 ||
                !std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                bad = true;
                return;
            }
            std::uint64_t length = 0;
            for (char c : item) length = length * 10 + static_cast<std::uint64_t>(c - '0');
            if (contentLength && *contentLength != length) bad = true;
            contentLength = length;
        }
    }
    void addTransferEncoding(std::string_view value) {
        transferEncoding = true;
        for (std::size_t start = 0; start <= value.size();) {
            std::size_t comma = std::min(value.find(',', start), value.size());
            std::string_view coding = trimmedBlanks(value.substr(start, comma - start));
            start = comma + 1;
            coding = trimmedBlanks(coding.substr(0, coding.find(';')));
            if (coding.empty()) continue;
            lastChunked = equalsIgnoringCase(coding, "chunked");
            chunked += lastChunked;
        }
    }
};

}  // namespace

FlowSniffer::HttpRequest FlowSniffer::readHttpRequest(ByteSpan data) {
    HttpRequest out;
    const bool atLimit = data.size() >= httpLimit;
    const std::string_view text(reinterpret_cast<const char*>(data.data()), std::min(data.size(), httpLimit));
    auto notRequest = [&out] {
        out.name = Result::none();
        return out;
    };
    // The head has not ended: more may come, up to the limit, past which no real client's head runs.
    auto unfinished = [&out, atLimit] {
        out.name = atLimit ? Result::unreadable() : Result::needMore();
        return out;
    };

    // Servers pass over empty lines before the request line.
    std::size_t start = 0;
    while (start < text.size() && (text[start] == '\r' || text[start] == '\n')) ++start;
    if (start == text.size()) return unfinished();

    // The request line: a method (any token), blanks, the target, and a last word "HTTP/..." (a target may
    // hold blanks for some servers). A line ends at a line feed; a carriage return before it is dropped.
    std::size_t i = start;
    while (i < text.size() && isTokenChar(static_cast<unsigned char>(text[i]))) ++i;
    if (i == start) return notRequest();
    if (i == text.size()) return atLimit ? notRequest() : unfinished();
    if (!isBlank(text[i])) return notRequest();
    std::size_t lineEnd = text.find('\n', i);
    if (lineEnd == std::string_view::npos) return unfinished();
    std::string_view line = text.substr(start, lineEnd - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view method = line.substr(0, i - start);
    const std::string_view rest = trimmedBlanks(line.substr(i - start));
    const auto lastBlank = rest.find_last_of(" \t");
    if (lastBlank == std::string_view::npos || !startsWithIgnoringCase(rest.substr(lastBlank + 1), "http/"))
        return notRequest();  // another protocol, or an HTTP/0.9 request, which names no host
    out.isRequest = true;
    const std::string_view target = rest.substr(0, rest.find_first_of(" \t"));

    NameTally names;
    const bool connect = method == "CONNECT";
    if (connect) names.add(named(target.find("://") == std::string_view::npos ? target : targetAuthority(target)));
    else names.add(named(targetAuthority(target)));

    // The header lines, up to the empty line. A line that begins with a blank continues the one before it
    // (an obsolete fold, which some servers still join).
    enum class Field { other, host, contentLength, transferEncoding, upgrade };
    Framing framing;
    Field field = Field::other;
    std::string_view value;
    std::string folded;
    auto finish = [&] {
        switch (field) {
            case Field::host: names.add(named(value)); break;
            case Field::contentLength: framing.addContentLength(value); break;
            case Field::transferEncoding: framing.addTransferEncoding(value); break;
            case Field::upgrade: framing.upgrade = framing.upgrade || !value.empty(); break;
            case Field::other: break;
        }
        field = Field::other;
        folded.clear();
    };
    for (std::size_t pos = lineEnd + 1;;) {
        const std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) return unfinished();
        std::string_view header = text.substr(pos, end - pos);
        if (header.ends_with('\r')) header.remove_suffix(1);
        pos = end + 1;
        if (header.empty()) {
            finish();
            out.headLength = pos;
            break;
        }
        if (isBlank(header.front())) {
            if (field != Field::other) {
                if (folded.empty()) folded.assign(value);
                folded.push_back(' ');
                folded.append(trimmedBlanks(header));
                value = folded;
            }
            continue;
        }
        finish();
        const auto colon = header.find(':');
        if (colon == std::string_view::npos) continue;  // no header: servers refuse it or pass it over
        const std::string_view name = trimmedBlanks(header.substr(0, colon));
        value = trimmedBlanks(header.substr(colon + 1));
        if (equalsIgnoringCase(name, "host")) field = Field::host;
        else if (equalsIgnoringCase(name, "content-length")) field = Field::contentLength;
        else if (equalsIgnoringCase(name, "transfer-encoding")) field = Field::transferEncoding;
        else if (equalsIgnoringCase(name, "upgrade")) field = Field::upgrade;
    }

    // The body: chunked only when "chunked" is the last coding and named once, and no length is given
    // beside it; a request whose body servers could measure differently is not read.
    if (framing.transferEncoding) {
        if (framing.contentLength || framing.chunked != 1 || !framing.lastChunked) framing.bad = true;
        else out.body = HttpRequest::Body::chunked;
    } else if (framing.contentLength && *framing.contentLength > 0) {
        out.body = HttpRequest::Body::length;
        out.bodyLength = *framing.contentLength;
    }
    out.switches = connect || framing.upgrade;
    out.name = framing.bad ? Result::unreadable() : names.result();
    return out;
}

Result FlowSniffer::httpHost(ByteSpan data) { return readHttpRequest(data).name; }

bool FlowSniffer::isAddress(std::string_view text) {
    if (text.find(':') != std::string_view::npos) return true;
    std::size_t groups = 0;
    for (std::size_t start = 0;;) {
        std::size_t dot = text.find('.', start);
        std::string_view group = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (group.empty() || !textrules::isNumeric(group) || ++groups > 4) return false;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return groups == 4;
}

}  // namespace morvane
