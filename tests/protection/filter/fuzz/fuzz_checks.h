#pragma once

// The checks behind the filter's fuzz targets, shared with the regression test that replays saved inputs.
// Sanitizers catch bad memory use; these add what a correct answer must look like. A broken expectation
// aborts, so that the fuzzer keeps the input.

#include "protection/filter/catalogue_format.h"
#include "protection/filter/domain_set.h"
#include "protection/filter/filter_domain.h"
#include "protection/filter/filter_engine.h"
#include "protection/filter/flow_sniffer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace morvane::fuzz {

inline void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline bool isLowerHostname(std::string_view name) {
    if (!FilterDomain::isHostname(name)) return false;
    for (char c : name)
        if (c >= 'A' && c <= 'Z') return false;
    return true;
}

// Both readers on the same opening bytes: an answer is a valid lower-case host name, or no name. A host read
// from the first bytes of a flow must not change once more bytes arrive (a cut name would be a wrong name).
inline void checkSniffer(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    using Reader = FlowSniffer::Result (*)(std::span<const std::uint8_t>);
    for (Reader read : {Reader(&FlowSniffer::tlsServerName), Reader(&FlowSniffer::httpHost)}) {
        auto result = read(bytes);
        if (result.isHost()) require(isLowerHostname(result.hostName()), "a host result is a lower-case host name");
        else require(result.hostName().empty(), "only a host result carries a name");
        for (std::size_t cut : {size / 2, size * 7 / 8}) {
            auto early = read(bytes.first(cut));
            if (early.isHost()) require(early == result, "a host read from fewer bytes stays the host");
        }
    }
    (void)FlowSniffer::isAddress(std::string_view(reinterpret_cast<const char*>(data), size));
}

// A catalogue text: the set holds exactly the domains the one-line rule gives for its lines, every entry is
// found by its own name and through a subdomain, and erasing every entry from a copy leaves the original whole.
inline void checkCatalogue(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    DomainSet set = DomainSet::parsing(text);

    std::set<std::string> expected;
    bool utf8 = CatalogueFormat::forEachDomain(text, [&](std::string_view d) { expected.emplace(d); });
    require(utf8 || set.isEmpty(), "a text that is not UTF-8 gives an empty set");
    require(set.count() == expected.size(), "one entry per distinct domain");
    for (const auto& d : expected) {
        require(set.contains(d), "every domain of the text is in the set");
        require(set.match(d) == std::string_view(d), "an entry matches itself");
        if (d.find('.') == std::string::npos) continue;  // a one-label entry only matches itself
        std::string sub = "zq." + d;
        auto m = set.match(sub);
        require(m.has_value(), "a subdomain of an entry matches");
        require(sub.ends_with(*m) && m->size() >= d.size(), "the most specific entry wins");
    }

    DomainSet copy = set;
    for (const auto& d : expected) require(copy.erase(d), "every entry can be erased");
    require(copy.isEmpty(), "nothing is left after erasing every entry");
    require(set.count() == expected.size(), "erasing from a copy leaves the original whole");

    FilterRules rules;
    rules.adultUntil = Date(1);
    FilterEngine engine(rules, set);
    for (const auto& d : expected) {
        auto v = engine.verdict(d, Date(0));
        require(v.kind != FilterVerdict::Kind::watch, "the adult rule never watches");
    }
}

}  // namespace morvane::fuzz
