#pragma once

// The content filter's decision point. Built once from a rule set and the adult-domain catalogue, it answers
// for any host at a given moment whether a flow to it is allowed, blocked (and why), or allowed but watched so
// that its bytes count toward an hourly budget. The order of the reasons is fixed: the product's own domain,
// adult, focus, creator, scroll closure, budget.
//
// The engine is a plain value. All alias expansion happens in the constructor; a changed rule set is applied by
// building a new engine, which shares the catalogue with the old one instead of copying it. A verdict
// allocates nothing.

#include "protection/filter/domain_set.h"
#include "protection/filter/filter_rules.h"
#include "protection/filter/function_ref.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace morvane {

// What to do with a flow. `domain` refers to the engine's own tables (the entry that caught the host, or the
// budget's domain): it stays valid while the engine lives unchanged; copy it to keep it longer.
struct FilterVerdict {
    enum class Kind { watch, block, allow };

    Kind kind = Kind::allow;
    FilterReason reason = FilterReason::focus;  // for `block` only
    std::string_view domain;                    // for `watch` and `block`

    static FilterVerdict watch(std::string_view domain) { return {Kind::watch, FilterReason::focus, domain}; }
    static FilterVerdict block(FilterReason reason, std::string_view domain) { return {Kind::block, reason, domain}; }
    static FilterVerdict allow() { return {}; }

    friend bool operator==(const FilterVerdict& a, const FilterVerdict& b) {
        if (a.kind != b.kind) return false;
        if (a.kind == Kind::allow) return true;
        return a.domain == b.domain && (a.kind == Kind::watch || a.reason == b.reason);
    }
};

class FilterEngine {
public:
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    using NameMap = std::unordered_map<std::string, std::string, NameHash, std::equal_to<>>;
    using ClosureMap = std::unordered_map<std::string, FilterRules::Scroll::Closed, NameHash, std::equal_to<>>;
    // Answers whether the hourly budget of the named domain is used up.
    using SpentTest = FunctionRef<bool(std::string_view)>;

    FilterEngine() : FilterEngine(FilterRules::none()) {}
    explicit FilterEngine(FilterRules rules, DomainSet adult = {});

    // The verdict for a host (lower-cased here, full stops at both ends ignored) at `now`. Without `spent`
    // no budget counts as used up.
    FilterVerdict verdict(std::string_view host, Date now) const;
    FilterVerdict verdict(std::string_view host, Date now, SpentTest spent) const;

    // The scroll rule's watched domain whose family covers the host (lower-cased here), under which its
    // traffic is counted.
    std::optional<std::string_view> watchedDomain(std::string_view host) const;
    // The budget domain whose family covers the host; the host must be lower-case already.
    std::optional<std::string_view> budgetedDomain(std::string_view host) const;
    bool isActive(Date now) const { return rules_.isActive(now); }

    const FilterRules& rules() const { return rules_; }
    const DomainSet& focus() const { return focus_; }
    const DomainSet& creator() const { return creator_; }
    const NameMap& budgetNames() const { return budgetNames_; }
    const DomainSet& budgetSet() const { return budgetSet_; }
    const DomainSet& adultExtra() const { return adultExtra_; }
    const NameMap& scrollNames() const { return scrollNames_; }
    const DomainSet& scrollSet() const { return scrollSet_; }
    // Each member of each closed domain's family, mapped to the closure that keeps it closed longest.
    const ClosureMap& quitNames() const { return quitNames_; }
    const DomainSet& quitSet() const { return quitSet_; }
    const DomainSet& adult() const { return adult_; }
    // Replaces the catalogue; it applies from the next verdict.
    void setAdult(DomainSet adult) { adult_ = std::move(adult); }

private:
    // Every rule domain in one small table, so that a verdict looks each candidate up once for all rules.
    struct RuleIndex;

    FilterVerdict judge(std::string_view h, Date now, SpentTest spent) const;
    std::optional<std::string_view> budgeted(const DomainSet::HostQuery& query) const;

    FilterRules rules_;
    DomainSet focus_;
    DomainSet creator_;
    NameMap budgetNames_;
    DomainSet budgetSet_;
    DomainSet adultExtra_;
    NameMap scrollNames_;
    DomainSet scrollSet_;
    ClosureMap quitNames_;
    DomainSet quitSet_;
    DomainSet adult_;
    std::shared_ptr<const RuleIndex> index_;  // immutable, shared by copies
};

}  // namespace morvane
