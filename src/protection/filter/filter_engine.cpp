#include "protection/filter/filter_engine.h"

#include "protection/filter/filter_domain.h"
#include "platform/text_rules.h"

namespace morvane {

namespace {

DomainSet familiesOf(const std::optional<FilterRules::Focus>& rule) {
    DomainSet set;
    if (!rule) return set;
    for (const auto& domain : rule->domains)
        for (const auto& member : FilterDomain::family(domain)) set.insert(member);
    return set;
}

// Each member of each domain's family, mapped to the domain whose family claimed it first.
FilterEngine::NameMap claim(const std::vector<std::string>& domains) {
    FilterEngine::NameMap names;
    for (const auto& domain : domains)
        for (auto& member : FilterDomain::family(domain)) names.try_emplace(std::move(member), domain);
    return names;
}

template <class Map>
DomainSet keysOf(const Map& map) {
    DomainSet set;
    set.reserve(map.size());
    for (const auto& [key, value] : map) set.insert(key);
    return set;
}

bool isHomeDomain(std::string_view h) {
    constexpr std::string_view home = FilterDomain::home;
    if (h == home) return true;
    return h.size() > home.size() && h.ends_with(home) && h[h.size() - home.size() - 1] == '.';
}

}  // namespace

struct FilterEngine::RuleIndex {
    struct Entry {
        std::string name;
        std::uint64_t hash = 0;
        bool focus = false;
        bool creator = false;
        std::optional<FilterRules::Scroll::Closed> closure;
        std::optional<std::string> budget;
    };
    std::vector<Entry> entries;
    std::vector<std::int32_t> slots;  // open addressing over `entries`, -1 for an empty slot
    std::size_t mask = 0;

    Entry& add(const std::string& name) {
        Entry& e = entries.emplace_back();
        e.name = name;
        e.hash = DomainSet::hash(name);
        return e;
    }

    // Merges entries of the same name, then builds the index.
    void finish() {
        std::vector<Entry> merged;
        std::unordered_map<std::string_view, std::size_t> seen;
        merged.reserve(entries.size());
        for (const auto& e : entries) {  // the keys refer to these names, so they are copied, not moved
            auto [it, fresh] = seen.try_emplace(e.name, merged.size());
            if (fresh) {
                merged.push_back(e);
                continue;
            }
            Entry& m = merged[it->second];
            m.focus |= e.focus;
            m.creator |= e.creator;
            if (e.closure) m.closure = e.closure;
            if (e.budget) m.budget = e.budget;
        }
        entries = std::move(merged);
        std::size_t capacity = 8;
        while (capacity < entries.size() * 2) capacity *= 2;
        mask = capacity - 1;
        slots.assign(capacity, -1);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            std::size_t s = entries[i].hash & mask;
            while (slots[s] >= 0) s = (s + 1) & mask;
            slots[s] = static_cast<std::int32_t>(i);
        }
    }

    const Entry* find(std::string_view name, std::uint64_t hash) const {
        for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
            std::int32_t i = slots[s];
            if (i < 0) return nullptr;
            const Entry& e = entries[static_cast<std::size_t>(i)];
            if (e.hash == hash && e.name == name) return &e;
        }
    }
};

FilterEngine::FilterEngine(FilterRules rules, DomainSet adult) : rules_(std::move(rules)), adult_(std::move(adult)) {
    focus_ = familiesOf(rules_.focus);
    creator_ = familiesOf(rules_.creator);
    adultExtra_ = DomainSet(rules_.adultExtra);

    std::vector<std::string> budgetDomains;
    for (const auto& b : rules_.budgets) budgetDomains.push_back(b.domain);
    budgetNames_ = claim(budgetDomains);
    budgetSet_ = keysOf(budgetNames_);

    if (rules_.scroll) {
        scrollNames_ = claim(rules_.scroll->watched);
        // A member closed by several closures stays closed until the latest of them ends, whichever came
        // first in the list (on equal ends, the first one names the block).
        for (const auto& closure : rules_.scroll->closed) {
            for (auto& member : FilterDomain::family(closure.domain)) {
                auto [it, inserted] = quitNames_.try_emplace(std::move(member), closure);
                if (!inserted && closure.until > it->second.until) it->second = closure;
            }
        }
    }
    scrollSet_ = keysOf(scrollNames_);
    quitSet_ = keysOf(quitNames_);

    auto index = std::make_shared<RuleIndex>();
    // The extra adult domains (a commitment's personal domains, up to a few hundred thousand) stay in their
    // compact set: here each would cost an entry several times its size.
    focus_.forEach([&](std::string_view d) { index->add(std::string(d)).focus = true; });
    creator_.forEach([&](std::string_view d) { index->add(std::string(d)).creator = true; });
    for (const auto& [member, closure] : quitNames_) index->add(member).closure = closure;
    for (const auto& [member, budget] : budgetNames_) index->add(member).budget = budget;
    index->finish();
    index_ = std::move(index);
}

FilterVerdict FilterEngine::verdict(std::string_view host, Date now) const {
    return verdict(host, now, [](std::string_view) { return false; });
}

FilterVerdict FilterEngine::verdict(std::string_view host, Date now, SpentTest spent) const {
    // Lower-case into a buffer on the stack; only very long or non-ASCII hosts take the slow road.
    char buffer[256];
    if (host.size() <= sizeof buffer) {
        unsigned char high = 0;
        for (std::size_t i = 0; i < host.size(); ++i) {
            high |= static_cast<unsigned char>(host[i]);
            buffer[i] = textrules::asciiLower(host[i]);
        }
        if (high < 0x80) return judge(textrules::trimmedChar(std::string_view(buffer, host.size()), '.'), now, spent);
    }
    std::string lower = textrules::lowercased(host);
    return judge(textrules::trimmedChar(lower, '.'), now, spent);
}

FilterVerdict FilterEngine::judge(std::string_view h, Date now, SpentTest spent) const {
    if (isHomeDomain(h)) return FilterVerdict::allow();
    DomainSet::HostQuery query(h);

    const bool adultOn = rules_.adultUntil && *rules_.adultUntil > now;
    if (adultOn) {
        if (auto entry = adult_.match(query)) return FilterVerdict::block(FilterReason::adult, *entry);
        if (auto entry = adultExtra_.match(query)) return FilterVerdict::block(FilterReason::adult, *entry);
    }

    // The most specific entry of each rule, found in one pass over the host and its parents. A closure
    // counts only while it runs: a lapsed closure of a subdomain does not hide a running one of its parent.
    using Entry = RuleIndex::Entry;
    const Entry* focus = nullptr;
    const Entry* creator = nullptr;
    const Entry* closed = nullptr;
    const Entry* budget = nullptr;
    if (index_ && !index_->entries.empty()) {
        for (std::size_t i = 0; i < query.size(); ++i) {
            const Entry* e = index_->find(query.candidate(i), query.hash(i));
            if (!e) continue;
            if (!focus && e->focus) focus = e;
            if (!creator && e->creator) creator = e;
            if (!closed && e->closure && e->closure->until > now) closed = e;
            if (!budget && e->budget) budget = e;
        }
    }
    if (focus && rules_.focus && rules_.focus->until > now) return FilterVerdict::block(FilterReason::focus, focus->name);
    if (creator && rules_.creator && rules_.creator->until > now)
        return FilterVerdict::block(FilterReason::creator, creator->name);
    if (closed) return FilterVerdict::block(FilterReason::scroll, closed->closure->domain);
    if (budget)
        return spent(*budget->budget) ? FilterVerdict::block(FilterReason::budget, *budget->budget)
                                      : FilterVerdict::watch(*budget->budget);
    return FilterVerdict::allow();
}

std::optional<std::string_view> FilterEngine::budgeted(const DomainSet::HostQuery& query) const {
    auto entry = budgetSet_.match(query);
    if (!entry) return std::nullopt;
    auto it = budgetNames_.find(*entry);
    if (it == budgetNames_.end()) return std::nullopt;
    return std::string_view(it->second);
}

std::optional<std::string_view> FilterEngine::budgetedDomain(std::string_view host) const {
    DomainSet::HostQuery query(host);
    return budgeted(query);
}

std::optional<std::string_view> FilterEngine::watchedDomain(std::string_view host) const {
    std::string lower = textrules::lowercased(host);
    DomainSet::HostQuery query(textrules::trimmedChar(lower, '.'));
    auto entry = scrollSet_.match(query);
    if (!entry) return std::nullopt;
    auto it = scrollNames_.find(*entry);
    if (it == scrollNames_.end()) return std::nullopt;
    return std::string_view(it->second);
}

}  // namespace morvane
