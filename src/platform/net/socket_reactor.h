#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

struct epoll_event;

namespace morvane {

class SerialQueue;

// The waiting half of the POSIX sockets back end. One thread of the process blocks in epoll while all is
// quiet and hands what became ready, and deadlines that passed, to the serial queue that owns each
// socket; all reading, writing and accepting happens on those queues. A queue that was handed work goes
// on polling by itself while more keeps coming, and the waiting thread stands back meanwhile, so a busy
// server does not pay for a thread switch per event.
//
// Sockets are armed one-shot: after an event is delivered the socket stays quiet until its owner arms it
// again, so one event is never handled twice, whichever thread collected it.
class SocketReactor {
public:
    class Sink {
    public:
        virtual ~Sink() = default;
        // On the owner's queue: the epoll events that fired, or a deadline that passed.
        virtual void handleEvents(std::uint32_t events) = 0;
        virtual void handleDeadline() = 0;
    };
    using Token = std::uint64_t;

    // The reactor of the process, started on first use and never stopped.
    static SocketReactor& instance();
    // Monotonic seconds, the clock deadlines are given in.
    static double now();

    // Registers a socket; events and deadlines reach `sink` (while it lives) on `queue`. Nothing is armed
    // yet. The queue must outlive the registration.
    Token add(SerialQueue& queue, std::weak_ptr<Sink> sink);
    // Arms `fd` for `events` once. The first call adds the socket to epoll; `added` tracks that.
    bool arm(int fd, Token token, std::uint32_t events, bool& added);
    // Forgets the registration and its deadline. Call it right before closing the socket: closing takes the
    // socket out of epoll, and events already collected for it are dropped here.
    void remove(Token token);
    // A deadline in now() seconds.
    void setDeadline(Token token, std::optional<double> at);

private:
    struct Delivery {
        std::weak_ptr<Sink> sink;
        std::uint32_t events;
        bool deadline;
    };
    struct Registration {
        SerialQueue* queue;
        std::weak_ptr<Sink> sink;
        std::multimap<double, Token>::iterator deadline;
        bool hasDeadline = false;
    };

    SocketReactor();
    void run();
    void wake();
    // With the lock held: sorts collected events and due deadlines by queue. Those for `current` (the queue
    // that is polling) go to `own`; each other queue is handed its share in one task.
    void route(const epoll_event* events, int count, SerialQueue* current, std::vector<Delivery>& own);
    void handOver(SerialQueue& queue, std::vector<Delivery> items);
    // On `queue`, after handled work: polls without waiting while events keep coming.
    void pollOn(SerialQueue& queue);
    static void deliver(const std::vector<Delivery>& items);

    int epoll_ = -1;
    int waitSet_ = -1;  // what the waiting thread sleeps on: the sockets' set and the wake-up descriptor
    int wakeFd_ = -1;
    // Recursive: a queue that runs its tasks inline (a test mode) is handed work with the lock held and
    // calls straight back.
    std::recursive_mutex mutex_;
    std::condition_variable_any queuesDone_;
    std::unordered_map<Token, Registration> registrations_;
    std::multimap<double, Token> deadlines_;
    Token nextToken_ = 1;
    double waitingUntil_ = 0;
    std::vector<SerialQueue*> polling_;  // queues handed work that have not yet found everything quiet
    double lastPoll_ = 0;    // when a queue last polled by itself
};

}  // namespace morvane
