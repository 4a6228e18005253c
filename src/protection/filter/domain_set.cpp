#include "protection/filter/domain_set.h"

#include "protection/filter/big_array.h"
#include "protection/filter/catalogue_format.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace morvane {

namespace {

// ---- Hashing. A name is hashed in 8-byte chunks taken from its end, then its remaining head (under 8 bytes).
// Parents of a host are suffixes of it, so they share the host's chunks from the end: one pass over the host
// yields the hash of the host and of every parent.

constexpr std::uint64_t kSeed = 0x243F6A8885A308D3ULL;
constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;

inline std::uint64_t load8(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
}

// The first n (< 8) bytes at p as a little-endian word; `room` tells whether 8 bytes may be read at p.
inline std::uint64_t loadHead(const char* p, std::size_t n, bool room) {
    if (n == 0) return 0;
    if (room) return load8(p) & (~0ULL >> (64 - 8 * n));
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < n; ++i) w |= std::uint64_t(static_cast<unsigned char>(p[i])) << (8 * i);
    return w;
}

inline std::uint64_t step(std::uint64_t s, std::uint64_t w) {
    s = (s ^ w) * kMul;
    return s ^ (s >> 29);
}

inline std::uint64_t finish(std::uint64_t s, std::size_t length) {
    s ^= static_cast<std::uint64_t>(length) * 0xC2B2AE3D27D4EB4FULL;
    s ^= s >> 33;
    s *= 0xFF51AFD7ED558CCDULL;
    s ^= s >> 33;
    s *= 0xC4CEB9FE1A85EC53ULL;
    s ^= s >> 33;
    return s;
}

// Hash of the suffix of `text` that starts at `start`, given the state after `chunks` chunks from the end.
inline std::uint64_t suffixHash(std::string_view text, std::size_t start, std::uint64_t state, std::size_t chunks) {
    std::size_t length = text.size() - start;
    std::size_t head = length - chunks * 8;
    return finish(step(state, loadHead(text.data() + start, head, start + 8 <= text.size())), length);
}

std::uint64_t hashOf(std::string_view text) {
    std::uint64_t s = kSeed;
    std::size_t chunks = text.size() / 8;
    for (std::size_t k = 1; k <= chunks; ++k) s = step(s, load8(text.data() + text.size() - 8 * k));
    return suffixHash(text, 0, s, chunks);
}

// ---- Control bytes: empty, deleted, or eight bits of the hash (2 to 255) for a full slot.
constexpr std::uint8_t kEmpty = 0x00;
constexpr std::uint8_t kDeleted = 0x01;
constexpr std::size_t kGroup = 16;
constexpr std::size_t kPrefetchFrom = 4096;  // groups: from 64K slots on, a table outgrows the nearer caches

constexpr std::uint8_t kFirstTag = 0x02;
inline std::uint8_t tagOf(std::uint64_t h) {
    auto tag = static_cast<std::uint8_t>(h);
    return tag < kFirstTag ? static_cast<std::uint8_t>(tag + kFirstTag) : tag;
}
__extension__ typedef unsigned __int128 Wide;
// The group of a hash: the high bits of hash × groups, which spreads hashes over any number of groups.
inline std::size_t groupOf(std::uint64_t h, std::size_t groups) {
    return static_cast<std::size_t>((static_cast<Wide>(h) * groups) >> 64);
}

inline std::uint32_t matchMask(const std::uint8_t* c, std::uint8_t byte) {
#if defined(__SSE2__)
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(byte)))));
#else
    std::uint32_t m = 0;
    for (std::size_t i = 0; i < kGroup; ++i)
        if (c[i] == byte) m |= 1u << i;
    return m;
#endif
}

}  // namespace

// ---- HostQuery

DomainSet::HostQuery::HostQuery(std::string_view host) : host_(host) {
    if (host.size() > std::numeric_limits<std::uint32_t>::max()) {
        // Far beyond any name: matched whole, its parents are not tried.
        starts_[0] = 0;
        hashes_[0] = hashOf(host);
        count_ = 1;
        return;
    }
    // Candidates: the host, then the text after each full stop that still holds a full stop, that is after
    // every full stop but the last. Full stops are found eight bytes at a time.
    std::size_t dots = 0;
    std::size_t lastDot = 0;
    auto dot = [&](std::size_t i) {
        if (dots > 0) {
            if (dots < kInline) starts_[dots] = static_cast<std::uint32_t>(lastDot + 1);
            else more_.emplace_back(lastDot + 1, 0);
        }
        lastDot = i;
        ++dots;
    };
    const std::size_t n = host.size();
    if (n < 8) {
        for (std::size_t i = 0; i < n; ++i)
            if (host[i] == '.') dot(i);
    } else {
        for (std::size_t base = 0; base < n; base += 8) {
            // The last word is read ending at the end of the host; bytes seen before are masked out.
            std::size_t at = std::min(base, n - 8);
            std::uint64_t skip = (base - at) * 8;
            std::uint64_t x = load8(host.data() + at) ^ 0x2E2E2E2E2E2E2E2EULL;  // zero bytes at full stops
            std::uint64_t zero = ~(((x & 0x7F7F7F7F7F7F7F7FULL) + 0x7F7F7F7F7F7F7F7FULL) | x | 0x7F7F7F7F7F7F7F7FULL);
            if (skip) zero &= ~0ULL << skip;
            for (; zero; zero &= zero - 1) dot(at + static_cast<std::size_t>(std::countr_zero(zero)) / 8);
        }
    }
    starts_[0] = 0;
    count_ = dots > 0 ? dots : 1;
    // Hash them from the shortest up, advancing the chunk state shared by all suffixes as they grow.
    std::uint64_t s = kSeed;
    std::size_t chunks = 0;
    for (std::size_t idx = count_; idx-- > 0;) {
        std::size_t begin = start(idx);
        std::size_t want = (host.size() - begin) / 8;
        while (chunks < want) {
            ++chunks;
            s = step(s, load8(host.data() + host.size() - 8 * chunks));
        }
        std::uint64_t h = suffixHash(host, begin, s, chunks);
        if (idx < kInline) hashes_[idx] = h;
        else more_[idx - kInline].second = h;
    }
}

std::uint64_t DomainSet::hash(std::string_view name) { return hashOf(name); }

// ---- Table

struct DomainSet::Table {
    BigArray<std::uint8_t> ctrl;     // one control byte per slot, in groups of 16
    BigArray<std::uint32_t> slots;   // arena offset of each slot's entry
    BigArray<char> arena;            // entries: a length byte (255: four more bytes follow), then the name
    std::size_t groups = 0;
    std::size_t count = 0;
    std::size_t deleted = 0;
    std::size_t garbage = 0;  // arena bytes of erased entries

    static constexpr double kMaxLoad = 0.875;

    static std::string_view entryIn(const BigArray<char>& names, std::uint32_t offset) {
        const char* p = names.data() + offset;
        std::size_t n = static_cast<unsigned char>(*p);
        if (n < 255) return {p + 1, n};
        std::uint32_t big;
        std::memcpy(&big, p + 1, 4);
        return {p + 5, big};
    }
    std::string_view entryAt(std::uint32_t offset) const { return entryIn(arena, offset); }

    static std::size_t entrySize(std::size_t n) { return n + (n < 255 ? 1 : 5); }

    std::uint32_t append(std::string_view name) {
        if (name.size() > std::numeric_limits<std::uint32_t>::max() ||
            arena.size() + entrySize(name.size()) > std::numeric_limits<std::uint32_t>::max())
            throw std::length_error("domain set: more than 4 GiB of names");
        auto offset = static_cast<std::uint32_t>(arena.size());
        if (name.size() < 255) {
            arena.push_back(static_cast<char>(name.size()));
        } else {
            arena.push_back(static_cast<char>(255));
            auto big = static_cast<std::uint32_t>(name.size());
            arena.append(reinterpret_cast<const char*>(&big), 4);
        }
        arena.append(name.data(), name.size());
        return offset;
    }

    // The slot holding the name, or -1.
    std::ptrdiff_t find(std::string_view name, std::uint64_t h) const {
        if (groups == 0) return -1;
        std::size_t g = groupOf(h, groups);
        const std::uint8_t tag = tagOf(h);
        for (std::size_t probes = 0; probes < groups; ++probes) {
            const std::uint8_t* c = ctrl.data() + g * kGroup;
            for (std::uint32_t m = matchMask(c, tag); m; m &= m - 1) {
                std::size_t slot = g * kGroup + static_cast<std::size_t>(std::countr_zero(m));
                if (entryAt(slots[slot]) == name) return static_cast<std::ptrdiff_t>(slot);
            }
            if (matchMask(c, kEmpty)) return -1;
            if (++g == groups) g = 0;
        }
        return -1;
    }

    void prefetch(std::uint64_t h) const {
        if (groups == 0) return;
        std::size_t g = groupOf(h, groups);
        __builtin_prefetch(ctrl.data() + g * kGroup);
        __builtin_prefetch(slots.data() + g * kGroup);
        __builtin_prefetch(slots.data() + g * kGroup + kGroup - 1);
    }

    // Places an entry known to be absent; there is room (the load stays below the maximum).
    void place(std::uint32_t offset, std::uint64_t h) {
        std::size_t g = groupOf(h, groups);
        for (;;) {
            const std::uint8_t* c = ctrl.data() + g * kGroup;
            std::uint32_t free = matchMask(c, kEmpty) | matchMask(c, kDeleted);
            if (free) {
                std::size_t slot = g * kGroup + static_cast<std::size_t>(std::countr_zero(free));
                if (ctrl[slot] == kDeleted) --deleted;
                ctrl[slot] = tagOf(h);
                slots[slot] = offset;
                ++count;
                return;
            }
            if (++g == groups) g = 0;
        }
    }

    static std::size_t groupsFor(std::size_t entries, double load) {
        return std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(entries) / (kGroup * load)) + 1);
    }

    // Rebuilds the index with `newGroups` groups, dropping deleted slots and the names they held.
    void rehash(std::size_t newGroups) {
        BigArray<std::uint8_t> oldCtrl = std::move(ctrl);
        BigArray<std::uint32_t> oldSlots = std::move(slots);
        BigArray<char> oldArena;
        if (garbage > 0) {
            oldArena = std::move(arena);
            arena.clear();
            arena.reserve(oldArena.size() - garbage);
        }
        ctrl.assign(newGroups * kGroup, kEmpty);
        slots.assign(newGroups * kGroup, 0);
        groups = newGroups;
        count = 0;
        deleted = 0;
        for (std::size_t i = 0; i < oldCtrl.size(); ++i) {
            if (oldCtrl[i] < kFirstTag) continue;
            std::uint32_t offset = oldSlots[i];
            std::string_view name;
            if (garbage > 0) {
                name = entryIn(oldArena, offset);
                offset = append(name);
            } else {
                name = entryAt(offset);
            }
            place(offset, hashOf(name));
        }
        garbage = 0;
    }

    bool insert(std::string_view name, std::uint64_t h) {
        if (find(name, h) >= 0) return false;
        if (static_cast<double>(count + deleted + 1) > kMaxLoad * static_cast<double>(groups * kGroup)) {
            // Grow to about half full; a table mostly made of deleted slots is only cleaned.
            rehash(groupsFor(count + 1, 0.5));
        }
        place(append(name), h);
        return true;
    }
};

DomainSet::Table& DomainSet::mutableTable() {
    if (!table_) {
        table_ = std::make_shared<Table>();
    } else if (table_.use_count() != 1) {
        table_ = std::make_shared<Table>(*table_);
    } else {
        // The last other owner may have just let go on another thread: see its reads before writing.
        std::atomic_thread_fence(std::memory_order_acquire);
    }
    return *table_;
}

DomainSet::DomainSet(std::initializer_list<std::string_view> domains) {
    reserve(domains.size());
    for (auto d : domains) insert(d);
}

// Fills a set from a catalogue's domains: `read` tells `prepare` the catalogue's line count and size, then
// hands each domain to `sink`, and answers whether the catalogue was UTF-8 (else the set is empty).
DomainSet DomainSet::filling(FunctionRef<bool(FunctionRef<void(std::size_t, std::size_t)> prepare,
                                              FunctionRef<void(std::string_view)> sink)> read) {
    DomainSet set;
    Table& t = set.mutableTable();
    // One entry per line at most: size the index for the line count and the names for the text.
    auto prepare = [&t](std::size_t lineCount, std::size_t bytes) {
        t.ctrl.assign(Table::groupsFor(lineCount, 0.8) * kGroup, kEmpty);
        t.slots.assign(t.ctrl.size(), 0);
        t.groups = t.ctrl.size() / kGroup;
        t.arena.reserve(bytes + 16);
    };
    // Each domain's index group is fetched from memory a few domains ahead of its insertion, so that the
    // cache misses of a large table overlap instead of queueing.
    struct Pending {
        std::string name;
        std::uint64_t hash = 0;
    };
    constexpr std::size_t kAhead = 8;
    std::array<Pending, kAhead> ring;
    std::size_t head = 0;
    std::size_t waiting = 0;
    bool ok = read(prepare, [&](std::string_view d) {
        std::uint64_t h = hashOf(d);
        t.prefetch(h);
        Pending& slot = ring[head];
        if (waiting == kAhead) t.insert(slot.name, slot.hash);
        else ++waiting;
        slot.name.assign(d);
        slot.hash = h;
        head = (head + 1) % kAhead;
    });
    for (std::size_t k = 0; k < waiting; ++k) {
        const Pending& p = ring[(head + kAhead - waiting + k) % kAhead];
        t.insert(p.name, p.hash);
    }
    if (!ok || t.count == 0) return DomainSet();
    // Many duplicate or empty lines leave the index too sparse: fit it to what was found.
    if (static_cast<double>(t.count) < 0.4 * static_cast<double>(t.groups * kGroup))
        t.rehash(Table::groupsFor(t.count, 0.8));
    t.arena.shrinkToFit();
    return set;
}

DomainSet DomainSet::parsing(std::string_view lines) {
    return filling([lines](FunctionRef<void(std::size_t, std::size_t)> prepare, FunctionRef<void(std::string_view)> sink) {
        std::size_t lineCount = 1 + static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'));
        if (lineCount == 1) lineCount += static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\r'));
        prepare(lineCount, lines.size());
        return CatalogueFormat::forEachDomain(lines, sink);
    });
}

std::optional<DomainSet> DomainSet::loading(const std::string& path) {
    // Read in chunks: the text of a large catalogue never sits in memory beside the set made of it.
    bool readable = true;
    DomainSet set = filling([&](FunctionRef<void(std::size_t, std::size_t)> prepare, FunctionRef<void(std::string_view)> sink) {
        auto reading = CatalogueFormat::forEachDomainInFile(path, prepare, sink);
        readable = reading != CatalogueFormat::FileReading::unreadable;
        return reading == CatalogueFormat::FileReading::read;
    });
    if (!readable) return std::nullopt;
    return set;
}

std::size_t DomainSet::count() const { return table_ ? table_->count : 0; }

bool DomainSet::contains(std::string_view domain) const {
    return table_ && table_->count > 0 && table_->find(domain, hashOf(domain)) >= 0;
}

std::optional<std::string_view> DomainSet::match(std::string_view host) const {
    if (!table_ || table_->count == 0) return std::nullopt;
    HostQuery query(host);
    return match(query);
}

std::optional<std::string_view> DomainSet::match(const HostQuery& query) const {
    if (!table_ || table_->count == 0) return std::nullopt;
    // In a large table each candidate's group is likely a cache miss: ask for all of them at once.
    if (table_->groups >= kPrefetchFrom)
        for (std::size_t i = 1; i < query.size(); ++i) table_->prefetch(query.hash(i));
    for (std::size_t i = 0; i < query.size(); ++i) {
        auto slot = table_->find(query.candidate(i), query.hash(i));
        if (slot >= 0) return table_->entryAt(table_->slots[static_cast<std::size_t>(slot)]);
    }
    return std::nullopt;
}

std::optional<std::string_view> DomainSet::match(const HostQuery& query,
                                                 FunctionRef<bool(std::string_view)> accept) const {
    if (!table_ || table_->count == 0) return std::nullopt;
    for (std::size_t i = 0; i < query.size(); ++i) {
        auto slot = table_->find(query.candidate(i), query.hash(i));
        if (slot < 0) continue;
        std::string_view entry = table_->entryAt(table_->slots[static_cast<std::size_t>(slot)]);
        if (accept(entry)) return entry;
    }
    return std::nullopt;
}

void DomainSet::insert(std::string_view domain) {
    std::uint64_t h = hashOf(domain);
    if (table_ && table_->find(domain, h) >= 0) return;  // present: no need to unshare
    mutableTable().insert(domain, h);
}

bool DomainSet::erase(std::string_view domain) {
    std::uint64_t h = hashOf(domain);
    if (!table_ || table_->find(domain, h) < 0) return false;
    Table& t = mutableTable();
    auto slot = static_cast<std::size_t>(t.find(domain, h));
    t.garbage += Table::entrySize(domain.size());
    t.ctrl[slot] = kDeleted;
    --t.count;
    ++t.deleted;
    return true;
}

void DomainSet::reserve(std::size_t wanted) {
    if (wanted <= count()) return;
    if (table_ && static_cast<double>(wanted + table_->deleted) <=
                      Table::kMaxLoad * static_cast<double>(table_->groups * kGroup))
        return;  // room enough already: nothing to change, nothing to unshare
    mutableTable().rehash(Table::groupsFor(wanted, 0.8));
}

std::vector<std::string> DomainSet::domains() const {
    std::vector<std::string> out;
    out.reserve(count());
    forEach([&out](std::string_view d) { out.emplace_back(d); });
    std::sort(out.begin(), out.end());
    return out;
}

void DomainSet::forEach(FunctionRef<void(std::string_view)> fn) const {
    if (!table_) return;
    for (std::size_t i = 0; i < table_->ctrl.size(); ++i)
        if (table_->ctrl[i] >= kFirstTag) fn(table_->entryAt(table_->slots[i]));
}

std::size_t DomainSet::memoryBytes() const {
    if (!table_) return 0;
    return sizeof(Table) + table_->ctrl.capacity() + table_->slots.capacity() * sizeof(std::uint32_t) +
           table_->arena.capacity();  // capacity the system has not been given back
}

bool operator==(const DomainSet& a, const DomainSet& b) {
    if (a.table_ == b.table_) return true;
    if (a.count() != b.count()) return false;
    if (a.count() == 0) return true;
    bool same = true;
    a.forEach([&](std::string_view d) {
        if (same && !b.contains(d)) same = false;
    });
    return same;
}

}  // namespace morvane
