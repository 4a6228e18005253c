/*
 * Exercises the TCP listener and its connections over loopback sockets, with a blocking
 * LoopbackClient on the test thread as the peer. The listener's callbacks run on a serial queue
 * and put what they get into inboxes, from which the test thread takes it with a time limit. State
 * changes of all the fixture's listeners share one inbox in order of arrival, so a test has to
 * take each one before it looks for the next.
 */
#include "platform/net/tcp_listener.h"

#include "fakes/test_world.h"
#include "platform/net/fault_injecting_tcp_listener.h"
#include "platform/net/loopback_client.h"
#include "platform/serial_queue.h"
#include "platform/shared_instances.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

using namespace morvane;
using morvane::test::LoopbackClient;

namespace {

// Values handed over from the listener's queue to the test thread.
template <class T>
class Inbox {
public:
    void put(T value) {
        // Notified under the lock: the taker may destroy the inbox as soon as it has its value.
        std::scoped_lock lock(mutex_);
        items_.push_back(std::move(value));
        cv_.notify_all();
    }
    // Hands values out in the order they were put. The condition is tested before waiting, so a
    // value that is already there is returned at once; nullopt means that none came in time.
    std::optional<T> take(double seconds = 5) {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return !items_.empty(); }))
            return std::nullopt;
        T value = std::move(items_.front());
        items_.pop_front();
        return value;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<T> items_;
};

struct StateChange {
    TcpListener::State state;
    std::optional<TcpError> error;
};

class TcpListenerTest : public morvane::test::WorldTest {
protected:
    // The handlers capture the fixture, so what is pending has to run while its members still
    // exist. Cancelling comes first and the drain lets the resulting callbacks finish; the second
    // drain covers work queued when the last references are dropped.
    void TearDown() override {
        for (auto& l : listeners_) l->cancel();
        for (auto& c : connections_) c->cancel();
        queue_.drain();
        listeners_.clear();
        connections_.clear();
        queue_.drain();
    }

    // A started listener whose state changes and connections land in the inboxes.
    std::shared_ptr<TcpListener> listen(TcpListenerParameters parameters = {}) {
        TcpError error;
        auto listener = TcpListener::make(parameters, error);
        if (!listener) {
            ADD_FAILURE() << "no listener: " << error.description;
            return nullptr;
        }
        // Both handlers are set before start(), so that the first state change and the first
        // connection cannot be missed. Each checks that it was called on the queue given to
        // start().
        listener->setStateHandler([this](TcpListener::State s, const std::optional<TcpError>& e) {
            EXPECT_TRUE(queue_.isCurrent());
            states_.put({s, e});
        });
        listener->setNewConnectionHandler([this](std::shared_ptr<TcpConnection> c) {
            EXPECT_TRUE(queue_.isCurrent());
            // The connection is kept here as well as in the inbox, so that TearDown can cancel it
            // even when the test never took it.
            connections_.push_back(c);
            accepted_.put(c);
        });
        listener->start(queue_);
        listeners_.push_back(listener);
        return listener;
    }

    // Uses up one state change, which must be the ready of this listener: an older one left in the
    // inbox would be taken in its place. Returns 0 when the listener has no port.
    std::uint16_t readyPort(const std::shared_ptr<TcpListener>& listener) {
        auto change = states_.take();
        EXPECT_TRUE(change && change->state == TcpListener::State::ready);
        return listener->port().value_or(0);
    }

    // Makes a blocking call of the asynchronous receive. It must be called from the test thread:
    // on queue_ it would keep the callback it waits for from running.
    TcpConnection::Received receive(const std::shared_ptr<TcpConnection>& c, std::size_t min, std::size_t max) {
        Inbox<TcpConnection::Received> got;
        c->receive(min, max, [&got, this](TcpConnection::Received r) {
            EXPECT_TRUE(queue_.isCurrent());
            got.put(std::move(r));
        });
        auto r = got.take();
        EXPECT_TRUE(r.has_value()) << "the receive never completed";
        return r.value_or(TcpConnection::Received{});
    }

    std::optional<TcpError> send(const std::shared_ptr<TcpConnection>& c, std::string data, bool endsStream = false) {
        Inbox<std::optional<TcpError>> done;
        c->send(std::make_shared<const std::string>(std::move(data)), endsStream,
                [&done](std::optional<TcpError> e) { done.put(std::move(e)); });
        // There are two optionals here: the outer one is empty when the callback never came, the
        // inner one when the send succeeded. Both return nullopt, but the first has already failed
        // the test by then.
        auto r = done.take(20);
        EXPECT_TRUE(r.has_value()) << "the send never completed";
        return r.value_or(std::nullopt);
    }

    // Declared first and so destroyed last: the inboxes, listeners and connections go while their
    // queue still exists.
    SerialQueue queue_{"com.morvane.test.net"};
    Inbox<StateChange> states_;
    Inbox<std::shared_ptr<TcpConnection>> accepted_;
    std::vector<std::shared_ptr<TcpListener>> listeners_;
    std::vector<std::shared_ptr<TcpConnection>> connections_;
};

}  // namespace

TEST_F(TcpListenerTest, ExchangesBytesAndClosesInOrder) {
    auto listener = listen();
    std::uint16_t port = readyPort(listener);
    ASSERT_NE(port, 0);

    LoopbackClient client(port);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send("hello"));
    auto connection = accepted_.take();
    ASSERT_TRUE(connection);
    // The minimum of 5 makes the receive wait for the whole word, even if it arrives in pieces.
    auto r = receive(*connection, 5, 100);
    EXPECT_EQ(r.data, "hello");
    EXPECT_FALSE(r.error);

    // Ending the stream: the peer reads the end at once, and may still talk until the connection closes.
    EXPECT_FALSE(send(*connection, "world", true));
    auto reply = client.readToEnd();
    EXPECT_EQ(reply.data, "world");
    EXPECT_TRUE(reply.closed);
    ASSERT_TRUE(client.send("bye"));
    EXPECT_EQ(receive(*connection, 3, 100).data, "bye");

    (*connection)->cancel();
    // A send after the cancel must still call back, with an error, instead of leaving its caller
    // waiting.
    auto error = send(*connection, "late");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, ECANCELED);
}

TEST_F(TcpListenerTest, ReceiveWaitsForItsMinimumUntilTheEndOrTheTimeout) {
    auto listener = listen();
    std::uint16_t port = readyPort(listener);

    // Bytes that arrive in several writes are gathered up to the minimum; the end of the stream comes after.
    LoopbackClient whole(port);
    auto first = accepted_.take();
    ASSERT_TRUE(first);
    Inbox<TcpConnection::Received> got;
    (*first)->receive(6, 100, [&got](TcpConnection::Received r) { got.put(std::move(r)); });
    whole.send("abc");
    // Only 3 of the 6 bytes are there, so the inbox has to stay empty. The next 3 complete the
    // receive.
    EXPECT_FALSE(got.take(0.05)) << "completed below the minimum";
    whole.send("def");
    whole.finishSending();
    auto r = got.take();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data, "abcdef");
    // The end of the stream completes a receive below its minimum: 1 byte was asked for and none
    // came.
    auto end = receive(*first, 1, 100);
    EXPECT_TRUE(end.isComplete);
    EXPECT_EQ(end.data, "");

    // A peer that stops short of the minimum is cut off by the timeout.
    LoopbackClient partial(port);
    partial.send("ab");
    auto second = accepted_.take();
    ASSERT_TRUE(second);
    (*second)->setTimeout(0.1);
    // 2 bytes of the 3 asked for have been sent and no more follow, so only the 0.1 s timeout can
    // end this receive.
    auto timedOut = receive(*second, 3, 100);
    ASSERT_TRUE(timedOut.error);
    EXPECT_EQ(timedOut.error->code, ETIMEDOUT);
    // Later operations fail at once.
    auto after = send(*second, "x");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->code, ETIMEDOUT);
}

TEST_F(TcpListenerTest, LargeSendsWaitForRoomAndCancelDiscardsUnreadInput) {
    auto listener = listen();
    std::uint16_t port = readyPort(listener);

    LoopbackClient client(port, 20);
    // Unread input left behind at the close would make the system reset the connection, and the client
    // would lose the answer.
    ASSERT_TRUE(client.send(std::string(40000, 'q')));
    auto connection = accepted_.take();
    ASSERT_TRUE(connection);
    // The maximum caps the result at 10 bytes although 40000 were sent. The other 39990 are never
    // asked for and are the unread input at the close.
    EXPECT_EQ(receive(*connection, 1, 10).data.size(), 10u);

    std::string big(8 << 20, 'z');
    // The first byte of each 4096-byte block gets a letter: a at 0, b at 4096, and a again at
    // 106496. A lost or misplaced block then shows up in the comparison, which it would not in 8
    // MiB of one letter.
    for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
    Inbox<std::optional<TcpError>> done;
    (*connection)->send(std::make_shared<const std::string>(big), false, [&](std::optional<TcpError> e) {
        // Cancels straight from the completion of the send, when the client may not have read
        // everything yet. The client must still get all the bytes and an orderly end, not a reset.
        done.put(e);
        (*connection)->cancel();
    });
    auto reply = client.readToEnd();
    EXPECT_EQ(reply.error, 0);
    EXPECT_TRUE(reply.closed);
    // Compared with == inside EXPECT_TRUE so that a failure prints the size and not 8 MiB of text.
    EXPECT_TRUE(reply.data == big) << "received " << reply.data.size() << " bytes";
    auto sent = done.take();
    ASSERT_TRUE(sent);
    EXPECT_FALSE(*sent);
}

TEST_F(TcpListenerTest, BindFailuresAndUnusableHostsAreReported) {
    auto first = listen();
    std::uint16_t port = readyPort(first);

    TcpListenerParameters taken;
    taken.port = port;
    taken.allowLocalEndpointReuse = true;  // does not let two listeners share a port
    // The listener is made without trouble; the conflict shows only once it is started, and so
    // arrives as a state change. The ready of the first listener was already taken by readyPort(),
    // so the next state is this one's.
    listen(taken);
    auto change = states_.take();
    ASSERT_TRUE(change);
    EXPECT_EQ(change->state, TcpListener::State::failed);
    ASSERT_TRUE(change->error);
    EXPECT_EQ(change->error->code, EADDRINUSE);

    TcpListenerParameters nameless;
    nameless.host = "localhost";
    TcpError error;
    // This host is refused by make() itself, through the error argument, before there is a
    // listener that could report a state.
    EXPECT_FALSE(TcpListener::make(nameless, error));
    EXPECT_EQ(error.code, EINVAL);
    EXPECT_FALSE(error.description.empty());
}

TEST_F(TcpListenerTest, CancelStopsListeningButLeavesOpenConnections) {
    auto listener = listen();
    std::uint16_t port = readyPort(listener);
    LoopbackClient client(port);
    auto connection = accepted_.take();
    ASSERT_TRUE(connection);

    listener->cancel();
    auto change = states_.take();
    ASSERT_TRUE(change);
    EXPECT_EQ(change->state, TcpListener::State::cancelled);
    EXPECT_FALSE(listener->port());
    // Uses the number saved earlier, since the cancelled listener no longer gives its port.
    LoopbackClient late(port);
    EXPECT_FALSE(late.connected());
    EXPECT_EQ(late.connectError(), ECONNREFUSED);

    client.send("still here");
    EXPECT_EQ(receive(*connection, 10, 10).data, "still here");
}

TEST_F(TcpListenerTest, InjectedFailuresLookLikeRealOnes) {
    // Installed before the first make(), so that each listener of this test comes from this
    // factory and is counted by it.
    auto& faults = SharedInstances::install<TcpListenerFactory>(std::make_unique<FaultInjectingTcpListenerFactory>());

    faults.failNextCreations(1);
    TcpError error;
    EXPECT_FALSE(TcpListener::make({}, error));
    EXPECT_EQ(error.code, EMFILE);

    // This time make() succeeds and the start fails, so the error comes through the state handler,
    // as with a port that is really taken.
    faults.failNextStarts(1);
    listen();
    auto refused = states_.take();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->state, TcpListener::State::failed);
    EXPECT_EQ(refused->error->code, EADDRINUSE);

    auto listener = listen();
    std::uint16_t port = readyPort(listener);
    ASSERT_NE(port, 0);
    faults.failRunningListeners();
    auto failed = states_.take();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->state, TcpListener::State::failed);
    EXPECT_EQ(failed->error->code, ENETDOWN);
    // Lets the work queued by the failure finish, so that the connection attempt below meets a
    // socket that is already closed.
    queue_.drain();
    EXPECT_FALSE(LoopbackClient(port).connected());
    EXPECT_FALSE(states_.take(0.05)) << "nothing is reported after the failure";

    // The three creations are the failed make() and the two listen() calls. The first produced no
    // listener, which leaves two made, and the refused start counts as a start.
    EXPECT_EQ(faults.creationsRequested(), 3);
    EXPECT_EQ(faults.listenersMade(), 2);
    EXPECT_EQ(faults.startsRequested(), 2);
}

TEST_F(TcpListenerTest, AQueueBusyWithOtherWorkDoesNotHoldUpAnotherQueuesSockets) {
    auto first = listen();
    std::uint16_t busyPort = readyPort(first);
    // The first queue handles socket work, then gets stuck in a long task of its own.
    LoopbackClient busyClient(busyPort);
    busyClient.send("x");
    auto busyConnection = accepted_.take();
    ASSERT_TRUE(busyConnection);
    EXPECT_EQ(receive(*busyConnection, 1, 1).data, "x");
    // Held up for 2 s: the other queue answering well before that shows it was not made to wait.
    queue_.async([] { std::this_thread::sleep_for(std::chrono::milliseconds(2000)); });

    SerialQueue other("com.morvane.test.net.other");
    TcpError error;
    auto second = TcpListener::make({}, error);
    ASSERT_TRUE(second);
    Inbox<bool> ready;
    std::shared_ptr<TcpConnection> answered;
    second->setStateHandler([&](TcpListener::State s, const std::optional<TcpError>&) {
        if (s == TcpListener::State::ready) ready.put(true);
    });
    second->setNewConnectionHandler([&](std::shared_ptr<TcpConnection> c) {
        answered = c;
        // The callbacks hold the connection, which keeps it alive until the answer is sent.
        // Cancelling it then gives readToEnd() its end.
        c->receive(4, 4, [c](TcpConnection::Received r) {
            c->send(std::make_shared<const std::string>("pong:" + r.data), false,
                    [c](std::optional<TcpError>) { c->cancel(); });
        });
    });
    second->start(other);
    ASSERT_TRUE(ready.take());

    auto started = std::chrono::steady_clock::now();
    LoopbackClient client(second->port().value_or(0));
    client.send("ping");
    EXPECT_EQ(client.readToEnd().data, "pong:ping");
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The bound lies below the 2 s sleep with room for a slow machine: an answer that had to wait
    // for the first queue would come close to 2 s.
    EXPECT_LT(took, 1.5);

    second->cancel();
    // Released on the queue whose handler assigned it, so the two cannot overlap. The drain then
    // makes sure that this has run before the locals it refers to go away.
    other.async([&] { answered.reset(); });
    other.drain();
}
