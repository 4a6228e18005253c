#include "protection/filter/service/netfilter_rules.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string_view>

namespace morvane {

namespace {
std::string rulesHex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}
}  // namespace

// A TCP packet carries data when its length is more than its headers: for each data offset d (5 to 15 words)
// one test compares the length with that of the headers alone. IPv4: byte 0 holds the header length (only
// the plain 20-byte header is read past), bytes 2-3 the total length, the TCP data offset is the top half of
// byte 32. IPv6: byte 6 is the next header (TCP directly), bytes 4-5 the payload length, the data offset the
// top half of byte 52.
std::vector<std::string> NetfilterRules::dataTests(bool ipv6) {
    std::vector<std::string> tests;
    for (int d = 5; d <= 15; ++d) {
        const std::string words = std::to_string(d);
        tests.push_back(ipv6 ? "4>>8&0xFF=6 && 52>>28=" + words + " && 4>>16=" + std::to_string(4 * d + 1) + ":0xFFFF"
                             : "0>>24&0xF=5 && 32>>28=" + words + " && 0&0xFFFF=" + std::to_string(20 + 4 * d + 1) + ":0xFFFF");
    }
    tests.push_back(ipv6 ? "4>>8&0xFF=0:5,7:255" : "0>>24&0xF=0:4,6:15");
    return tests;
}

std::vector<std::string> NetfilterRules::jumps() const {
    const std::string to = " -j " + chain();
    std::vector<std::string> out{"-m owner --uid-owner " + std::to_string(uid_) + to};
    for (const auto& range : subordinate_)
        out.push_back("-m owner --uid-owner " + std::to_string(range.first) +
                      (range.last != range.first ? "-" + std::to_string(range.last) : "") + to);
    // A closed socket's packets have no owner: those of a connection the rules marked are the user's. Only
    // those the client sends: the reset the rules answer a blocked connection with has no owner either.
    out.push_back("-p tcp -m owner ! --socket-exists -m conntrack --ctdir ORIGINAL -m connmark ! --mark 0x0/" +
                  rulesHex(FilterMarks::state) + to);
    return out;
}

std::string NetfilterRules::restoreText(bool ipv6, bool dataOnly, const std::vector<std::string>& present) const {
    const std::string c = chain();
    const std::string stateMask = rulesHex(FilterMarks::state);
    const std::string mask = rulesHex(FilterMarks::mask);
    const std::string blocked = rulesHex(FilterMarks::blocked) + "/" + stateMask;
    const std::string allowed = rulesHex(FilterMarks::of(FilterMarks::allowed, next_)) + "/" + mask;
    const std::string pending = rulesHex(FilterMarks::of(FilterMarks::pending, next_)) + "/" + mask;
    const std::string undecided = rulesHex(0) + "/" + mask;
    const std::string masks = " --nfmask " + mask + " --ctmask " + mask + "\n";
    const std::string queue = " -j NFQUEUE --queue-num " + std::to_string(queue_) + "\n";
    const std::string outbound = " -p tcp -m conntrack --ctdir ORIGINAL";
    std::string t = "*filter\n:" + c + " - [0:0]\n";
    // A blocked connection stays blocked, whatever the generation that blocked it.
    t += "-A " + c + " -m mark --mark " + blocked + " -j CONNMARK --save-mark" + masks;
    t += "-A " + c + " -p tcp -m connmark --mark " + blocked + " -j REJECT --reject-with tcp-reset\n";
    t += "-A " + c + " -m mark --mark " + allowed + " -j CONNMARK --save-mark" + masks;
    t += "-A " + c + " -m connmark --mark " + allowed + " -j RETURN\n";
    t += "-A " + c + " -m mark --mark " + pending + " -j CONNMARK --save-mark" + masks;
    t += "-A " + c + " -m mark --mark " + pending + " -j RETURN\n";
    // A connection of the user's that these rules did not see open is marked pending of no generation, which
    // no rules match: it is the user's, its data judged, even once its socket is closed.
    t += "-A " + c + outbound + " ! --syn -m connmark --mark " + undecided + " -j CONNMARK --set-xmark " +
         rulesHex(FilterMarks::of(FilterMarks::pending, 0)) + "/" + mask + "\n";
    // The SYN of a new connection, so that the program knows where its stream begins (it comes back marked
    // pending).
    t += "-A " + c + " -p tcp --syn -m conntrack --ctdir ORIGINAL -m connmark --mark " + undecided + queue;
    // The rest of a pending connection, marked so that the program knows the connection when it has lost it;
    // then the data of every connection these rules did not decide (one the program did not see open, or
    // one an earlier generation let through), however many packets came before it.
    t += "-A " + c + outbound + " -m connmark --mark " + pending + " -j CONNMARK --restore-mark" + masks;
    if (dataOnly) {
        for (const auto& test : dataTests(ipv6)) t += "-A " + c + outbound + " -m u32 --u32 \"" + test + "\"" + queue;
    } else {
        t += "-A " + c + outbound + queue;
    }
    t += "-A " + c + " -p udp --dport 443 -j REJECT --reject-with " +
         (ipv6 ? "icmp6-port-unreachable\n" : "icmp-port-unreachable\n");
    // The OUTPUT chain's jumps, replaced in the same step when they are not those wanted (a subordinate range
    // added or gone, jumps an earlier version or a killed run left); inserted last first, so that they stand
    // in the order of jumps().
    const auto wanted = jumps();
    if (present != wanted) {
        for (const auto& rule : present) t += "-D OUTPUT " + rule + "\n";
        for (auto it = wanted.rbegin(); it != wanted.rend(); ++it) t += "-I OUTPUT " + *it + "\n";
    }
    t += "COMMIT\n";
    return t;
}

std::uint8_t NetfilterRules::generationOf(const std::string& listing) {
    // The rule that lets an allowed connection leave the chain: "-m connmark --mark 0x10500000/0x3ff00000 -j RETURN".
    std::size_t at = 0;
    while ((at = listing.find("-m connmark --mark 0x", at)) != std::string::npos) {
        const std::size_t end = listing.find('\n', at);
        const std::string line = listing.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at += 1;
        if (line.find("-j RETURN") == std::string::npos) continue;
        const unsigned long value = std::strtoul(line.c_str() + std::strlen("-m connmark --mark "), nullptr, 16);
        if ((value & FilterMarks::state) != FilterMarks::allowed) continue;
        return static_cast<std::uint8_t>((value & FilterMarks::generationBits) >> FilterMarks::generationShift);
    }
    return 0;
}

void NetfilterRules::renew() {
    clear_ = true;
    if (!renewed_) {
        renewed_ = true;
        auto listing = iptables(false, {"-w", "-S", chain()});
        if (std::uint8_t left = listing.succeeded() ? generationOf(listing.output) : 0) {
            next_ = generation_ = left;
        } else {
            // No rules of an earlier run (a boot): any generation will do, as no connection carries one.
            std::random_device random;
            next_ = static_cast<std::uint8_t>(random() % 255 + 1);
            return;
        }
    }
    next_ = static_cast<std::uint8_t>(next_ % 255 + 1);
}

ProcessResult NetfilterRules::iptables(bool ipv6, std::vector<std::string> arguments, std::optional<std::string> input) {
    ProcessRequest request;
    request.program = input ? (ipv6 ? "/usr/sbin/ip6tables-restore" : "/usr/sbin/iptables-restore")
                            : (ipv6 ? "/usr/sbin/ip6tables" : "/usr/sbin/iptables");
    request.arguments = std::move(arguments);
    request.input = std::move(input);
    request.deadline = 20;
    return runner_.run(request);
}

std::vector<std::string> NetfilterRules::listJumps(bool ipv6) {
    std::vector<std::string> out;
    auto listing = iptables(ipv6, {"-w", "-S", "OUTPUT"});
    if (!listing.succeeded()) return out;
    const std::string prefix = "-A OUTPUT ", suffix = " -j " + chain();
    std::size_t at = 0;
    while (at < listing.output.size()) {
        std::size_t end = listing.output.find('\n', at);
        if (end == std::string::npos) end = listing.output.size();
        std::string_view line(listing.output.data() + at, end - at);
        at = end + 1;
        if (line.starts_with(prefix) && line.ends_with(suffix)) out.emplace_back(line.substr(prefix.size()));
    }
    return out;
}

bool NetfilterRules::isInPlace() { return !listJumps(false).empty() || !listJumps(true).empty(); }

void NetfilterRules::remove() {
    // Every jump to the chain, however it came there (an earlier run killed at the wrong moment may have left
    // one twice), in one step per family; one by one should a jump go meanwhile.
    for (bool ipv6 : {false, true}) {
        const auto present = listJumps(ipv6);
        if (present.empty()) continue;
        std::string text = "*filter\n";
        for (const auto& rule : present) text += "-D OUTPUT " + rule + "\n";
        if (iptables(ipv6, {"-w", "--noflush"}, text + "COMMIT\n").succeeded()) continue;
        for (const auto& rule : present) {
            std::vector<std::string> arguments{"-w", "-D", "OUTPUT"};
            for (std::size_t at = 0; at < rule.size();) {
                std::size_t end = rule.find(' ', at);
                if (end == std::string::npos) end = rule.size();
                if (end > at) arguments.push_back(rule.substr(at, end - at));
                at = end + 1;
            }
            iptables(ipv6, std::move(arguments));
        }
    }
}

bool NetfilterRules::installWith(bool dataOnly, std::string& error) {
    for (bool ipv6 : {false, true}) {
        auto result = iptables(ipv6, {"-w", "--noflush"}, restoreText(ipv6, dataOnly, listJumps(ipv6)));
        if (!result.succeeded()) {
            error = std::string(ipv6 ? "ip6tables-restore" : "iptables-restore") +
                    (result.launched ? " refused the rules: " + result.errorOutput : " could not be run");
            while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
            return false;
        }
    }
    return true;
}

NetfilterRules::Installation NetfilterRules::install() {
    Installation out;
    if (!renewed_) renew();
    // No connection may carry the new generation when the rules that let it past go in: one that carries it
    // from the last time it came round (255 installations ago, or under an earlier run) loses it first.
    if (clear_ && marks_) out.cleared = marks_->clearGeneration(next_, out.clearProblem);
    if (installWith(true, out.error)) {
        generation_ = next_;
        clear_ = false;
        out.ok = true;
        return out;
    }
    // A kernel without the u32 match: every packet of a connection not decided by these rules goes to the
    // queue, which costs a trip through the program for each empty packet before a connection's first data.
    std::string refusal = out.error;
    if (!installWith(false, out.error)) return out;
    generation_ = next_;
    clear_ = false;
    out.ok = true;
    out.error.clear();
    out.note = "the rules that queue only packets with data were refused (" + refusal + "); every packet of a connection not decided by them is queued instead";
    return out;
}

}  // namespace morvane
