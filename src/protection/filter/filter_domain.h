#pragma once

// The content filter's domain vocabulary: the product's own domain, the rule that reduces what a user or a peer
// typed to a bare domain, the host-name test and the alias families of well-known services.
//
// `FilterDomain::normalized` is the one domain rule shared by the content filter, the device sync and the
// adult-content bridge: sites are compared by it, so its steps are fixed and must not drift.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

struct FilterDomain {
    FilterDomain() = delete;

    // The product's own web domain: it and its subdomains are never blocked or watched.
    static constexpr std::string_view home = "morvane.app";

    // A well-known service's main domain mapped to the other domains that serve the same service, in order.
    using AliasTable = std::map<std::string, std::vector<std::string>, std::less<>>;
    static const AliasTable& aliases();

    // The bare lower-case domain in a host, a domain or a whole address, or nothing when the text holds no
    // acceptable host name. In order: white space goes from both ends and the text is lower-cased; a scheme
    // (everything up to the first "://"), then path, query and fragment (from the first "/", "?" or "#"), then
    // credentials (up to the last "@") and a numeric port (after the last ":") are removed; an international
    // name takes its ASCII form (WebAddress::canonicalHost); full stops go from both ends and one leading
    // "www." is dropped. A name without a full stop, or one that fails
    // `isHostname`, gives nothing.
    static std::optional<std::string> normalized(std::string_view text);

    // Not empty, at most 253 bytes, and only ASCII letters, digits, "-", "." and "_". Label shapes are not
    // checked: a dotted IPv4 address passes.
    static bool isHostname(std::string_view text);

    // The domain followed by its aliases in table order; just the domain when it is not a key. The lookup is
    // exact and one level deep.
    static std::vector<std::string> family(std::string_view domain);
};

}  // namespace morvane
