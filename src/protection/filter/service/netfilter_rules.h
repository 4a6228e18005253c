#pragma once

// The packet rules of one user's content filter, through Debian's iptables (the nf_tables back end). In the
// filter table's OUTPUT chain, the user's packets go to a chain of their own, MORVANE-FILTER-<uid>: those of
// the sockets of the user's id and of each range of subordinate ids the user may take in a user namespace
// (see subordinate_ids.h), and those of a closed socket (one the kernel still sends for, its data sent
// again after the program closed it, which no longer has an owner) whose connection carries a mark of these
// rules. In the chain:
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
//  - a connection the user opened that carries no mark of these rules yet (it opened before them) is marked
//    pending of no generation at its first packet, so that its packets are the user's even once its socket
//    is closed;
//  - the SYN of a connection the user opens goes to the queue, so that the program knows where its stream
//    begins;
//  - every other packet that carries data on a TCP connection the user opened (not the answers of a local
//    server of the user's) goes to the queue too: the data of a connection the program did not see open, or
//    that earlier rules decided, is judged whatever came before it (a handshake, empty keepalives). Packets
//    without data (acknowledgements, keepalives) never go there. Whether a packet carries data is read from
//    its header lengths (a u32 match); on a kernel without that match, every packet of a connection not
//    decided by these rules goes to the queue instead;
//  - QUIC (UDP to port 443) is refused, so that browsers fall back to TCP, where the name can be read.
//
// The allowed and pending marks carry the rules' generation (1 to 255): each installation takes a new one,
// so that what an earlier installation (or an earlier run) let through or followed is judged again, not
// waved on. Before the rules take a generation, every connection that still carries it from the last time it
// came round has it taken away (see ConnectionMarks): a generation never comes round while a connection
// carries it. A blocked connection stays blocked whatever its generation. Rules are put in place in one step,
// replacing those there (the OUTPUT chain's jumps included): there is never a moment without them. Taken out,
// the chain stays behind, unused, so that the next installation (by a later run too) knows the generation to
// leave behind.
//
// The queue is bound without bypass: while no program listens on it, its packets are dropped (their senders
// send them again), never let through unjudged. The queue's verdicts cannot set the connection's mark: the
// program marks the packet and has it traverse the chain again (a repeat verdict), where the mark is saved.
//
// A closed socket's packets carry no user: they go to the chain of whichever filter's jumps stand first in
// OUTPUT. With the filters of two users running, one's closed sockets may be judged by the other's rules (as
// a connection that filter did not see open, reset while a rule of it is active).

#include "platform/process_runner.h"
#include "protection/filter/service/connection_marks.h"
#include "protection/filter/service/subordinate_ids.h"

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace morvane {

struct FilterMarks {
    // Which of the three a connection is; and the generation of the rules that marked it.
    static constexpr std::uint32_t state = 0x30000000;
    static constexpr std::uint32_t generationBits = 0x0FF00000;
    static constexpr unsigned generationShift = 20;
    static constexpr std::uint32_t mask = state | generationBits;
    static constexpr std::uint32_t allowed = 0x10000000;
    static constexpr std::uint32_t blocked = 0x20000000;
    static constexpr std::uint32_t pending = 0x30000000;

    // A state with a generation (1 to 255; 0 is that of no rules, which no rules match).
    static constexpr std::uint32_t of(std::uint32_t stateBits, std::uint8_t generation) {
        return stateBits | std::uint32_t(generation) << generationShift;
    }
    // The packet's mark with the filter's bits replaced.
    static std::uint32_t apply(std::uint32_t packetMark, std::uint32_t ours) { return (packetMark & ~mask) | ours; }
};

class NetfilterRules {
public:
    // `marks`: where the connections that still carry a generation about to be taken are found (none: they
    // are not looked for).
    NetfilterRules(uid_t uid, std::uint16_t queue, ProcessRunner& runner, ConnectionMarks* marks = nullptr)
        : uid_(uid), queue_(queue), runner_(runner), marks_(marks) {}

    // The queue number of a user's filter when none is given.
    static std::uint16_t defaultQueue(uid_t uid) { return static_cast<std::uint16_t>(20000 + uid % 40000); }

    std::string chain() const { return "MORVANE-FILTER-" + std::to_string(uid_); }
    // The user's subordinate ids, whose sockets are the user's too: the next installation sends them to the
    // chain (and no longer those of ranges left out).
    void setSubordinateIds(std::vector<UidRange> ranges) { subordinate_ = std::move(ranges); }
    const std::vector<UidRange>& subordinateIds() const { return subordinate_; }
    // The OUTPUT chain's rules that send packets to the chain, as iptables -S lists them after "-A OUTPUT ":
    // the user's id, each subordinate range, the packets of closed sockets.
    std::vector<std::string> jumps() const;
    // The iptables-restore text that installs the rules, for IPv4 (ipv6 false) or IPv6, to be restored with
    // --noflush: it empties the chain (or makes it) and fills it in one step. `dataOnly`: only the packets
    // that carry data are queued (false: all of them); `present`: the OUTPUT chain's rules that jump to the
    // chain now (listJumps), which it replaces by `jumps()` in the same step unless they are those already.
    std::string restoreText(bool ipv6, bool dataOnly = true, const std::vector<std::string>& present = {}) const;
    // The u32 tests, one per rule, that together match exactly the TCP packets that carry data (IPv4
    // options and IPv6 extension headers are not read past: such a packet always matches).
    static std::vector<std::string> dataTests(bool ipv6);

    // The generation of the rules in place (1 to 255), and the mark of a state in it: the marks the program
    // gives packets change with the rules, once they are in place, never before.
    std::uint8_t generation() const { return generation_; }
    std::uint32_t mark(std::uint32_t stateBits) const { return FilterMarks::of(stateBits, generation_); }
    // The next installation takes the next generation: the one after that of the rules in place (or left
    // behind by an earlier run), any when there are none. The generation the restore text carries.
    void renew();
    std::uint8_t nextGeneration() const { return next_; }
    // The generation the chain's rules carry (iptables -S output); 0 when they carry none.
    static std::uint8_t generationOf(const std::string& listing);

    struct Installation {
        bool ok = false;
        // Why iptables refused the rules; whatever was in place then stays.
        std::string error;
        // Why the rules that queue every packet of an undecided connection had to stand in for the data-only ones.
        std::string note;
        // A new generation taken: how many connections still carried it (and lost it), or why they could not
        // be looked for.
        std::optional<std::size_t> cleared;
        std::string clearProblem;
    };
    // Puts the rules in place for both families in one step each, replacing those there (of an earlier run
    // too). A renewed generation is first taken from every connection that carries it.
    Installation install();
    // Takes the user's packets off the chain (an earlier run's too); what is not there is no error.
    void remove();
    // Whether the user's packets go through the chain (IPv4 or IPv6).
    bool isInPlace();
    // The OUTPUT chain's rules that jump to the chain, as iptables -S lists them after "-A OUTPUT ".
    std::vector<std::string> listJumps(bool ipv6);

private:
    ProcessResult iptables(bool ipv6, std::vector<std::string> arguments, std::optional<std::string> input = {});
    bool installWith(bool dataOnly, std::string& error);

    uid_t uid_;
    std::uint16_t queue_;
    ProcessRunner& runner_;
    ConnectionMarks* marks_;
    std::vector<UidRange> subordinate_;
    std::uint8_t generation_ = 1, next_ = 1;
    bool renewed_ = false;
    // The generation to be installed has not been taken from the connections yet.
    bool clear_ = false;
};

}  // namespace morvane
