/*
 * Speaks netlink to one kernel packet queue over a single non-blocking socket. open() binds the
 * queue, then sets its copy range, length and flags, and waits for the kernel to acknowledge each
 * message before it hands the object out. From then on receive() drains the socket: it gathers the
 * judge's answers for one datagram, then sends one verdict per packet. Both share the object's two
 * buffers, so two calls of receive() must not overlap. drops() reads the kernel's own counters and
 * leaves the socket alone.
 */
#include "protection/filter/service/packet_queue.h"

#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nfnetlink_queue.h>
#include <libnetfilter_queue/libnetfilter_queue.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace morvane {

namespace {

struct QueueCallbackContext {
    PacketQueue::Judge* judge;
    std::vector<std::pair<std::uint32_t, PacketQueue::Answer>>* answers;
};

// Called by mnl_cb_run once per netlink message of a datagram; MNL_CB_OK makes it go on to the
// next. A message without a packet header is passed over, because it carries no id to answer.
int queuedPacket(const nlmsghdr* nlh, void* data) {
    auto& ctx = *static_cast<QueueCallbackContext*>(data);
    nlattr* attr[NFQA_MAX + 1] = {};
    if (nfq_nlmsg_parse(nlh, attr) < 0 || !attr[NFQA_PACKET_HDR]) return MNL_CB_OK;
    auto* header = static_cast<nfqnl_msg_packet_hdr*>(mnl_attr_get_payload(attr[NFQA_PACKET_HDR]));
    std::uint32_t id = ntohl(header->packet_id);
    std::uint32_t mark = attr[NFQA_MARK] ? ntohl(mnl_attr_get_u32(attr[NFQA_MARK])) : 0;
    std::span<const std::uint8_t> packet;
    // Without a payload the judge gets an empty span, and the packet is still answered: an
    // unanswered one would keep its place in the queue.
    if (attr[NFQA_PAYLOAD]) {
        packet = {static_cast<const std::uint8_t*>(mnl_attr_get_payload(attr[NFQA_PAYLOAD])),
                  mnl_attr_get_payload_len(attr[NFQA_PAYLOAD])};
    }
    // The span points into the receive buffer, which the next read overwrites, so the judge must
    // be done with the bytes when it returns.
    ctx.answers->emplace_back(id, (*ctx.judge)(packet, mark));
    return MNL_CB_OK;
}

}  // namespace

PacketQueue::PacketQueue(mnl_socket* socket, std::uint16_t number)
    : socket_(socket), number_(number), portId_(mnl_socket_get_portid(socket)),
      buffer_(0xffff + MNL_SOCKET_BUFFER_SIZE / 2), verdictBuffer_(MNL_SOCKET_BUFFER_SIZE) {}

PacketQueue::~PacketQueue() { mnl_socket_close(socket_); }

int PacketQueue::fd() const { return mnl_socket_get_fd(socket_); }

bool PacketQueue::send(const void* message, std::size_t length) {
    return mnl_socket_sendto(socket_, message, length) >= 0;
}

std::unique_ptr<PacketQueue> PacketQueue::open(std::uint16_t number, std::string& error) {
    mnl_socket* socket = mnl_socket_open2(NETLINK_NETFILTER, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (!socket) {
        error = std::string("cannot open the netfilter socket: ") + std::strerror(errno);
        return nullptr;
    }
    if (mnl_socket_bind(socket, 0, MNL_SOCKET_AUTOPID) < 0) {
        error = std::string("cannot bind the netfilter socket: ") + std::strerror(errno);
        mnl_socket_close(socket);
        return nullptr;
    }
    // The object owns the socket from here on, so the failure returns below close it through the
    // destructor. They format errno first, before that close can change it.
    std::unique_ptr<PacketQueue> queue(new PacketQueue(socket, number));
    // Room for a burst of openings while this process is busy; forced past the system's limit where the
    // process may (CAP_NET_ADMIN), else as much as the limit allows. An overflow is reported (ENOBUFS) and
    // counted, not hidden.
    int size = receiveBuffer;
    if (::setsockopt(mnl_socket_get_fd(socket), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(mnl_socket_get_fd(socket), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);

    // Each configuration message is acknowledged, so that a refusal (the queue bound elsewhere) is seen.
    auto configure = [&](auto fill) {
        // The verdict buffer also serves for configuration, as no verdict is sent before open()
        // returns.
        nlmsghdr* nlh = nfq_nlmsg_put(queue->verdictBuffer_.data(), NFQNL_MSG_CONFIG, number);
        nlh->nlmsg_flags |= NLM_F_ACK;
        fill(nlh);
        if (!queue->send(nlh, nlh->nlmsg_len)) return false;
        // The acknowledgement may not be there yet on a non-blocking socket. Each EAGAIN waits up
        // to 100 ms, so 100 tries give up after about 10 seconds with ETIMEDOUT.
        for (int tries = 0; tries < 100; ++tries) {
            ssize_t n = mnl_socket_recvfrom(socket, queue->buffer_.data(), queue->buffer_.size());
            if (n < 0 && errno == EAGAIN) {
                pollfd waiting{mnl_socket_get_fd(socket), POLLIN, 0};
                ::poll(&waiting, 1, 100);
                continue;
            }
            if (n < 0) return false;
            // An acknowledgement is an error message with code 0, for which mnl_cb_run returns 0;
            // a refusal gives -1 and sets errno, which the caller's error text shows.
            return mnl_cb_run(queue->buffer_.data(), static_cast<std::size_t>(n), 0, queue->portId_, nullptr, nullptr) >= 0;
        }
        errno = ETIMEDOUT;
        return false;
    };
    if (!configure([](nlmsghdr* nlh) { nfq_nlmsg_cfg_put_cmd(nlh, AF_INET, NFQNL_CFG_CMD_BIND); })) {
        error = "cannot bind netfilter queue " + std::to_string(number) + ": " + std::strerror(errno);
        return nullptr;
    }
    if (!configure([](nlmsghdr* nlh) {
            // The whole packet: the judge reads the opening up to the sniffer's limit, and a packet cut
            // short could not be judged.
            nfq_nlmsg_cfg_put_params(nlh, NFQNL_COPY_PACKET, 0xffff);
            nfq_nlmsg_cfg_put_qmaxlen(nlh, maximumLength);
            // Fail-open cleared: a packet that finds the queue or the socket full is dropped, not passed.
            mnl_attr_put_u32(nlh, NFQA_CFG_FLAGS, htonl(0));
            // The mask names the flags to change and the flags word above gives their new value,
            // so only fail-open is touched.
            mnl_attr_put_u32(nlh, NFQA_CFG_MASK, htonl(NFQA_CFG_F_FAIL_OPEN));
        })) {
        error = "cannot configure netfilter queue " + std::to_string(number) + ": " + std::strerror(errno);
        return nullptr;
    }
    return queue;
}

// Reads until the socket is empty, so one wake-up answers a whole burst; EAGAIN is therefore the
// normal way out.
bool PacketQueue::receive(Judge judge) {
    std::vector<std::pair<std::uint32_t, Answer>> answers;
    for (;;) {
        ssize_t n = mnl_socket_recvfrom(socket_, buffer_.data(), buffer_.size());
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            // ENOBUFS tells of messages already lost, not of a broken socket: it is counted and
            // reading goes on with what is still there.
            if (errno == ENOBUFS) ++overruns_;
            if (errno == EINTR || errno == ENOBUFS) continue;
            return false;
        }
        answers.clear();
        QueueCallbackContext ctx{&judge, &answers};
        if (mnl_cb_run(buffer_.data(), static_cast<std::size_t>(n), 0, portId_, queuedPacket, &ctx) < 0 &&
            errno != EINTR)
            return false;
        for (auto& [id, answer] : answers) {
            nlmsghdr* nlh = nfq_nlmsg_put(verdictBuffer_.data(), NFQNL_MSG_VERDICT, number_);
            const int verdict = answer.verdict == Verdict::repeat ? NF_REPEAT : answer.verdict == Verdict::drop ? NF_DROP : NF_ACCEPT;
            nfq_nlmsg_verdict_put(nlh, static_cast<int>(id), verdict);
            // Only a repeated packet gets a new mark. It must carry one, since it passes the
            // hook's rules again and they can tell it apart only by that.
            if (answer.verdict == Verdict::repeat) nfq_nlmsg_verdict_put_mark(nlh, answer.mark);
            if (!send(nlh, nlh->nlmsg_len)) return false;
        }
    }
}

// /proc/net/netfilter/nfnetlink_queue: one line per queue of this network namespace, "queue portid waiting
// copy-mode copy-range queue-dropped user-dropped last-id 1".
std::optional<PacketQueue::Drops> PacketQueue::drops() const {
    std::ifstream in("/proc/net/netfilter/nfnetlink_queue");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        unsigned long long queue = 0, portId = 0, waiting = 0, mode = 0, range = 0, queueDropped = 0, userDropped = 0;
        // The line "5 1234 0 2 65535 3 1 900 1" gives queue 5 with 3 packets dropped on a full
        // queue and 1 undelivered. A line without seven leading numbers is skipped.
        if (!(fields >> queue >> portId >> waiting >> mode >> range >> queueDropped >> userDropped)) continue;
        if (queue == number_) return Drops{queueDropped, userDropped};
    }
    return std::nullopt;
}

}  // namespace morvane
