#include "enforcement/site_hosts/site_hosts.h"

#include "platform/text_rules.h"
#include "protection/filter/catalogue_format.h"

namespace morvane {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hexValue(char c) { return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) {
    switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
        return true;
    default:
        return false;
    }
}

// Every "%" starts a two-digit escape and every character is one of `allowed`.
template <class Allowed>
bool validPart(std::string_view s, Allowed allowed) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '%') {
            if (i + 2 >= s.size()) return false;
            if (!isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
            i += 2;
        } else if (!allowed(c)) {
            return false;
        }
    }
    return true;
}

std::string percentDecoded(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string asciiLowercased(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// One leading "www." dropped, then dots trimmed from both ends.
std::string bareHost(std::string host) {
    if (host.starts_with("www.")) host.erase(0, 4);
    std::size_t begin = host.find_first_not_of('.');
    if (begin == std::string::npos) return {};
    std::size_t end = host.find_last_not_of('.');
    return host.substr(begin, end - begin + 1);
}

}  // namespace

std::optional<SiteHosts::Address> SiteHosts::parseAddress(std::string_view text) {
    Address a;
    std::string_view rest = text;

    // Scheme: a letter, then letters, digits, "+", "-" or ".", ended by ":" before any "/", "?" or "#".
    if (!rest.empty() && isAlpha(rest[0])) {
        std::size_t i = 1;
        while (i < rest.size() && (isAlpha(rest[i]) || isDigit(rest[i]) || rest[i] == '+' || rest[i] == '-' ||
                                   rest[i] == '.'))
            ++i;
        if (i < rest.size() && rest[i] == ':') {
            a.scheme = std::string(rest.substr(0, i));
            rest.remove_prefix(i + 1);
        }
    }

    // Path, query and fragment are taken as they come: characters an address should have escaped there
    // (quotes, spaces, backslashes) do not hide the host from judgement.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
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
        if (authority.starts_with("[")) {
            auto close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            host = authority.substr(0, close + 1);
            std::string_view inner = host.substr(1, host.size() - 2);
            for (char c : inner)
                if (!(isHex(c) || c == ':' || c == '.' || isUnreserved(c) || isSubDelim(c))) return std::nullopt;
            std::string_view after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':') return std::nullopt;
                port = after.substr(1);
            }
        } else {
            auto colon = authority.rfind(':');
            host = authority.substr(0, colon);
            if (colon != std::string_view::npos) port = authority.substr(colon + 1);
            if (!validPart(host, [](char c) { return isUnreserved(c) || isSubDelim(c); })) return std::nullopt;
        }
        for (char c : port)
            if (!isDigit(c)) return std::nullopt;
        if (!port.empty()) {
            if (port.size() > 9) return std::nullopt;
            a.port = std::stoi(std::string(port));
        }
        a.host = percentDecoded(host);
    }

    a.path = std::string(rest);
    return a;
}

std::optional<std::string> SiteHosts::webHost(std::string_view address) {
    auto parts = parseAddress(address);
    if (!parts || !parts->scheme || !parts->host) return std::nullopt;
    std::string scheme = asciiLowercased(*parts->scheme);
    if (scheme != "http" && scheme != "https") return std::nullopt;
    std::string host = bareHost(asciiLowercased(*parts->host));
    if (host.empty() || host == "127.0.0.1" || host == "localhost") return std::nullopt;
    static const HostSet home = {std::string(homeDomain)};
    if (matches(host, home)) return std::nullopt;
    return host;
}

bool SiteHosts::matches(std::string_view host, const HostSet& domains) {
    for (;;) {
        if (domains.find(host) != domains.end()) return true;
        auto dot = host.find('.');
        if (dot == std::string_view::npos) return false;
        host.remove_prefix(dot + 1);
    }
}

std::optional<std::string> SiteHosts::normalizedDomain(std::string_view text) {
    return CatalogueFormat::normalizedDomain(text);
}

std::string SiteHosts::encodeQueryValue(std::string_view value) { return textrules::percentEncoded(value); }

}  // namespace morvane
