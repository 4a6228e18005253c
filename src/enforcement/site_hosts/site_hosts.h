#pragma once

#include "platform/web_address.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace morvane {

// A set of bare lower-case domains that can be asked with a string_view without making a string. (The
// adult-domain catalogue, a million names, lives in the filter's compact DomainSet instead.)
struct DomainHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using HostSet = std::unordered_set<std::string, DomainHash, std::equal_to<>>;

// The web-host rules that the browser engine shares with the rest of the system (the scroll guard and the
// adult-content monitor normalise what users type with them). Pure functions; any thread.
struct SiteHosts {
    // The product's own web domain: its hosts are never judged.
    static constexpr std::string_view homeDomain = "morvane.app";

    // The host of a tab's address that can be judged: only http and https addresses, the host in its
    // canonical spelling (WebAddress::canonicalHost: lower case, an international name in ASCII, no dot at
    // either end) without one leading "www."; none for an address that does not parse, has no host, or
    // shows this computer (127.0.0.1, localhost) or the product's own site.
    static std::optional<std::string> webHost(std::string_view address);

    // Whether the host, or a domain it lies under, is in the set: "a.b.example.com" is tested as itself,
    // then "b.example.com", "example.com" and "com".
    static bool matches(std::string_view host, const HostSet& domains);

    // The bare domain of what a user typed, an address or a domain: trimmed, lower-cased, read as an
    // address ("https://" put in front when it has no "://"), its host in its canonical spelling without
    // one leading "www."; none when nothing usable remains. The rules a tab's host is matched against are
    // read with it, so both sides meet in one spelling. The same rule reads the adult-domain catalogue, so
    // it has one home: CatalogueFormat::normalizedDomain.
    static std::optional<std::string> normalizedDomain(std::string_view text);

    // The parts of an address, as WebAddress reads them.
    using Address = WebAddress;
    static std::optional<Address> parseAddress(std::string_view text);

    // A query item's value for an address: everything but letters, digits and "-._~" is escaped, so that
    // the value can never end its item or add another one.
    static std::string encodeQueryValue(std::string_view value);
};

}  // namespace morvane
