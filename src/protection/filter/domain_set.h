#pragma once

// A set of domains that matches a host against its entries and their parent domains.
//
// Entries are stored exactly as they arrive: the set neither lower-cases nor normalises, and duplicates
// collapse. `match` finds the host itself, else its nearest parent domain of at least two labels: for
// "a.b.example.com" it tries "a.b.example.com", "b.example.com" and "example.com", never "com". An entry of one
// label therefore only matches a host equal to it.
//
// The entries live in one compact table (an arena of the names and an open-addressed index over it), about
// 30 bytes per domain, so that a catalogue of a million domains stays small. Copies share that table and a copy
// is only made when a shared set is changed: handing a catalogue to a new filter engine costs a reference
// count. A set that is only read may be used from several threads at once.

#include "protection/filter/function_ref.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

class DomainSet {
public:
    // A host prepared for matching: the host and the parents `match` tries, each with its hash, computed once
    // so that one host can be matched against several sets at the cost of one preparation.
    class HostQuery {
    public:
        explicit HostQuery(std::string_view host);
        HostQuery(const HostQuery&) = delete;
        HostQuery& operator=(const HostQuery&) = delete;

        std::string_view host() const { return host_; }
        std::size_t size() const { return count_; }
        // The i-th candidate, most specific first: the host itself, then its parents.
        std::string_view candidate(std::size_t i) const { return host_.substr(start(i)); }
        std::uint64_t hash(std::size_t i) const { return i < kInline ? hashes_[i] : more_[i - kInline].second; }

    private:
        static constexpr std::size_t kInline = 24;
        std::size_t start(std::size_t i) const { return i < kInline ? starts_[i] : more_[i - kInline].first; }
        std::string_view host_;
        std::size_t count_ = 0;
        std::uint32_t starts_[kInline];
        std::uint64_t hashes_[kInline];
        std::vector<std::pair<std::size_t, std::uint64_t>> more_;  // hosts of more than kInline labels
    };

    DomainSet() = default;
    DomainSet(std::initializer_list<std::string_view> domains);
    template <std::ranges::input_range R>
        requires std::convertible_to<std::ranges::range_reference_t<R>, std::string_view>
    explicit DomainSet(R&& domains) {
        if constexpr (std::ranges::sized_range<R>) reserve(static_cast<std::size_t>(std::ranges::size(domains)));
        for (auto&& d : domains) insert(std::string_view(d));
    }

    // The hash a query gives a candidate equal to `name`.
    static std::uint64_t hash(std::string_view name);

    // The domains of a catalogue text, line by line by the catalogue's line rule (see catalogue_format.h): a
    // hosts-file line gives the domain after its address, comments and blank lines give nothing. A text that
    // is not well-formed UTF-8 gives an empty set.
    static DomainSet parsing(std::string_view lines);
    // The same for a catalogue file, read a chunk at a time; nothing when the file cannot be read.
    static std::optional<DomainSet> loading(const std::string& path);

    std::size_t count() const;
    bool isEmpty() const { return count() == 0; }
    bool contains(std::string_view domain) const;

    // The entry the host matches (the host itself or a parent), or nothing. The view refers to the set's
    // storage and stays valid while the set, or a copy sharing it, lives unchanged.
    std::optional<std::string_view> match(std::string_view host) const;
    std::optional<std::string_view> match(const HostQuery& query) const;
    // The most specific matching entry that `accept` agrees to; less specific ones are tried after a refusal.
    std::optional<std::string_view> match(const HostQuery& query, FunctionRef<bool(std::string_view)> accept) const;

    void insert(std::string_view domain);
    bool erase(std::string_view domain);
    // Makes room for `count` entries in all, so that filling the set does not rehash.
    void reserve(std::size_t count);

    // Every entry, sorted (a copy, for inspection).
    std::vector<std::string> domains() const;
    void forEach(FunctionRef<void(std::string_view)> fn) const;

    bool sharesStorageWith(const DomainSet& other) const { return table_ && table_ == other.table_; }
    // Bytes held by the table (names, index and bookkeeping).
    std::size_t memoryBytes() const;

    friend bool operator==(const DomainSet& a, const DomainSet& b);

private:
    struct Table;
    Table& mutableTable();
    static DomainSet filling(FunctionRef<bool(FunctionRef<void(std::size_t, std::size_t)> prepare,
                                              FunctionRef<void(std::string_view)> sink)> read);
    std::shared_ptr<Table> table_;
};

}  // namespace morvane
