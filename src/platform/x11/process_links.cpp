/*
 * Works out which processes are tied together through Unix sockets, local TCP connections and
 * pseudo-terminals, by matching the descriptor links under the process root with the kernel's
 * socket tables. A query for the other ends of a process's sockets goes from its descriptors to
 * inode numbers, from those to the peer inodes, and from the peers to the processes holding them.
 * The socket tables and the map of holders are filled on first need and then kept, so later
 * queries answer from that moment's picture, while a queried process's own descriptors are read
 * afresh. Questions about a single process's terminals need neither table.
 */
#include "platform/x11/process_links.h"

#include "platform/x11/process_control.h"

#include <dirent.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <sstream>

namespace morvane::x11 {

namespace fs = std::filesystem;

namespace {

// The socket a /proc/<pid>/fd link names ("socket:[12345]").
std::optional<std::uint32_t> socketOf(const std::string& link) {
    // The prefix is 8 characters and the bracket 1, so "socket:[12345]" (14 long) leaves 5
    // characters from position 8. Text that is no number, or too large a one, makes stoul throw
    // and gives none.
    if (!link.starts_with("socket:[") || !link.ends_with("]")) return std::nullopt;
    try {
        return static_cast<std::uint32_t>(std::stoul(link.substr(8, link.size() - 9)));
    } catch (...) {
        return std::nullopt;
    }
}

// The number of a terminal's slave side from its path: "/dev/pts/3" gives 3, while "/dev/pts/ptmx"
// is refused at its first letter.
std::optional<std::uint32_t> pseudoTerminalOfPath(const std::string& link) {
    static const std::string prefix = "/dev/pts/";
    if (!link.starts_with(prefix) || link.size() == prefix.size()) return std::nullopt;
    std::uint64_t n = 0;
    for (char ch : link.substr(prefix.size())) {
        // The bound is tested before the next digit is added, so the result is at most 10485769
        // and the cast below cannot cut it.
        if (ch < '0' || ch > '9' || n > (1u << 20)) return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(ch - '0');
    }
    return static_cast<std::uint32_t>(n);
}

// The descriptors of a process as pairs of number and link target. `readable` tells a folder that
// could not be opened from one without links, as both return an empty list. A link that vanishes
// during the walk is left out.
std::vector<std::pair<std::string, std::string>> linksOf(const fs::path& fdFolder, bool* readable = nullptr) {
    std::vector<std::pair<std::string, std::string>> out;
    DIR* d = ::opendir(fdFolder.c_str());
    if (readable) *readable = d != nullptr;
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::array<char, 256> target{};
        const fs::path link = fdFolder / e->d_name;
        // readlink writes no ending zero, so the string is built from the returned length; a
        // target beyond 255 bytes is cut.
        ssize_t n = ::readlink(link.c_str(), target.data(), target.size() - 1);
        if (n > 0) out.emplace_back(e->d_name, std::string(target.data(), static_cast<std::size_t>(n)));
    }
    ::closedir(d);
    return out;
}

// An IPv6 address of the kernel's table that holds an IPv4 one (::ffff:a.b.c.d) in the IPv4 table's form, so
// that the two ends of a connection match whichever table lists each.
std::string normalAddress(const std::string& address) {
    static const std::string mapped = "0000000000000000FFFF0000";
    auto colon = address.find(':');
    // An IPv6 address is 32 hex digits before the colon, an IPv4 one 8. Dropping the 24 mapped
    // digits turns "0000000000000000FFFF00000100007F:1F90" into "0100007F:1F90", with the port
    // kept.
    if (colon == 32 && address.starts_with(mapped)) return address.substr(24);
    return address;
}

// The pseudo-terminal whose master side the open file `number` of the process at `folder` is, when it is one.
std::optional<std::uint32_t> masterOf(const fs::path& folder, const std::string& number, const std::string& link) {
    // The link reads the same for every master side, so it only picks the candidates; the number
    // comes from the descriptor's fdinfo.
    if (link != "/dev/ptmx" && link != "/dev/pts/ptmx") return std::nullopt;
    // The master side says which terminal it is the other side of.
    auto info = readSmallFile(folder / "fdinfo" / number, 4096);
    if (!info) return std::nullopt;
    auto at = info->find("tty-index:");
    if (at == std::string::npos) return std::nullopt;
    try {
        // stoul skips the blank after the 10 characters of the label and stops at the line's end.
        return static_cast<std::uint32_t>(std::stoul(info->substr(at + 10)));
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

ProcessLinks::ProcessLinks(fs::path processRoot, std::vector<std::int32_t> processes)
    : root_(std::move(processRoot)), processes_(std::move(processes)) {}

std::optional<std::uint32_t> ProcessLinks::pseudoTerminalOf(std::uint64_t ttyNumber) {
    // The minor number is split: its low 8 bits lie below the major, the rest above it. 34819 is
    // major 136, minor 3, so terminal 3; 35076 is major 137, minor 4, so 256 + 4 = 260. 0, for no
    // terminal, has major 0 and gives none.
    const std::uint64_t major = (ttyNumber >> 8) & 0xfff, minor = (ttyNumber & 0xff) | ((ttyNumber >> 12) & 0xfff00);
    // The pseudo-terminals' slave sides have the majors 136 to 143, 256 each.
    if (major < 136 || major > 143) return std::nullopt;
    return static_cast<std::uint32_t>((major - 136) * 256 + minor);
}

void ProcessLinks::readSockets() {
    if (socketsRead_) return;
    // Set before the reading, so a failed attempt is not repeated: what could not be read stays
    // absent from the tables.
    socketsRead_ = true;
    // Unix sockets: the kernel's socket diagnostics tell each one's peer, which no file shows.
    int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd >= 0) {
        struct {
            nlmsghdr header;
            unix_diag_req request;
        } ask{};
        ask.header.nlmsg_len = sizeof ask;
        ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        ask.request.sdiag_family = AF_UNIX;
        // A mask with every bit set asks for sockets in all states.
        ask.request.udiag_states = ~0u;
        ask.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_PEER;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) == sizeof ask) {
            std::vector<char> buffer(1 << 16);
            // The answer to a dump may span several datagrams. The loop must stop at the closing
            // message, as a further recv would wait for data that does not come.
            for (bool done = false; !done;) {
                ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                if (n <= 0) break;
                auto* h = reinterpret_cast<nlmsghdr*>(buffer.data());
                for (int left = static_cast<int>(n); NLMSG_OK(h, static_cast<unsigned>(left)); h = NLMSG_NEXT(h, left)) {
                    if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                        done = true;
                        break;
                    }
                    // A message too short for the fixed part is skipped before its fields are
                    // read.
                    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg))) continue;
                    auto* msg = static_cast<unix_diag_msg*>(NLMSG_DATA(h));
                    if (msg->udiag_type != SOCK_STREAM) continue;
                    UnixEnd end;
                    // The bytes left after the fixed part; RTA_NEXT lowers this count as it walks,
                    // which ends the loop.
                    int attributes = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *msg));
                    for (auto* a = reinterpret_cast<rtattr*>(msg + 1); RTA_OK(a, attributes); a = RTA_NEXT(a, attributes)) {
                        if (a->rta_type == UNIX_DIAG_PEER && RTA_PAYLOAD(a) >= sizeof(std::uint32_t))
                            std::memcpy(&end.peer, RTA_DATA(a), sizeof end.peer);
                        else if (a->rta_type == UNIX_DIAG_NAME && RTA_PAYLOAD(a) > 0)
                            end.named = true;
                    }
                    unix_[msg->udiag_ino] = end;
                }
            }
        }
        ::close(fd);
    }
    // TCP: the two ends of a connection between two programs of this machine are both in the kernel's tables.
    for (const char* table : {"tcp", "tcp6"}) {
        auto text = readSmallFile(root_ / "net" / table, 1 << 24);
        if (!text) continue;
        std::istringstream lines(*text);
        std::string line;
        std::getline(lines, line);  // the heading
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
            std::uint32_t inode = 0;
            // The queue and timer columns are pairs joined by a colon, so each reads as one word
            // and the inode is the tenth field. A row that does not fit is skipped.
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
                continue;
            TcpEnd end;
            end.local = normalAddress(local);
            end.remote = normalAddress(remote);
            end.listening = state == "0A";
            // Listening ports are kept without their address, since a listener on all addresses
            // shows another local address than the connections it accepts.
            if (end.listening) listeningPorts_.insert(end.local.substr(end.local.find(':') + 1));
            else if (state == "01") tcpByEnds_[end.local + " " + end.remote] = inode;
            // Last, because the move empties the strings used for the keys above.
            if (inode != 0) tcp_[inode] = std::move(end);
        }
    }
}

// Maps sockets and master sides to the listed processes that hold them. One socket can have
// several holders, as a fork shares descriptors, hence the sets.
void ProcessLinks::readHolders() {
    if (holdersRead_) return;
    holdersRead_ = true;
    for (auto pid : processes_) {
        const fs::path folder = root_ / std::to_string(pid);
        for (auto& [number, link] : linksOf(folder / "fd")) {
            if (auto socket = socketOf(link)) socketHolders_[*socket].insert(pid);
            else if (auto master = masterOf(folder, number, link)) masterHolders_[*master].insert(pid);
        }
    }
}

std::vector<std::uint32_t> ProcessLinks::socketsOf(std::int32_t pid) const {
    std::vector<std::uint32_t> out;
    for (auto& [number, link] : linksOf(root_ / std::to_string(pid) / "fd"))
        if (auto socket = socketOf(link)) out.push_back(*socket);
    return out;
}

std::set<std::int32_t> ProcessLinks::clientsOf(std::int32_t pid) { return otherEnds(pid, true); }

std::set<std::int32_t> ProcessLinks::peersOf(std::int32_t pid) { return otherEnds(pid, false); }

std::set<std::int32_t> ProcessLinks::otherEnds(std::int32_t pid, bool acceptedOnly) {
    std::vector<std::uint32_t> peers;
    const auto own = socketsOf(pid);
    // Without sockets there is nothing to match, so the costly tables are not read.
    if (own.empty()) return {};
    readSockets();
    for (auto socket : own) {
        // The end it accepted: a Unix socket carries the name of the listener it came from; a TCP one the
        // port something here listens on.
        if (auto u = unix_.find(socket); u != unix_.end()) {
            // A peer of 0 means the socket is not connected.
            if ((u->second.named || !acceptedOnly) && u->second.peer != 0) peers.push_back(u->second.peer);
        } else if (auto t = tcp_.find(socket); t != tcp_.end() && !t->second.listening) {
            const std::string& local = t->second.local;
            if (acceptedOnly && !listeningPorts_.contains(local.substr(local.find(':') + 1))) continue;
            // The other end's row has the same addresses swapped. For local "0100007F:1F90" and
            // remote "0100007F:C350" the key is "0100007F:C350 0100007F:1F90", under which the
            // other end was stored.
            if (auto other = tcpByEnds_.find(t->second.remote + " " + local); other != tcpByEnds_.end())
                peers.push_back(other->second);
        }
    }
    if (peers.empty()) return {};
    readHolders();
    std::set<std::int32_t> out;
    for (auto peer : peers)
        if (auto it = socketHolders_.find(peer); it != socketHolders_.end())
            for (auto holder : it->second)
                if (holder != pid) out.insert(holder);
    return out;
}

std::set<std::uint32_t> ProcessLinks::terminalsOf(std::int32_t pid) const {
    std::set<std::uint32_t> out;
    const fs::path folder = root_ / std::to_string(pid);
    if (auto stat = readSmallFile(folder / "stat", 4096)) {
        // The fields after the program's name (which may hold anything): state, parent, group, session, tty.
        auto close = stat->rfind(')');
        if (close != std::string::npos) {
            // For "42 (a) b) S 1 42 42 34819" the last bracket leaves "S 1 42 42 34819", whose
            // fifth field gives terminal 3.
            std::istringstream fields(stat->substr(close + 1));
            std::string state;
            long long parent = 0, group = 0, session = 0, tty = 0;
            if (fields >> state >> parent >> group >> session >> tty && tty > 0)
                if (auto n = pseudoTerminalOf(static_cast<std::uint64_t>(tty))) out.insert(*n);
        }
    }
    // The standard streams count too, as a process may use a terminal that does not control it;
    // the set merges one found both ways.
    for (const char* fd : {"0", "1", "2"}) {
        std::array<char, 256> target{};
        const fs::path link = folder / "fd" / fd;
        ssize_t n = ::readlink(link.c_str(), target.data(), target.size() - 1);
        if (n > 0)
            if (auto number = pseudoTerminalOfPath(std::string(target.data(), static_cast<std::size_t>(n)))) out.insert(*number);
    }
    return out;
}

// None means the descriptors could not be read, an empty set that no master side was found among
// them; a caller must keep the two apart.
std::optional<std::set<std::uint32_t>> ProcessLinks::mastersHeldBy(std::int32_t pid) const {
    const fs::path folder = root_ / std::to_string(pid);
    bool readable = false;
    auto links = linksOf(folder / "fd", &readable);
    if (!readable) return std::nullopt;
    std::set<std::uint32_t> out;
    for (auto& [number, link] : links)
        if (auto master = masterOf(folder, number, link)) out.insert(*master);
    return out;
}

// Looks through all descriptors for slave sides, whatever the controlling terminal. Here an
// unreadable process gives an empty set.
std::set<std::uint32_t> ProcessLinks::terminalsHeldOpenBy(std::int32_t pid) const {
    std::set<std::uint32_t> out;
    for (auto& [number, link] : linksOf(root_ / std::to_string(pid) / "fd"))
        if (auto terminal = pseudoTerminalOfPath(link)) out.insert(*terminal);
    return out;
}

// Finds holders only among the processes given at construction, as they were when the holders were
// first read.
std::set<std::int32_t> ProcessLinks::mastersOf(std::uint32_t number) {
    readHolders();
    auto it = masterHolders_.find(number);
    return it == masterHolders_.end() ? std::set<std::int32_t>{} : it->second;
}

}  // namespace morvane::x11
