#include "protection/filter/service/netfilter_rules.h"

#include <cstdio>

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

std::string NetfilterRules::restoreText(bool ipv6, bool dataOnly) const {
    const std::string c = chain();
    const std::string mask = rulesHex(FilterMarks::mask);
    const std::string blocked = rulesHex(FilterMarks::blocked) + "/" + mask;
    const std::string allowed = rulesHex(FilterMarks::allowed) + "/" + mask;
    const std::string pending = rulesHex(FilterMarks::pending) + "/" + mask;
    const std::string undecided = rulesHex(0) + "/" + mask;
    const std::string masks = " --nfmask " + mask + " --ctmask " + mask + "\n";
    const std::string queue = " -j NFQUEUE --queue-num " + std::to_string(queue_) + " --queue-bypass\n";
    const std::string outbound = " -p tcp -m conntrack --ctdir ORIGINAL";
    std::string t = "*filter\n:" + c + " - [0:0]\n";
    t += "-A " + c + " -m mark --mark " + blocked + " -j CONNMARK --save-mark" + masks;
    t += "-A " + c + " -p tcp -m connmark --mark " + blocked + " -j REJECT --reject-with tcp-reset\n";
    t += "-A " + c + " -m mark --mark " + allowed + " -j CONNMARK --save-mark" + masks;
    t += "-A " + c + " -m connmark --mark " + allowed + " -j RETURN\n";
    t += "-A " + c + " -m mark --mark " + pending + " -j CONNMARK --save-mark" + masks;
    t += "-A " + c + " -m mark --mark " + pending + " -j RETURN\n";
    // The SYN of a new connection, so that the program knows where its stream begins (it comes back marked
    // pending).
    t += "-A " + c + " -p tcp --syn -m conntrack --ctdir ORIGINAL -m connmark --mark " + undecided + queue;
    // The rest of a pending connection, marked so that the program knows the connection when it has lost it;
    // then the first data of a connection not decided yet (one the program did not see open), however many
    // packets came before it.
    t += "-A " + c + outbound + " -m connmark --mark " + pending + " -j CONNMARK --restore-mark" + masks;
    for (const std::string& state : {pending, undecided}) {
        if (dataOnly) {
            for (const auto& test : dataTests(ipv6))
                t += "-A " + c + outbound + " -m connmark --mark " + state + " -m u32 --u32 \"" + test + "\"" + queue;
        } else {
            t += "-A " + c + outbound + " -m connmark --mark " + state + queue;
        }
    }
    t += "-A " + c + " -p udp --dport 443 -j REJECT --reject-with " +
         (ipv6 ? "icmp6-port-unreachable\n" : "icmp-port-unreachable\n");
    t += "-I OUTPUT -m owner --uid-owner " + std::to_string(uid_) + " -j " + c + "\n";
    t += "COMMIT\n";
    return t;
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

void NetfilterRules::remove() {
    const std::string c = chain();
    for (bool ipv6 : {false, true}) {
        // An earlier run killed at the wrong moment may have left the jump twice.
        for (int i = 0; i < 8; ++i) {
            if (!iptables(ipv6, {"-w", "-D", "OUTPUT", "-m", "owner", "--uid-owner", std::to_string(uid_), "-j", c}).succeeded())
                break;
        }
        iptables(ipv6, {"-w", "-F", c});
        iptables(ipv6, {"-w", "-X", c});
    }
}

bool NetfilterRules::installWith(bool dataOnly, std::string& error) {
    remove();
    for (bool ipv6 : {false, true}) {
        auto result = iptables(ipv6, {"-w", "--noflush"}, restoreText(ipv6, dataOnly));
        if (!result.succeeded()) {
            error = std::string(ipv6 ? "ip6tables-restore" : "iptables-restore") +
                    (result.launched ? " refused the rules: " + result.errorOutput : " could not be run");
            while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
            remove();
            return false;
        }
    }
    return true;
}

bool NetfilterRules::install(std::string& error, std::string* note) {
    if (installWith(true, error)) return true;
    // A kernel without the u32 match: every packet of an undecided connection goes to the queue, which
    // costs a trip through the program for each empty packet before a connection's first data.
    std::string refusal = error;
    if (!installWith(false, error)) return false;
    if (note) *note = "the rules that queue only packets with data were refused (" + refusal + "); every packet of an undecided or pending connection is queued instead";
    return true;
}

}  // namespace morvane
