/*
 * Takes one filter generation off the kernel's tracked connections over a netlink socket, in two
 * passes. The first dumps the connections, and dumpedConnection copies out the family, tuple and
 * zone of each match; the second sends one update for each copy and waits for its answer before
 * the next. Both passes share one socket, one buffer and a rising sequence number, so a request
 * must be sent before its answer is read over it. A failed send or read ends the work, with
 * earlier updates left in place.
 */
#include "protection/filter/service/connection_marks.h"

#include "protection/filter/service/netfilter_rules.h"

#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_conntrack.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace morvane {

namespace {

// A connection as the dump names it: its family and the attributes that find it again, as they came.
struct TrackedConnection {
    std::uint8_t family = 0;
    std::vector<std::uint8_t> tuple;  // CTA_TUPLE_ORIG, header included
    std::vector<std::uint8_t> zone;   // CTA_ZONE, when there is one
};

// Reaches dumpedConnection through libmnl's void pointer; found points at the caller's vector,
// which must outlive the dump.
struct DumpContext {
    std::uint32_t generationBits;
    std::vector<TrackedConnection>* found;
};

// Copies header and payload, since the next receive overwrites the buffer attr points into.
// nla_len leaves out the padding, which putAttributeBytes accounts for.
std::vector<std::uint8_t> attributeBytes(const nlattr* attr) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(attr);
    return {bytes, bytes + attr->nla_len};
}

int conntrackAttribute(const nlattr* attr, void* data) {
    // A type above CTA_MAX, as a newer kernel may send, is passed over: stored, it would land
    // beyond the caller's array of CTA_MAX + 1 pointers.
    if (mnl_attr_type_valid(attr, CTA_MAX) < 0) return MNL_CB_OK;
    static_cast<const nlattr**>(data)[mnl_attr_get_type(attr)] = attr;
    return MNL_CB_OK;
}

int dumpedConnection(const nlmsghdr* nlh, void* data) {
    auto& context = *static_cast<DumpContext*>(data);
    const nlattr* attributes[CTA_MAX + 1] = {};
    if (mnl_attr_parse(nlh, sizeof(nfgenmsg), conntrackAttribute, attributes) < 0) return MNL_CB_OK;
    if (!attributes[CTA_TUPLE_ORIG] || !attributes[CTA_MARK] || mnl_attr_get_payload_len(attributes[CTA_MARK]) != 4)
        return MNL_CB_OK;
    // The kernel filters the dump by the mark; a kernel that ignored the filter is filtered here.
    const std::uint32_t mark = ntohl(mnl_attr_get_u32(attributes[CTA_MARK]));
    // For generation 0 a mark of 0 would pass the first test; the second drops it, as it has no
    // state bit set.
    if ((mark & FilterMarks::generationBits) != context.generationBits || !(mark & FilterMarks::state)) return MNL_CB_OK;
    TrackedConnection connection;
    connection.family = static_cast<const nfgenmsg*>(mnl_nlmsg_get_payload(nlh))->nfgen_family;
    connection.tuple = attributeBytes(attributes[CTA_TUPLE_ORIG]);
    if (attributes[CTA_ZONE]) connection.zone = attributeBytes(attributes[CTA_ZONE]);
    context.found->push_back(std::move(connection));
    return MNL_CB_OK;
}

nlmsghdr* conntrackRequest(char* buffer, std::uint16_t type, std::uint16_t flags, std::uint8_t family, std::uint32_t seq) {
    nlmsghdr* nlh = mnl_nlmsg_put_header(buffer);
    nlh->nlmsg_type = static_cast<std::uint16_t>(NFNL_SUBSYS_CTNETLINK << 8 | type);
    nlh->nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
    nlh->nlmsg_seq = seq;
    auto* header = static_cast<nfgenmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(nfgenmsg)));
    header->nfgen_family = family;
    header->version = NFNETLINK_V0;
    header->res_id = 0;
    return nlh;
}

void putAttributeBytes(nlmsghdr* nlh, const std::vector<std::uint8_t>& bytes) {
    std::memcpy(mnl_nlmsg_get_payload_tail(nlh), bytes.data(), bytes.size());
    // The length grows by the padded size, so that the next attribute starts on a 4-byte boundary:
    // a 6-byte attribute moves it by 8.
    nlh->nlmsg_len += MNL_ALIGN(static_cast<std::uint32_t>(bytes.size()));
}

struct SocketCloser {
    void operator()(mnl_socket* s) const { mnl_socket_close(s); }
};

}  // namespace

std::optional<std::size_t> ConntrackMarks::clearGeneration(std::uint8_t generation, std::string& error) {
    // Reads errno, so it must be called right after the call that failed, before anything else can
    // change it.
    auto failed = [&error](const char* what) -> std::optional<std::size_t> {
        error = std::string(what) + ": " + std::strerror(errno);
        return std::nullopt;
    };
    std::unique_ptr<mnl_socket, SocketCloser> socket(mnl_socket_open2(NETLINK_NETFILTER, SOCK_CLOEXEC));
    if (!socket) return failed("cannot open the connection-tracking socket");
    if (mnl_socket_bind(socket.get(), 0, MNL_SOCKET_AUTOPID) < 0) return failed("cannot bind the connection-tracking socket");
    // The kernel always answers; the bound only keeps a wedged kernel from holding the packets' thread.
    timeval wait{5, 0};
    ::setsockopt(mnl_socket_get_fd(socket.get()), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const std::uint32_t portId = mnl_socket_get_portid(socket.get());
    std::vector<char> buffer(1 << 16);
    std::uint32_t seq = static_cast<std::uint32_t>(::time(nullptr));

    // The connections whose mark carries the generation, whatever their state.
    const std::uint32_t generationBits = std::uint32_t(generation) << FilterMarks::generationShift;
    nlmsghdr* dump = conntrackRequest(buffer.data(), IPCTNL_MSG_CT_GET, NLM_F_DUMP, AF_UNSPEC, ++seq);
    mnl_attr_put_u32(dump, CTA_MARK, htonl(generationBits));
    mnl_attr_put_u32(dump, CTA_MARK_MASK, htonl(FilterMarks::generationBits));
    if (mnl_socket_sendto(socket.get(), dump, dump->nlmsg_len) < 0) return failed("cannot ask for the tracked connections");
    std::vector<TrackedConnection> found;
    DumpContext context{generationBits, &found};
    for (;;) {
        ssize_t n = mnl_socket_recvfrom(socket.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed("cannot read the tracked connections");
        int step = mnl_cb_run(buffer.data(), static_cast<std::size_t>(n), seq, portId, dumpedConnection, &context);
        // The end-of-dump message gives MNL_CB_STOP; until then one receive may hold only part of
        // the list, so the loop reads on.
        if (step == MNL_CB_STOP) break;
        if (step < 0) return failed("cannot read the tracked connections");
    }

    // Each loses the generation (the mask clears its bits and nothing is put in their place); one that
    // ended meanwhile is no longer there to judge.
    for (const auto& connection : found) {
        // Without NLM_F_CREATE this only changes an entry that exists; for one that has gone the
        // kernel answers ENOENT, which is let pass below.
        nlmsghdr* update = conntrackRequest(buffer.data(), IPCTNL_MSG_CT_NEW, NLM_F_ACK, connection.family, ++seq);
        putAttributeBytes(update, connection.tuple);
        if (!connection.zone.empty()) putAttributeBytes(update, connection.zone);
        mnl_attr_put_u32(update, CTA_MARK, htonl(0));
        mnl_attr_put_u32(update, CTA_MARK_MASK, htonl(FilterMarks::generationBits));
        if (mnl_socket_sendto(socket.get(), update, update->nlmsg_len) < 0) return failed("cannot change a connection's mark");
        ssize_t n;
        do n = mnl_socket_recvfrom(socket.get(), buffer.data(), buffer.size());
        while (n < 0 && errno == EINTR);
        if (n < 0) return failed("cannot change a connection's mark");
        // No callback is needed: mnl_cb_run itself turns the kernel's error answer into -1 and
        // errno, and checks the sequence number and port.
        if (mnl_cb_run(buffer.data(), static_cast<std::size_t>(n), seq, portId, nullptr, nullptr) < 0 && errno != ENOENT)
            return failed("cannot change a connection's mark");
    }
    // Counts the connections found, so one that ended before its update is included.
    return found.size();
}

}  // namespace morvane
