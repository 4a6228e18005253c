#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace morvane::x11 {

// How processes are joined, as the kernel shows it: the two ends of their local stream connections (Unix
// sockets, and TCP between two ends on this machine) and the two sides of their pseudo-terminals. Each
// instance reads once, when first asked: make one for each look.
class ProcessLinks {
public:
    // `processes`: the processes whose open files are read for the other ends (this user's).
    ProcessLinks(std::filesystem::path processRoot, std::vector<std::int32_t> processes);

    // The processes on the other end of a connection process `pid` accepted: those it serves, as a relay
    // between a program and the X server, or a nested X server, does. Only connections whose other end is
    // one of `processes` count.
    std::set<std::int32_t> clientsOf(std::int32_t pid);
    // The processes on the other end of any connection process `pid` holds (accepted, made, or one of a pair
    // it was given): those a multiplexer's server shows what runs on its terminals to.
    std::set<std::int32_t> peersOf(std::int32_t pid);
    // The pseudo-terminals process `pid` runs on (by their number, /dev/pts/N): its controlling terminal
    // and those of its standard input, output and error.
    std::set<std::uint32_t> terminalsOf(std::int32_t pid) const;
    // The processes among `processes` holding the master side of pseudo-terminal `number`: what shows what
    // runs on it (a terminal emulator, a multiplexer's server, a relay).
    std::set<std::int32_t> mastersOf(std::uint32_t number);
    // The pseudo-terminals whose master side process `pid` holds: those it shows, which end (hang up) with it.
    // None when its open files cannot be read (a program that keeps them from its user).
    std::optional<std::set<std::uint32_t>> mastersHeldBy(std::int32_t pid) const;
    // Every pseudo-terminal process `pid` holds open from the other side, on any of its files: where a
    // multiplexer's server shows what runs on its own terminals (GNU screen's server opens the terminal of the
    // client that attached to it, as tmux's does).
    std::set<std::uint32_t> terminalsHeldOpenBy(std::int32_t pid) const;

    // The pseudo-terminal a /proc/<pid>/stat tty_nr value names; none for anything else (no terminal, a
    // console).
    static std::optional<std::uint32_t> pseudoTerminalOf(std::uint64_t ttyNumber);

private:
    struct UnixEnd {
        std::uint32_t peer = 0;
        bool named = false;  // bound to a name: the listener's, on the end it accepted
    };
    struct TcpEnd {
        std::string local, remote;  // "address:port" in the kernel's own hexadecimal, IPv4 as IPv4
        bool listening = false;
    };
    void readSockets();
    void readHolders();
    std::vector<std::uint32_t> socketsOf(std::int32_t pid) const;
    std::set<std::int32_t> otherEnds(std::int32_t pid, bool acceptedOnly);

    std::filesystem::path root_;
    std::vector<std::int32_t> processes_;
    bool socketsRead_ = false, holdersRead_ = false;
    std::map<std::uint32_t, UnixEnd> unix_;
    std::map<std::uint32_t, TcpEnd> tcp_;
    std::map<std::string, std::uint32_t> tcpByEnds_;  // "local remote" -> inode
    std::set<std::string> listeningPorts_;            // the ports something here listens on (hexadecimal)
    std::map<std::uint32_t, std::set<std::int32_t>> socketHolders_;
    std::map<std::uint32_t, std::set<std::int32_t>> masterHolders_;
};

}  // namespace morvane::x11
