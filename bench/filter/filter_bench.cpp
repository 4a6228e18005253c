// The content filter's hot paths against a catalogue of a million domains: loading the catalogue, its memory,
// a domain-set lookup and a verdict for a realistic mix of hosts, rebuilding the engine, and reading the host
// of real ClientHellos and HTTP requests.
//
// The catalogue is derived at run time from the shared hosts file (../shared/data/adult-hosts): its domains,
// then subdomains of them, to a million lines in hosts-file form. Benchmarks that need it skip without it.
// Run on one core, e.g.  taskset -c 2 build-rel/bin/filter_bench --benchmark_repetitions=9
//                                     --benchmark_report_aggregates_only=true

#include "protection/filter/domain_set.h"
#include "protection/filter/filter_engine.h"
#include "protection/filter/flow_sniffer.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace morvane;

// Counted by the replaced allocation functions (allocation_counter.cpp): a verdict or lookup must make none.
extern std::size_t gAllocations;

namespace {

constexpr std::size_t kCatalogueLines = 1000000;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::string text(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    return text;
}

// The shared list's domains (without a leading www label), in file order, each once.
const std::vector<std::string>& baseDomains() {
    static const std::vector<std::string> bases = [] {
        std::vector<std::string> out;
        std::string text = readFile(MORVANE_SHARED_DATA_DIR "/adult-hosts/pornography-hosts");
        std::istringstream lines(text);
        std::set<std::string> seen;
        std::string address, domain, rest;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            if (!(words >> address >> domain)) continue;
            if (domain.starts_with("www.")) domain.erase(0, 4);
            if (seen.insert(domain).second) out.push_back(domain);
        }
        return out;
    }();
    return bases;
}

// A million catalogue lines in hosts-file form: the base domains, then subdomains of them.
const std::string& catalogueText() {
    static const std::string text = [] {
        const auto& bases = baseDomains();
        std::string out;
        if (bases.empty()) return out;
        static const char* labels[] = {"m",    "cdn",  "img",   "static", "video", "api",  "media", "live",
                                       "shop", "blog", "mail",  "forum",  "news",  "pics", "files", "de",
                                       "fr",   "es",   "it",    "jp",     "tube",  "chat", "vip",   "dl"};
        out.reserve(kCatalogueLines * 30);
        std::size_t lines = 0;
        for (int round = -1; lines < kCatalogueLines; ++round) {
            for (const auto& base : bases) {
                if (lines == kCatalogueLines) break;
                out += "0.0.0.0 ";
                if (round >= 0) (out += labels[round % std::size(labels)]) += '.';
                out += base;
                out += '\n';
                ++lines;
            }
        }
        return out;
    }();
    return text;
}

const DomainSet& catalogue() {
    static const DomainSet set = DomainSet::parsing(catalogueText());
    return set;
}

bool needCatalogue(benchmark::State& state) {
    if (!catalogueText().empty()) return true;
    state.SkipWithError("no shared data: ../shared/data/adult-hosts/pornography-hosts");
    return false;
}

std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4096;
}

// A realistic mix of hosts as a browser opens them: mostly everyday sites and their CDNs, some sites under
// the user's rules, some catalogue hosts, and a long tail of one-off names.
std::vector<std::string> hostMix(std::size_t count, std::uint32_t seed) {
    static const char* everyday[] = {
        "www.google.com",        "fonts.gstatic.com",    "www.gstatic.com",        "i.ytimg.com",
        "www.wikipedia.org",     "en.wikipedia.org",     "upload.wikimedia.org",   "github.com",
        "avatars.githubusercontent.com", "api.github.com", "www.amazon.com",       "m.media-amazon.com",
        "d1a2b3c4d5e6f7.cloudfront.net", "cdn.jsdelivr.net", "ajax.googleapis.com", "www.bbc.co.uk",
        "static.files.bbci.co.uk", "news.ycombinator.com", "stackoverflow.com",    "cdn.sstatic.net",
        "login.microsoftonline.com", "outlook.office.com", "www.linkedin.com",     "static.licdn.com",
        "docs.python.org",       "doubleclick.net",      "securepubads.g.doubleclick.net", "www.nytimes.com",
        "static01.nyt.com",      "slack.com",            "edgeapi.slack.com",      "discord.com",
        "cdn.discordapp.com",    "open.spotify.com",     "i.scdn.co",              "www.netflix.com",
    };
    static const char* ruled[] = {
        "www.youtube.com", "youtu.be", "rr3---sn-4g5e6nzz.googlevideo.com", "x.com", "t.co", "pbs.twimg.com",
        "www.reddit.com", "old.reddit.com", "i.redd.it", "www.instagram.com", "scontent.cdninstagram.com",
        "www.twitch.tv", "video-edge-c2.ttvnw.net", "www.facebook.com",
    };
    const auto& bases = baseDomains();
    std::mt19937 rng(seed);
    std::vector<std::string> hosts;
    hosts.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        unsigned roll = rng() % 100;
        if (roll < 45) {
            hosts.emplace_back(everyday[rng() % std::size(everyday)]);
        } else if (roll < 60) {
            hosts.emplace_back(ruled[rng() % std::size(ruled)]);
        } else if (roll < 75 && !bases.empty()) {
            std::string host = rng() % 2 ? "www." : "cdn3.";
            hosts.push_back(host.append(bases[rng() % bases.size()]));
        } else {
            hosts.push_back("api-" + std::to_string(rng() % 9000) + ".svc" + std::to_string(rng() % 500) +
                            ".example-" + std::to_string(rng() % 2000) + ".com");
        }
    }
    return hosts;
}

// Hosts spread over the whole catalogue and beyond, so that nearly every lookup misses the processor's caches.
std::vector<std::string> coldHosts(std::size_t count) {
    std::vector<std::string> entries;
    entries.reserve(catalogue().count());
    catalogue().forEach([&](std::string_view d) { entries.emplace_back(d); });
    std::mt19937 rng(11);
    std::vector<std::string> hosts;
    hosts.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& e = entries[rng() % entries.size()];
        // A subdomain of the entry, or a sibling of it under its parent.
        std::string host = rng() % 2 ? std::string("www") : std::to_string(rng());
        host.push_back('.');
        host.append(rng() % 2 ? std::string_view(e) : std::string_view(e).substr(e.find('.') + 1));
        hosts.push_back(std::move(host));
    }
    return hosts;
}

FilterRules everydayRules() {
    FilterRules rules;
    Date now(800000000);
    rules.adultUntil = now + 86400 * 30;
    rules.adultExtra = {"personal-one.example", "personal-two.example"};
    rules.focus = FilterRules::Focus{{"x.com", "reddit.com", "news.ycombinator.com"}, now + 1500};
    rules.creator = FilterRules::Focus{{"twitch.tv"}, now + 1500};
    rules.budgets = {{"youtube.com", 1800}, {"instagram.com", 900}, {"facebook.com", 600}};
    rules.scroll = FilterRules::Scroll{{"reddit.com", "instagram.com"}, {{"facebook.com", now + 600}}};
    return rules;
}

// ---- Catalogue: memory first, while the allocator is fresh, so that the resident growth is the set's own.

void BM_CatalogueMemory(benchmark::State& state) {
    if (!needCatalogue(state)) return;
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);  // large blocks come from and return to the system directly
    malloc_trim(0);
    std::size_t before = residentBytes();
    std::size_t count = 0, own = 0, resident = 0;
    for (auto _ : state) {
        DomainSet set = DomainSet::parsing(catalogueText());
        malloc_trim(0);
        resident = residentBytes() - before;
        count = set.count();
        own = set.memoryBytes();
    }
    state.counters["domains"] = static_cast<double>(count);
    state.counters["bytes_per_domain"] = static_cast<double>(own) / static_cast<double>(count);
    state.counters["resident_bytes_per_domain"] = static_cast<double>(resident) / static_cast<double>(count);
}
BENCHMARK(BM_CatalogueMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CatalogueLoad1M(benchmark::State& state) {
    if (!needCatalogue(state)) return;
    std::size_t count = 0;
    for (auto _ : state) {
        DomainSet set = DomainSet::parsing(catalogueText());
        count = set.count();
        benchmark::DoNotOptimize(count);
    }
    state.counters["lines"] = static_cast<double>(kCatalogueLines);
    state.counters["domains"] = static_cast<double>(count);
}
BENCHMARK(BM_CatalogueLoad1M)->Unit(benchmark::kMillisecond);

// The same from a file (in the page cache), as a filter process starting up would load it.
void BM_CatalogueFileLoad1M(benchmark::State& state) {
    if (!needCatalogue(state)) return;
    std::string path = "/tmp/morvane-filter-bench-catalogue.txt";
    std::ofstream(path, std::ios::binary) << catalogueText();
    std::size_t count = 0;
    for (auto _ : state) {
        auto set = DomainSet::loading(path);
        count = set ? set->count() : 0;
        benchmark::DoNotOptimize(count);
    }
    std::remove(path.c_str());
    state.counters["domains"] = static_cast<double>(count);
}
BENCHMARK(BM_CatalogueFileLoad1M)->Unit(benchmark::kMillisecond);

// ---- Lookups and verdicts.

template <class Body>
void overHosts(benchmark::State& state, const std::vector<std::string>& hosts, Body body) {
    std::vector<std::string_view> views(hosts.begin(), hosts.end());
    std::size_t mask = views.size() - 1;  // a power of two
    std::size_t i = 0;
    std::size_t allocationsBefore = gAllocations;
    for (auto _ : state) body(views[i++ & mask]);
    state.counters["allocs_per_op"] =
        benchmark::Counter(static_cast<double>(gAllocations - allocationsBefore), benchmark::Counter::kAvgIterations);
}

void BM_DomainSetLookup_Mix(benchmark::State& state) {
    if (!needCatalogue(state)) return;
    const DomainSet& set = catalogue();
    auto hosts = hostMix(4096, 3);
    std::size_t hits = 0;
    overHosts(state, hosts, [&](std::string_view h) { hits += set.match(h).has_value(); });
    benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_DomainSetLookup_Mix);

void BM_DomainSetLookup_Cold(benchmark::State& state) {
    if (!needCatalogue(state)) return;
    const DomainSet& set = catalogue();
    static const auto hosts = coldHosts(1 << 20);
    std::size_t hits = 0;
    overHosts(state, hosts, [&](std::string_view h) { hits += set.match(h).has_value(); });
    benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_DomainSetLookup_Cold);

void BM_Verdict_Mix(benchmark::State& state) {
    if (!needCatalogue(state)) return;
    FilterEngine engine(everydayRules(), catalogue());
    Date now(800000000 + 60);
    auto hosts = hostMix(4096, 5);
    std::size_t blocked = 0;
    auto spent = [](std::string_view domain) { return domain.size() == 12; };  // "facebook.com" is spent
    overHosts(state, hosts, [&](std::string_view h) {
        blocked += engine.verdict(h, now, spent).kind == FilterVerdict::Kind::block;
    });
    benchmark::DoNotOptimize(blocked);
}
BENCHMARK(BM_Verdict_Mix);

void BM_Verdict_Cold(benchmark::State& state) {
    if (!needCatalogue(state)) return;
    FilterEngine engine(everydayRules(), catalogue());
    Date now(800000000 + 60);
    static const auto hosts = coldHosts(1 << 20);
    std::size_t blocked = 0;
    overHosts(state, hosts, [&](std::string_view h) {
        blocked += engine.verdict(h, now).kind == FilterVerdict::Kind::block;
    });
    benchmark::DoNotOptimize(blocked);
}
BENCHMARK(BM_Verdict_Cold);

// A rule change: the engine is rebuilt around the same catalogue, which is shared, not copied.
void BM_EngineRebuild(benchmark::State& state) {
    if (!needCatalogue(state)) return;
    FilterRules rules = everydayRules();
    const DomainSet& adult = catalogue();
    for (auto _ : state) {
        FilterEngine engine(rules, adult);
        benchmark::DoNotOptimize(engine);
    }
}
BENCHMARK(BM_EngineRebuild)->Unit(benchmark::kMicrosecond);

// ---- Sniffer on real first flights (tests/protection/filter/fixtures).

std::vector<std::uint8_t> fixture(const char* name) {
    std::ifstream in(std::string(MORVANE_SOURCE_DIR "/tests/protection/filter/fixtures/") + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void BM_SnifferTls(benchmark::State& state, const char* name) {
    auto flight = fixture(name);
    if (flight.empty()) {
        state.SkipWithError("missing fixture");
        return;
    }
    std::size_t allocationsBefore = gAllocations;
    for (auto _ : state) {
        auto r = FlowSniffer::tlsServerName(flight);
        benchmark::DoNotOptimize(r);
    }
    state.counters["bytes"] = static_cast<double>(flight.size());
    state.counters["allocs_per_op"] =
        benchmark::Counter(static_cast<double>(gAllocations - allocationsBefore), benchmark::Counter::kAvgIterations);
}
BENCHMARK_CAPTURE(BM_SnifferTls, curl, "tls-curl-sni.bin");
BENCHMARK_CAPTURE(BM_SnifferTls, openssl, "tls-openssl-sni.bin");
BENCHMARK_CAPTURE(BM_SnifferTls, openssl_large_split, "tls-openssl-large-split.bin");

void BM_SnifferHttp(benchmark::State& state) {
    auto request = fixture("http-curl-get.bin");
    for (auto _ : state) {
        auto r = FlowSniffer::httpHost(request);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_SnifferHttp);

}  // namespace

BENCHMARK_MAIN();
