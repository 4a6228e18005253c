#include "protection/filter/filter_domain.h"

#include "platform/text_rules.h"
#include "platform/web_address.h"

namespace morvane {

const FilterDomain::AliasTable& FilterDomain::aliases() {
    // The table is not symmetric beyond the X and Twitter pair: members are not keys.
    static const AliasTable table{
        {"x.com", {"twitter.com", "t.co"}},
        {"twitter.com", {"x.com", "t.co"}},
        {"youtube.com", {"youtu.be", "youtube-nocookie.com"}},
        {"facebook.com", {"fb.com", "messenger.com"}},
        {"instagram.com", {"cdninstagram.com"}},
        {"reddit.com", {"redd.it"}},
        {"twitch.tv", {"ttvnw.net"}},
    };
    return table;
}

bool FilterDomain::isHostname(std::string_view text) {
    if (text.empty() || text.size() > 253) return false;
    for (unsigned char c : text)
        if (!textrules::isHostnameByte(c)) return false;
    return true;
}

std::optional<std::string> FilterDomain::normalized(std::string_view text) {
    const std::string lower = textrules::lowercased(textrules::trimmedWhitespace(text, true));
    std::string_view s = lower;
    if (auto scheme = s.find("://"); scheme != std::string_view::npos) s.remove_prefix(scheme + 3);
    if (auto rest = s.find_first_of("/?#"); rest != std::string_view::npos) s = s.substr(0, rest);
    if (auto at = s.rfind('@'); at != std::string_view::npos) s.remove_prefix(at + 1);
    // A tail that is not a port stays, and the colon then fails the host-name test.
    if (auto colon = s.rfind(':'); colon != std::string_view::npos && textrules::isNumeric(s.substr(colon + 1)))
        s = s.substr(0, colon);
    // An international name is compared in its ASCII form, the one a connection's opening names.
    std::string ascii;
    if (!textrules::isAscii(s)) {
        ascii = WebAddress::canonicalHost(s);
        s = ascii;
    }
    s = textrules::trimmedChar(s, '.');
    if (s.starts_with("www.")) s.remove_prefix(4);
    if (s.find('.') == std::string_view::npos) return std::nullopt;
    if (!isHostname(s)) return std::nullopt;
    return std::string(s);
}

std::vector<std::string> FilterDomain::family(std::string_view domain) {
    std::vector<std::string> out{std::string(domain)};
    const auto& table = aliases();
    if (auto it = table.find(domain); it != table.end()) out.insert(out.end(), it->second.begin(), it->second.end());
    return out;
}

}  // namespace morvane
