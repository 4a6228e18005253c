#include "platform/net/socket_reactor.h"

#include "platform/serial_queue.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <limits>
#include <thread>

namespace morvane {

namespace {
constexpr double kNotWaiting = -std::numeric_limits<double>::infinity();
constexpr double kForever = std::numeric_limits<double>::infinity();
constexpr int kMaxEvents = 256;
// Rounds a queue polls on its own before it lets the other work on that queue have a turn.
constexpr int kPollRounds = 16;
// How long a queue that has nothing else to do waits for its next socket event before handing back.
constexpr int kLingerMs = 1;
// How long the waiting thread stands back for a queue that was handed work but has not got round to it
// (busy with something else); then it waits in epoll again for everyone else's sockets.
constexpr auto kStandBack = std::chrono::milliseconds(20);
// What woke the waiting thread.
constexpr std::uint64_t kWakeUp = 0;
constexpr std::uint64_t kSockets = 1;
}  // namespace

SocketReactor& SocketReactor::instance() {
    // Never destroyed: sockets may be closed by other objects' destructors while the process exits.
    static SocketReactor* reactor = new SocketReactor();
    return *reactor;
}

double SocketReactor::now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

SocketReactor::SocketReactor() {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    waitSet_ = ::epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epoll_ < 0 || waitSet_ < 0 || wakeFd_ < 0) {
        std::perror("morvane: the socket reactor cannot start");
        std::abort();
    }
    // The waiting thread sleeps on a set of its own: the sockets' set, which becomes readable when any
    // socket is ready, and the wake-up descriptor. Queues that poll by themselves read only the sockets'
    // set, so they can never swallow a wake-up meant for the waiting thread (a new, earlier deadline).
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeUp;
    ::epoll_ctl(waitSet_, EPOLL_CTL_ADD, wakeFd_, &ev);
    ev.data.u64 = kSockets;
    ::epoll_ctl(waitSet_, EPOLL_CTL_ADD, epoll_, &ev);
    std::thread([this] { run(); }).detach();
}

SocketReactor::Token SocketReactor::add(SerialQueue& queue, std::weak_ptr<Sink> sink) {
    std::scoped_lock lock(mutex_);
    Token token = nextToken_++;
    registrations_.emplace(token, Registration{&queue, std::move(sink), deadlines_.end(), false});
    return token;
}

bool SocketReactor::arm(int fd, Token token, std::uint32_t events, bool& added) {
    epoll_event ev{};
    ev.events = events | EPOLLONESHOT;
    ev.data.u64 = token;
    if (added) return ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev) == 0;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) return false;
    added = true;
    return true;
}

void SocketReactor::remove(Token token) {
    std::scoped_lock lock(mutex_);
    auto it = registrations_.find(token);
    if (it == registrations_.end()) return;
    if (it->second.hasDeadline) deadlines_.erase(it->second.deadline);
    registrations_.erase(it);
}

void SocketReactor::setDeadline(Token token, std::optional<double> at) {
    bool wakeUp = false;
    {
        std::scoped_lock lock(mutex_);
        auto it = registrations_.find(token);
        if (it == registrations_.end()) return;
        auto& reg = it->second;
        if (reg.hasDeadline) deadlines_.erase(reg.deadline);
        reg.hasDeadline = at.has_value();
        if (at) {
            reg.deadline = deadlines_.emplace(*at, token);
            wakeUp = *at < waitingUntil_;
        }
    }
    if (wakeUp) wake();
}

void SocketReactor::wake() {
    std::uint64_t one = 1;
    ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
    (void)ignored;
}

void SocketReactor::deliver(const std::vector<Delivery>& items) {
    for (auto& d : items) {
        if (auto sink = d.sink.lock()) {
            if (d.deadline) sink->handleDeadline();
            else sink->handleEvents(d.events);
        }
    }
}

void SocketReactor::route(const epoll_event* events, int count, SerialQueue* current, std::vector<Delivery>& own) {
    std::vector<std::pair<SerialQueue*, std::vector<Delivery>>> others;
    auto add = [&](const Registration& reg, std::uint32_t ev, bool deadline) {
        if (reg.queue == current) return own.push_back({reg.sink, ev, deadline});
        for (auto& [queue, items] : others) {
            if (queue == reg.queue) return items.push_back({reg.sink, ev, deadline});
        }
        others.push_back({reg.queue, {}});
        others.back().second.push_back({reg.sink, ev, deadline});
    };
    for (int i = 0; i < count; ++i) {
        Token token = events[i].data.u64;
        auto it = registrations_.find(token);
        if (it != registrations_.end()) add(it->second, events[i].events, false);
    }
    double t = now();
    while (!deadlines_.empty() && deadlines_.begin()->first <= t) {
        Token token = deadlines_.begin()->second;
        deadlines_.erase(deadlines_.begin());
        auto it = registrations_.find(token);
        if (it == registrations_.end()) continue;
        it->second.hasDeadline = false;
        add(it->second, 0, true);
    }
    // Handed over while the lock is held: once remove() returned, nothing more reaches the registration's
    // queue, so its owner may drain the queue and destroy it.
    for (auto& [queue, items] : others) handOver(*queue, std::move(items));
}

void SocketReactor::handOver(SerialQueue& queue, std::vector<Delivery> items) {
    // A queue that polls already picks up what follows by itself; one polling round per queue at a time.
    if (std::find(polling_.begin(), polling_.end(), &queue) != polling_.end()) {
        queue.async([items = std::move(items)] { deliver(items); });
        return;
    }
    polling_.push_back(&queue);
    queue.async([this, &queue, items = std::move(items)] {
        deliver(items);
        pollOn(queue);
    });
}

void SocketReactor::pollOn(SerialQueue& queue) {
    epoll_event events[kMaxEvents];
    std::vector<Delivery> own;
    for (int round = 0; round < kPollRounds; ++round) {
        {
            std::scoped_lock lock(mutex_);
            lastPoll_ = now();
        }
        // With nothing else waiting on the queue, it lingers a moment for the next event: under load that
        // event usually comes, and waiting for it here is cheaper than handing back to the waiting thread.
        bool idle = queue.pendingCount() == 0;
        int n = ::epoll_wait(epoll_, events, kMaxEvents, idle ? kLingerMs : 0);
        own.clear();
        {
            std::scoped_lock lock(mutex_);
            lastPoll_ = now();
            route(events, std::max(n, 0), &queue, own);
        }
        if (!own.empty()) {
            deliver(own);
        } else if (n <= 0 && idle) {
            std::scoped_lock lock(mutex_);
            std::erase(polling_, &queue);
            queuesDone_.notify_all();
            return;
        }
        if (queue.pendingCount() > 0) break;  // what the delivered events started runs first
    }
    queue.async([this, &queue] { pollOn(queue); });
}

void SocketReactor::run() {
    ::pthread_setname_np(::pthread_self(), "morvane.sockets");
    epoll_event events[kMaxEvents];
    std::vector<Delivery> none;
    for (;;) {
        int timeoutMs = -1;
        {
            std::unique_lock lock(mutex_);
            // Stand back while a queue polls by itself, unless it has not polled for a while (busy with
            // other work): then everyone else's sockets must not wait for it.
            const double standBack = std::chrono::duration<double>(kStandBack).count();
            while (!polling_.empty() && now() - lastPoll_ <= standBack) queuesDone_.wait_for(lock, kStandBack);
            if (deadlines_.empty()) {
                waitingUntil_ = kForever;
            } else {
                waitingUntil_ = deadlines_.begin()->first;
                double wait = waitingUntil_ - now();
                // Rounded up, so that a deadline never wakes the thread a little early and spins.
                timeoutMs = wait <= 0 ? 0 : static_cast<int>(std::min(std::ceil(wait * 1000), 3600e3));
            }
        }
        epoll_event woke[2];
        int w = ::epoll_wait(waitSet_, woke, 2, timeoutMs);
        if (w < 0) {
            if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            w = 0;
        }
        int n = 0;
        for (int i = 0; i < w; ++i) {
            if (woke[i].data.u64 == kWakeUp) {
                std::uint64_t value;
                ssize_t ignored = ::read(wakeFd_, &value, sizeof value);
                (void)ignored;
            } else {
                n = std::max(::epoll_wait(epoll_, events, kMaxEvents, 0), 0);
            }
        }
        std::scoped_lock lock(mutex_);
        waitingUntil_ = kNotWaiting;
        route(events, n, nullptr, none);
    }
}

}  // namespace morvane
