#pragma once

// The packet rules of one user's content filter, through Debian's iptables (the nf_tables back end). In the
// filter table's OUTPUT chain, the user's own packets go to a chain of their own, MORVANE-FILTER-<uid>:
//
//  - a packet the program marked blocked saves the mark on its connection, and every packet of a connection
//    so marked is answered with a TCP reset;
//  - a packet the program marked allowed saves the mark on its connection, whose packets then leave the
//    chain at once;
//  - a packet the program marked pending saves the mark on its connection and goes on. The program marks
//    the SYN of every new connection pending, and so every later packet the client sends on it that carries
//    data goes to the program's queue, carrying the mark, until the program decides the connection by its
//    stream (the opening's name, or the byte limit reached without one; a plain-text HTTP connection stays
//    pending, each of its requests judged);
//  - the SYN of a connection the user opens goes to the queue, so that the program knows where its stream
//    begins;
//  - every packet that carries data on a TCP connection the user opened (not the answers of a local server
//    of the user's) and that bears none of these marks yet goes to the queue too: the first data of a
//    connection the program did not see open is judged whatever came before it (a handshake, empty
//    keepalives). Packets without data (acknowledgements, keepalives) never go there. Whether a packet
//    carries data is read from its header lengths (a u32 match); on a kernel without that match, every
//    packet of an undecided or pending connection goes to the queue instead;
//  - QUIC (UDP to port 443) is refused, so that browsers fall back to TCP, where the name can be read.
//
// The queue is bound with bypass: while no program listens on it, its packets pass. The queue's verdicts
// cannot set the connection's mark: the program marks the packet and has it traverse the chain again (a
// repeat verdict), where the mark is saved.

#include "platform/process_runner.h"

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace morvane {

struct FilterMarks {
    static constexpr std::uint32_t mask = 0x30000000;
    static constexpr std::uint32_t allowed = 0x10000000;
    static constexpr std::uint32_t blocked = 0x20000000;
    static constexpr std::uint32_t pending = 0x30000000;

    // The packet's mark with the filter's bits replaced.
    static std::uint32_t apply(std::uint32_t packetMark, std::uint32_t ours) { return (packetMark & ~mask) | ours; }
};

class NetfilterRules {
public:
    NetfilterRules(uid_t uid, std::uint16_t queue, ProcessRunner& runner) : uid_(uid), queue_(queue), runner_(runner) {}

    // The queue number of a user's filter when none is given.
    static std::uint16_t defaultQueue(uid_t uid) { return static_cast<std::uint16_t>(20000 + uid % 40000); }

    std::string chain() const { return "MORVANE-FILTER-" + std::to_string(uid_); }
    // The iptables-restore text that installs the rules, for IPv4 (ipv6 false) or IPv6. `dataOnly`: only
    // the packets of undecided and pending connections that carry data are queued (false: all of them).
    std::string restoreText(bool ipv6, bool dataOnly = true) const;
    // The u32 tests, one per rule, that together match exactly the TCP packets that carry data (IPv4
    // options and IPv6 extension headers are not read past: such a packet always matches).
    static std::vector<std::string> dataTests(bool ipv6);

    // Installs the rules for both families, replacing any left by an earlier run. False with `error` set when
    // iptables refused them (then nothing of ours is left in place). `note`, when given, says why the rules
    // that queue every packet of an undecided connection had to stand in for the data-only ones.
    bool install(std::string& error, std::string* note = nullptr);
    // Removes the rules (those of an earlier run too); what is not there is no error.
    void remove();

private:
    ProcessResult iptables(bool ipv6, std::vector<std::string> arguments, std::optional<std::string> input = {});
    bool installWith(bool dataOnly, std::string& error);

    uid_t uid_;
    std::uint16_t queue_;
    ProcessRunner& runner_;
};

}  // namespace morvane
