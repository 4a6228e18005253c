#include "protection/filter/flow_sniffer.h"

#include "protection/filter/filter_domain.h"
#include "platform/text_rules.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

namespace {

using Result = FlowSniffer::Result;
using ByteSpan = std::span<const std::uint8_t>;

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
// counts as the replacement character, which fails the test like any other non-ASCII letter.
Result hostResult(std::string_view raw) {
    if (raw.size() <= 253 && textrules::isAscii(raw)) {
        char lower[253];
        for (std::size_t i = 0; i < raw.size(); ++i) lower[i] = textrules::asciiLower(raw[i]);
        std::string_view name(lower, raw.size());
        return FilterDomain::isHostname(name) ? Result::host(name) : Result::none();
    }
    if (textrules::isAscii(raw)) return Result::none();  // too long for a host name
    std::string name = textrules::lowercased(raw);
    return FilterDomain::isHostname(name) ? Result::host(name) : Result::none();
}

// The HTTP name rule: spaces and tabs trimmed, lower-cased, a numeric port and full stops at both ends removed.
// Unlike the domain rule it keeps a leading www label and accepts a name without a full stop.
Result named(std::string_view text) {
    auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return Result::none();
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    std::string lower;
    if (!textrules::isAscii(text) || textrules::hasAsciiUpper(text)) {
        lower = textrules::lowercased(text);
        text = lower;
    }
    if (auto colon = text.rfind(':'); colon != std::string_view::npos && textrules::isNumeric(text.substr(colon + 1)))
        text = text.substr(0, colon);
    text = textrules::trimmedChar(text, '.');
    if (text.empty() || !FilterDomain::isHostname(text)) return Result::none();
    return Result::host(text);
}

}  // namespace

Result Result::host(std::string_view name) {
    if (name.size() > sizeof(name_)) return none();
    Result r(Kind::host);
    r.length_ = static_cast<std::uint8_t>(name.size());
    std::memcpy(r.name_, name.data(), name.size());
    return r;
}

namespace {

// How reading a ClientHello body ended. Running out of bytes is told apart by where it happened: in the
// fields before the names the ClientHello may simply be incomplete; inside the name list it is malformed.
enum class Outcome { found, refused, shortBeforeNames, shortInNames };

// Finds the host-name entry of a ClientHello body (the handshake bytes after the 4-byte header).
Outcome readServerName(ByteSpan body, std::string_view& found) {
    if (body.size() < 34) return Outcome::shortBeforeNames;  // version and random
    ByteReader r(body, 34);
    auto skipField = [&r](std::size_t lengthBytes) {
        auto length = r.readInt(lengthBytes);
        return length && r.read(*length);
    };
    if (!skipField(1) || !skipField(2) || !skipField(1)) return Outcome::shortBeforeNames;  // id, ciphers, compression
    if (!r.readInt(2)) return Outcome::shortBeforeNames;  // extensions length (not used)

    std::uint32_t extensionLength = 0;
    for (;;) {
        auto type = r.readInt(2);
        auto length = type ? r.readInt(2) : std::nullopt;
        if (!type || !length) return Outcome::shortBeforeNames;
        if (*type == 0) {
            extensionLength = *length;
            break;
        }
        if (!r.read(*length) || r.remaining() < 2) return Outcome::shortBeforeNames;
    }
    auto extension = r.read(extensionLength);
    if (!extension || extension->size() < 2) return Outcome::shortBeforeNames;  // the list length (not used)

    ByteReader names(*extension, 2);
    while (names.remaining() >= 1) {
        auto nameType = names.readInt(1);
        auto nameLength = names.readInt(2);
        if (!nameLength) return Outcome::shortInNames;
        auto name = names.read(*nameLength);
        if (!name) return Outcome::shortInNames;
        if (*nameType == 0) {
            found = std::string_view(reinterpret_cast<const char*>(name->data()), name->size());
            return Outcome::found;
        }
    }
    return Outcome::refused;
}

}  // namespace

Result FlowSniffer::tlsServerName(ByteSpan data) {
    const std::size_t n = data.size();
    if (n == 0) return Result::needMore();
    if (data[0] != 22) return Result::none();  // not a handshake record
    if (n < 5) return Result::needMore();
    if (data[1] != 3 || data[2] > 4) return Result::none();  // record versions 3.0 to 3.4 only

    // The handshake continues over consecutive handshake records; measure it and note where the bytes end.
    std::size_t pos = 0;
    std::size_t bodies = 0;
    std::size_t total = 0;
    ByteSpan first;
    bool endsInside = false;
    while (pos + 5 <= n && data[pos] == 22) {
        std::size_t length = (std::size_t(data[pos + 3]) << 8) | data[pos + 4];
        std::size_t start = pos + 5;
        std::size_t available = std::min(length, n - start);
        if (available > 0 && bodies++ == 0) first = data.subspan(start, available);
        total += available;
        if (available < length) {
            endsInside = true;
            pos = n;
            break;
        }
        pos = start + length;
    }
    if (!endsInside && pos < n && n - pos < 5 && data[pos] == 22) endsInside = true;  // a header cut short

    // The handshake bytes of every record, joined (only needed when the message spans records).
    auto joined = [&] {
        std::vector<std::uint8_t> out;
        out.reserve(total);
        for (std::size_t p = 0; p + 5 <= n && data[p] == 22;) {
            std::size_t length = (std::size_t(data[p + 3]) << 8) | data[p + 4];
            std::size_t start = p + 5;
            std::size_t available = std::min(length, n - start);
            out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(start),
                       data.begin() + static_cast<std::ptrdiff_t>(start + available));
            if (available < length) break;
            p = start + length;
        }
        return out;
    };

    if (total < 4) {
        if (n < limit) return Result::needMore();
        return endsInside ? Result::needMore() : Result::none();
    }
    std::vector<std::uint8_t> all;
    ByteSpan hs = first;
    if (first.size() < 4) {
        all = joined();
        hs = all;
    }
    if (hs[0] != 1) return Result::none();  // not a ClientHello
    std::size_t messageLength = (std::size_t(hs[1]) << 16) | (std::size_t(hs[2]) << 8) | hs[3];
    const bool complete = total >= messageLength + 4;

    // Read in place from the first record. The server name nearly always lies there; only when its bytes run
    // out while more records follow is the whole handshake joined and read again. What was read in place is
    // the beginning of the joined bytes, so an answer found there is the answer.
    std::string_view found;
    Outcome outcome = readServerName(hs.subspan(4), found);
    bool shortened = outcome == Outcome::shortBeforeNames || outcome == Outcome::shortInNames;
    if (shortened && hs.size() < total) {
        all = joined();
        outcome = readServerName(ByteSpan(all).subspan(4), found);
    }
    switch (outcome) {
        case Outcome::found: return hostResult(found);
        case Outcome::refused:
        case Outcome::shortInNames: return Result::none();
        case Outcome::shortBeforeNames: break;
    }
    // A field that does not fit: wait for the rest of an incomplete ClientHello, up to the limit.
    return (!complete && n < limit) ? Result::needMore() : Result::none();
}

namespace {
constexpr std::array<std::string_view, 8> kHttpMethods{"GET ",    "POST ",    "HEAD ",  "PUT ",
                                                       "DELETE ", "OPTIONS ", "PATCH ", "CONNECT "};
}  // namespace

bool FlowSniffer::httpHeadOverruns(ByteSpan data) {
    if (data.size() < httpLimit) return false;
    std::string_view text(reinterpret_cast<const char*>(data.data()), httpLimit);
    return std::any_of(kHttpMethods.begin(), kHttpMethods.end(), [&](std::string_view m) { return text.starts_with(m); }) &&
           text.find("\r\n\r\n") == std::string_view::npos;
}

Result FlowSniffer::httpHost(ByteSpan data) {
    std::string_view text(reinterpret_cast<const char*>(data.data()), std::min(data.size(), httpLimit));
    const auto& methods = kHttpMethods;
    auto method = std::find_if(methods.begin(), methods.end(), [&](std::string_view m) { return text.starts_with(m); });
    if (method == methods.end()) {
        bool beginning = std::any_of(methods.begin(), methods.end(), [&](std::string_view m) {
            return text.size() < m.size() && m.starts_with(text);
        });
        return beginning ? Result::needMore() : Result::none();
    }
    auto fallback = [&] { return data.size() < httpLimit ? Result::needMore() : Result::none(); };

    const auto blockEnd = text.find("\r\n\r\n");
    const bool complete = blockEnd != std::string_view::npos;
    if (complete) text = text.substr(0, blockEnd);

    auto firstEnd = text.find("\r\n");
    std::string_view firstLine = text.substr(0, firstEnd);
    if (*method == "CONNECT ") {
        // The authority is the second word of the request line. While that word runs to the end of the
        // bytes seen it may be cut short, so it is only taken once a space or a line break follows it.
        std::size_t start = firstLine.find_first_not_of(' ', firstLine.find(' '));
        if (start != std::string_view::npos) {
            std::size_t end = firstLine.find(' ', start);
            std::string_view authority = firstLine.substr(start, end == std::string_view::npos ? end : end - start);
            bool mayBeCut = !complete && firstEnd == std::string_view::npos && end == std::string_view::npos;
            if (mayBeCut) return fallback();
            return named(authority);
        }
    }

    for (std::size_t lineStart = firstEnd; lineStart != std::string_view::npos;) {
        lineStart += 2;
        std::size_t lineEnd = text.find("\r\n", lineStart);
        std::string_view line = text.substr(lineStart, lineEnd == std::string_view::npos ? lineEnd : lineEnd - lineStart);
        if (line.size() > 5) {
            char head[5];
            for (std::size_t i = 0; i < 5; ++i) head[i] = textrules::asciiLower(line[i]);
            if (std::string_view(head, 5) == "host:") {
                if (!complete && lineEnd == std::string_view::npos) return fallback();  // the value may be cut
                return named(line.substr(5));
            }
        }
        lineStart = lineEnd;
    }
    return complete ? Result::none() : fallback();
}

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
