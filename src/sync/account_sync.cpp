/*
 * Holds one WebSocket to the account server open while running and exchanges two parts of a
 * document over it, the session and the rules, each with its own stamp. A connection counts as
 * open once the server's hello is read; from then on local changes go out when their stamp is
 * newer than the one the server is known to hold. Endings are sorted into kinds that either
 * connect again after a pause or report the token gone. Late callbacks are told apart by comparing
 * their socket with the current one, or by a run number that start and stop raise.
 */
#include "sync/account_sync.h"

#include "platform/bundle.h"

#include <cstdio>

namespace morvane {

// ---- Parts -------------------------------------------------------------------------------------------

namespace syncpart {

const SyncDocument::Stamp& stamp(SyncPart part, const SyncDocument& document) {
    return part == SyncPart::session ? document.sessionStamp : document.rulesStamp;
}

// The stamp travels inside the payload, so that `read` gets content and stamp from one text. A
// document without a session still gives a payload, holding the stamp alone: this is how the end
// of a session reaches other devices.
std::optional<std::string> payload(SyncPart part, const SyncDocument& document) {
    Json j = Json::object();
    if (part == SyncPart::session) {
        if (document.session) j["session"] = document.session->toJson();
        j["stamp"] = document.sessionStamp.toJson();
    } else {
        j["rules"] = document.rules.toJson();
        j["stamp"] = document.rulesStamp.toJson();
    }
    return dumpJson(j);
}

// Decodes everything before it assigns anything, so a payload that fails leaves `document` as it
// was. A stamp is required for both parts.
std::optional<SyncDocument::Stamp> read(SyncPart part, const std::string& payload, SyncDocument& document) {
    auto j = parseJson(payload);
    if (!j || !j->is_object()) return std::nullopt;
    auto stampAt = j->find("stamp");
    if (stampAt == j->end()) return std::nullopt;
    auto stamp = SyncDocument::Stamp::fromJson(*stampAt);
    if (!stamp) return std::nullopt;
    if (part == SyncPart::session) {
        std::optional<SharedSession> session;
        // A missing or null session is a valid state, meaning none. One that is present but does
        // not decode rejects the whole payload, as it would otherwise pass for an ended session.
        if (auto it = j->find("session"); it != j->end() && !it->is_null()) {
            session = SharedSession::fromJson(*it);
            if (!session) return std::nullopt;
        }
        document.session = std::move(session);
        document.sessionStamp = *stamp;
    } else {
        auto it = j->find("rules");
        if (it == j->end()) return std::nullopt;
        auto rules = SharedRules::fromJson(*it);
        if (!rules) return std::nullopt;
        document.rules = std::move(*rules);
        document.rulesStamp = *stamp;
    }
    return stamp;
}

}  // namespace syncpart

// ---- The line ----------------------------------------------------------------------------------------

namespace {

std::string accountSyncSubsystem() { return Bundle::main().identifier().value_or("com.morvane"); }

}  // namespace

AccountSync::AccountSync(SyncServer server, std::string token, Hooks hooks, WebSocketClient* sockets,
                         std::optional<std::uint64_t> seed)
    : server_(std::move(server)),
      token_(std::move(token)),
      hooks_(std::move(hooks)),
      sockets_(sockets),
      random_(seed ? *seed : std::random_device{}()),
      log_(accountSyncSubsystem(), "AccountSync"),
      lastHeard_(now()) {}

AccountSync::~AccountSync() {
    if (socket_) socket_->close(WebSocketConnection::goingAway);
}

void AccountSync::start() {
    if (running_) return;
    running_ = true;
    // Callbacks that captured an earlier number find it changed and do nothing, even when the line
    // was stopped and started again in between.
    ++run_;
    connect();
    watchNetwork();
}

void AccountSync::stop() {
    running_ = false;
    ++run_;
    pause_.cancel();
    afterPause_ = nullptr;
    pendingWait_.reset();
    pinger_.cancel();
    handshake_.cancel();
    later_.clear();
    network_.reset();
    // The socket is taken out of `socket_` before it is closed, so an end reported during the
    // close no longer matches and plans no new attempt.
    if (auto socket = std::exchange(socket_, nullptr)) socket->close(WebSocketConnection::goingAway);
    isOpen_ = false;
    if (status.get() != Status::away()) status = Status::away();
}

double AccountSync::factor(double low, double high) {
    // The distribution leaves its upper bound out; moving that bound to the next larger double
    // lets `high` itself be drawn.
    return std::uniform_real_distribution<double>(low, std::nextafter(high, high + 1))(random_);
}

// Starts one attempt and returns at once; the outcome arrives through the handlers or the
// handshake timer.
void AccountSync::connect() {
    WebSocketRequest request{server_.socketURL(), {}, {{"Authorization", "Bearer " + token_}}};
    request.maximumMessageSize = maximumMessageSize;
    // What the server holds is learned anew from each hello, and a put sent on a lost connection
    // may not have arrived, so both records start empty. `heldBack_` and `lastSent_` stay, so
    // connecting again does not get round the limits on sending.
    held_.clear();
    sent_.clear();
    openedAt_.reset();
    auto run = run_;
    // The handlers are made before the socket exists, so they share this slot, filled once `open`
    // returns. It is weak so that the connection's own handlers do not keep it alive.
    auto weakSocket = std::make_shared<std::weak_ptr<WebSocketConnection>>();
    WebSocketConnection::Handlers handlers;
    upgraded_ = false;
    handlers.opened = lifetime_.guard([this, weakSocket] {
        if (auto socket = weakSocket->lock(); socket && socket == socket_) upgraded_ = true;
    });
    handlers.message = lifetime_.guard([this, weakSocket](const WebSocketMessage& m) {
        auto socket = weakSocket->lock();
        if (!socket || socket != socket_ || m.binary) return;
        // `heard` sets this but does not clear it; without the reset an earlier message's failure
        // would be taken for this one's.
        unreadable_.reset();
        // `heard` is true for a hello alone. A later hello on the same connection finds
        // `openedAt_` set and does not start a second keep-alive chain. A readable message that is
        // no hello leaves the handshake timer running.
        if (heard(m.data) && !openedAt_) {
            openedAt_ = RunLoop::main().uptime();
            handshake_.cancel();
            keepAlive(socket);
        } else if (!openedAt_ && unreadable_) {
            greetingUnreadable(socket, *unreadable_);
        }
    });
    handlers.ended = lifetime_.guard([this, weakSocket, run](const WebSocketEnd& end) {
        if (run != run_) return;
        ended(weakSocket->lock(), end);
    });
    auto& client = sockets_ ? *sockets_ : WebSocketClient::shared();
    socket_ = client.open(request, std::move(handlers));
    *weakSocket = socket_;
    if (socket_) {
        handshake_ = RunLoop::main().after(handshakeTimeout, lifetime_.guard([this, weakSocket, run] {
            if (run == run_) handshakeTimedOut(weakSocket->lock());
        }));
    } else {
        // An address that cannot be opened fails like a connection that never answered.
        RunLoop::main().post(lifetime_.guard([this, run] {
            // A stop in the meantime has raised `run_`, and the failure is then dropped.
            if (run == run_) afterEnding(Ending::closed, std::nullopt);
        }));
    }
}

// The socket is let go before it is closed: its end, when it comes, is no longer this line's.
void AccountSync::handshakeTimedOut(const std::shared_ptr<WebSocketConnection>& socket) {
    if (!socket || socket != socket_ || openedAt_) return;
    log_.notice(upgraded_ ? "the line was not greeted within 60 s" : "the line's handshake did not end within 60 s");
    socket_.reset();
    isOpen_ = false;
    socket->close(WebSocketConnection::goingAway);
    // Sets the plain away status, so the text that explains this ending has to be written after
    // it. The same order holds for an unreadable greeting and for a message that was too big.
    afterEnding(Ending::closed, std::nullopt);
    // Said while the line is away, as an unreadable greeting is: the server took the connection and then
    // said nothing (a secure connection never set up, or no greeting).
    if (running_ && status.get().kind == Status::Kind::away)
        status = Status{Status::Kind::away, upgraded_ ? silentGreetingText : silentHandshakeText};
}

// The server's first message is its hello: one that cannot be read will not be followed by another on this
// connection, so the line gives it up now and says why, rather than wait out the greeting's time limit.
void AccountSync::greetingUnreadable(const std::shared_ptr<WebSocketConnection>& socket, const std::string& why) {
    log_.notice("the server's greeting could not be read (" + why + "): the line was closed");
    socket_.reset();
    isOpen_ = false;
    handshake_.cancel();
    socket->close(WebSocketConnection::goingAway);
    afterEnding(Ending::closed, std::nullopt);
    if (running_ && status.get().kind == Status::Kind::away)
        status = Status{Status::Kind::away, "The account server sent a greeting this device could not read (" + why +
                                                "), so the line was closed. It tries again later."};
}

// Runs for the current socket alone: one that was given up earlier has already had its ending
// handled.
void AccountSync::ended(const std::shared_ptr<WebSocketConnection>& socket, const WebSocketEnd& end) {
    if (!socket || socket != socket_) return;
    socket_.reset();
    isOpen_ = false;
    pinger_.cancel();
    handshake_.cancel();
    bool opened = openedAt_.has_value();
    // An attempt that ended with no greeting, no close code and no HTTP answer is not logged, so
    // repeated tries without a network do not fill the log.
    if (opened || end.closeCode != 0 || end.handshakeStatus != 0) {
        char line[96];
        std::snprintf(line, sizeof line, "the line closed (code %d, answer %d, open %d)", end.closeCode,
                      end.handshakeStatus, opened ? 1 : 0);
        log_.notice(line);
    }
    std::optional<double> openFor;
    // Stays empty when no hello came, which `afterEnding` treats differently from a line that was
    // open only briefly.
    if (openedAt_) openFor = RunLoop::main().uptime() - *openedAt_;
    if (end.closeCode == 4001 || end.closeCode == 4002 || end.handshakeStatus == 401 || end.handshakeStatus == 410)
        afterEnding(Ending::tokenGone, openFor);
    else if (end.closeCode == 4008) afterEnding(Ending::toldToWait, openFor);
    else afterEnding(Ending::closed, openFor);
    if (end.closeCode == WebSocketConnection::tooBig && running_ && status.get().kind == Status::Kind::away)
        status = Status{Status::Kind::away, tooBigText};
}

// Decides what follows an ending: no further attempt when the token is gone, otherwise a pause and
// a new `connect`. The callers have already cleared `socket_`.
void AccountSync::afterEnding(Ending ending, std::optional<double> openFor) {
    if (!running_) return;
    auto next = [this] { connect(); };
    switch (ending) {
    case Ending::tokenGone:
        // The line counts as stopped before the hook is called, so that nothing still under way
        // can connect again with a token the server no longer accepts.
        running_ = false;
        ++run_;
        if (hooks_.signedOut) hooks_.signedOut();
        return;
    case Ending::toldToWait:
        status = Status::away();
        // Between 60 and 78 seconds, spread at random so that devices sent away together do not
        // all return together.
        wait(60 * factor(1.0, 1.3), next);
        return;
    case Ending::closed:
        break;
    }
    if (status.get() != Status::away()) status = Status::away();
    // A line that lasted 30 seconds or more was a working one: it is tried again after half a
    // second and the count of failures starts over. One that closed after, say, 10 seconds counts
    // as a failure, so a server that greets and then hangs up is not called in a tight loop.
    if (openFor && *openFor >= 30) {
        wait(0.5, [this] {
            failures_ = 0;
            connect();
        });
        return;
    }
    ++failures_;
    auto backOff = [this, next] {
        // The first failure takes the first delay, and from the seventh on the same entry is used.
        // The factor spreads it: a delay of 8 seconds would last between 6.4 and 10.
        double d = delays[static_cast<std::size_t>(std::min(failures_, 7) - 1)];
        wait(d * factor(0.8, 1.25), next);
    };
    // When the count reaches three and this attempt got no greeting, the server is asked whether
    // it still knows the token, as a refused token may show up here only as a failed connection.
    // Later failures in the same row do not ask again.
    if (!openFor && failures_ == 3) {
        auto run = run_;
        server_.knows(token_, lifetime_.guard([this, run, backOff](std::optional<bool> known) {
            if (run != run_ || !running_) return;
            // Only a definite no ends the sign-in. An empty answer is not equal to false, so a
            // server that could not be asked leads to the usual pause.
            if (known == false) {
                running_ = false;
                ++run_;
                if (hooks_.signedOut) hooks_.signedOut();
                return;
            }
            backOff();
        }));
        return;
    }
    backOff();
}

// Keeps one continuation at a time; a set `afterPause_` is how `hurry` recognises a wait in
// progress. A hurry that came before the wait is used up here, and `then` runs within this call.
void AccountSync::wait(double seconds, std::function<void()> then) {
    if (isHurried_) {
        isHurried_ = false;
        then();
        return;
    }
    pendingWait_ = seconds;
    afterPause_ = std::move(then);
    pause_ = RunLoop::main().after(seconds, [this] {
        pendingWait_.reset();
        // Taken out before it is called, because the continuation may come back to `wait` and
        // store the next one.
        if (auto next = std::exchange(afterPause_, nullptr)) next();
    });
}

// Ends the wait in progress at once, or makes the next one end at once.
void AccountSync::hurry() {
    if (afterPause_) {
        pause_.cancel();
        pendingWait_.reset();
        // The continuation leaves `afterPause_` now but runs in a later turn of the loop, so
        // `refresh` has set up its polling before the connection is tried.
        RunLoop::main().post(lifetime_.guard([this, then = std::exchange(afterPause_, nullptr)] { then(); }));
    } else {
        isHurried_ = true;
    }
}

// One ping after each interval, the next planned only when the pong has come. The chain ends by
// itself when the socket is no longer the current one, and it holds the socket weakly so as not to
// prolong its life.
void AccountSync::keepAlive(std::shared_ptr<WebSocketConnection> socket) {
    pinger_ = RunLoop::main().after(keepAliveInterval, [this, weak = std::weak_ptr(socket)] {
        auto pinged = weak.lock();
        if (!pinged || pinged != socket_) return;
        answers(pinged, pongDeadline, [this, weak](bool answered) {
            auto current = weak.lock();
            if (!current || current != socket_) return;
            if (answered) {
                lastHeard_ = now();
                keepAlive(current);
            } else {
                // `socket_` is left in place here, unlike in `handshakeTimedOut`, so that the end
                // of this connection still counts as the line's and `ended` plans the next
                // attempt.
                current->close(WebSocketConnection::goingAway);
            }
        });
    });
}

// A ping whose pong, or the deadline, answers first; the other then does nothing.
void AccountSync::answers(const std::shared_ptr<WebSocketConnection>& socket, double within,
                          std::function<void(bool)> done) {
    struct Once {
        bool done = false;
        std::function<void(bool)> finish;
        TimerHandle deadline;
    };
    auto once = std::make_shared<Once>();
    once->finish = lifetime_.guard(std::move(done));
    // The ping's callback owns the race; the deadline only looks in while that callback is still held. The
    // winner takes the completion out, so that what it holds goes with it.
    once->deadline = RunLoop::main().after(within, [weak = std::weak_ptr(once)] {
        auto race = weak.lock();
        if (!race || std::exchange(race->done, true)) return;
        std::exchange(race->finish, nullptr)(false);
    });
    socket->ping([once](bool answered) {
        if (std::exchange(once->done, true)) return;
        once->deadline.cancel();
        std::exchange(once->finish, nullptr)(answered);
    });
}

// Checks that the line is alive, or tries to bring it back. `done` tells only that the effort is
// over, not that the line is open: it runs at once when stopped, after a pong, or when the polling
// ends.
void AccountSync::refresh(std::function<void()> done) {
    auto finish = [done = std::move(done)] {
        if (done) done();
    };
    if (!running_) return finish();
    auto restore = [this, finish](std::shared_ptr<WebSocketConnection> dead) {
        if (dead) {
            // The line was replaced while the ping was out, so there is nothing left to restore.
            if (dead != socket_) return finish();
            isOpen_ = false;
            dead->close(WebSocketConnection::goingAway);
        }
        // After a close this usually finds no wait yet and sets the flag, which makes the pause
        // planned by `ended` end at once.
        hurry();
        poll(50, [this, finish] {
            // A hurry that no wait has used is withdrawn; otherwise it would cut short the pause
            // after some much later failure.
            isHurried_ = false;
            finish();
        });
    };
    if (isOpen_ && socket_) {
        auto socket = socket_;
        // A line heard from recently gets two seconds to answer a ping. One silent for longer than
        // the limit is given up without asking.
        if (now() - lastHeard_ <= quietLimit) {
            answers(socket, 2, [this, weak = std::weak_ptr(socket), finish, restore](bool answered) {
                if (answered) {
                    lastHeard_ = now();
                    finish();
                } else if (auto dead = weak.lock()) {
                    restore(dead);
                } else {
                    finish();
                }
            });
            return;
        }
        return restore(socket);
    }
    restore(nullptr);
}

void AccountSync::poll(int left, std::function<void()> done) {
    // Looks every 0.1 seconds, so the 50 turns asked for by `refresh` last about five seconds. A
    // stopped line ends the polling early.
    if (left == 0 || isOpen_ || !running_) return done();
    RunLoop::main().after(0.1, lifetime_.guard([this, left, done = std::move(done)] { poll(left - 1, done); }));
}

void AccountSync::watchNetwork() {
    if (network_) return;
    network_ = PathMonitor::make();
    network_->start(lifetime_.guard([this](bool satisfied) {
        if (!satisfied) {
            hasNetwork_ = false;
            return;
        }
        // Only the change from no network to a network refreshes the line; repeated reports of a
        // working one do nothing. A loss is merely noted, and the keep-alive finds out whether the
        // connection survived it.
        bool was = std::exchange(hasNetwork_, true);
        if (!was) refresh();
    }));
}

void AccountSync::changed(bool session, bool rules) {
    if (session) offer(SyncPart::session);
    if (rules) offer(SyncPart::rules);
}

// ---- Messages ----------------------------------------------------------------------------------------

bool AccountSync::heard(const std::string& text) {
    // Handles one message and returns true for a hello alone. `unreadable_` is set only when the
    // text is no JSON object; an object of an unknown kind is ignored without a reason being
    // recorded.
    auto wire = parseJson(text);
    if (!wire) {
        unreadable_ = jsonNestingWithin(text) ? "it is not JSON"
                                              : "nested more than " + std::to_string(maximumJsonDepth) + " levels deep";
        return false;
    }
    if (!wire->is_object()) {
        unreadable_ = "it is not a JSON object";
        return false;
    }
    // Set for any JSON object, whatever its kind, since it shows that the line works.
    lastHeard_ = now();
    auto kindAt = wire->find("t");
    if (kindAt == wire->end() || !kindAt->is_string()) return false;
    auto kind = kindAt->get<std::string>();
    auto partNamed = [&]() -> std::optional<SyncPart> {
        auto it = wire->find("part");
        if (it == wire->end() || !it->is_string()) return std::nullopt;
        return fromRaw<SyncPart>(it->get<std::string>());
    };
    if (kind == "hello") {
        SyncDocument document;
        if (auto parts = wire->find("parts"); parts != wire->end() && parts->is_array()) {
            for (auto& entry : *parts) {
                if (!entry.is_object()) continue;
                auto name = entry.find("part");
                auto payload = entry.find("payload");
                if (name == entry.end() || !name->is_string() || payload == entry.end() || !payload->is_string())
                    continue;
                auto part = fromRaw<SyncPart>(name->get<std::string>());
                if (!part) continue;
                // A part that does not decode is left out of `held_`, so the offers below treat it
                // as one the server does not have and may send this device's copy.
                if (auto stamp = syncpart::read(*part, payload->get<std::string>(), document)) held_[*part] = *stamp;
            }
        }
        // Has to come before the offers, which do nothing while the line is not open. `receive`
        // also runs before them, so they read the document as it stands after the server's parts
        // were handed over.
        isOpen_ = true;
        if (!held_.empty() && hooks_.receive) hooks_.receive(document);
        if (hooks_.caughtUp) hooks_.caughtUp();
        if (status.get() != Status::live()) status = Status::live();
        log_.notice("the line is open");
        offer(SyncPart::session);
        offer(SyncPart::rules);
        return true;
    }
    if (kind == "part") {
        SyncDocument document;
        if (auto part = absorb(*wire, document)) {
            if (hooks_.receive) hooks_.receive(document);
            // Should this device still have a newer version after `receive`, it goes back to the
            // server now; an equal stamp sends nothing, so a part is not echoed.
            offer(*part);
        }
        return false;
    }
    if (kind == "ok") {
        auto part = partNamed();
        auto date = wire->find("date");
        auto device = wire->find("device");
        if (!part || date == wire->end() || !date->is_number() || device == wire->end() || !device->is_string())
            return false;
        SyncDocument::Stamp stamp(Date(date->get<double>()), device->get<std::string>());
        auto& known = held_.try_emplace(*part, SyncDocument::Stamp::never()).first->second;
        // The stamp only moves forward: an answer to an earlier put that arrives after a newer
        // part leaves the newer stamp in place.
        if (known < stamp) known = stamp;
        // A refusal ends with an answer for the part it named; one that named none, or the clock's, with
        // any answer.
        if (status.get().kind == Status::Kind::refused &&
            (!refusedPart_ || refusedReason_ == "clock" || *refusedPart_ == *part))
            status = Status::live();
        return false;
    }
    if (kind == "no") {
        std::string reason;
        if (auto it = wire->find("reason"); it != wire->end() && it->is_string()) reason = it->get<std::string>();
        refused(partNamed(), reason);
    }
    return false;
}

std::optional<SyncPart> AccountSync::absorb(const Json& wire, SyncDocument& document) {
    auto name = wire.find("part");
    auto payload = wire.find("payload");
    if (name == wire.end() || !name->is_string() || payload == wire.end() || !payload->is_string()) return std::nullopt;
    auto part = fromRaw<SyncPart>(name->get<std::string>());
    if (!part) return std::nullopt;
    auto stamp = syncpart::read(*part, payload->get<std::string>(), document);
    if (!stamp) return std::nullopt;
    // Replaces the stamp even by an older one, unlike an `ok`, because this message carries the
    // content that goes with it.
    held_[*part] = *stamp;
    return part;
}

// Sends the part if it has a stamp, is newer than the server's, was not already sent on this
// connection and is neither held back nor too soon after the last put. It can be called at any
// time. The document is read afresh on each call, so several quick changes go out as one put with
// the latest state.
void AccountSync::offer(SyncPart part) {
    if (!isOpen_ || !socket_ || !hooks_.read) return;
    SyncDocument document = hooks_.read();
    const auto& stamp = syncpart::stamp(part, document);
    if (stamp == SyncDocument::Stamp::never()) return;
    auto heldIt = held_.find(part);
    if (!((heldIt == held_.end() ? SyncDocument::Stamp::never() : heldIt->second) < stamp)) return;
    if (auto it = sent_.find(part); it != sent_.end() && it->second == stamp) return;
    Date at = now();
    if (auto it = heldBack_.find(part); it != heldBack_.end() && it->second > at) return;
    double gap = part == SyncPart::session ? 0.25 : 1.0;
    // A put that comes too soon is delayed, not dropped. With a session sent at 10.00 s and
    // changed at 10.10 s, the timer runs for 0.25 - 0.10 + 0.01 = 0.16 s. A timer already running
    // is left alone, as it will read the newest document itself.
    if (auto it = lastSent_.find(part); it != lastSent_.end() && at - it->second < gap) {
        if (!later_[part].isActive())
            later_[part] = RunLoop::main().after(gap - (at - it->second) + 0.01, [this, part] {
                later_.erase(part);
                offer(part);
            });
        return;
    }
    auto payload = syncpart::payload(part, document);
    if (!payload) return;
    Json wire = {{"t", "put"},
                 {"part", std::string(toRaw(part))},
                 {"date", stamp.date.sinceReference()},
                 {"device", stamp.device},
                 {"payload", *payload}};
    lastSent_[part] = at;
    sent_[part] = stamp;
    socket_->sendText(dumpJson(wire));
}

// For "clock" and "size" the stamp stays in `sent_`, so the same version is not offered again on
// this connection; a changed one is. A "rate" refusal holds both parts back for a minute without a
// status, a "day" refusal only the named part, for an hour. Other reasons are just logged.
void AccountSync::refused(std::optional<SyncPart> part, const std::string& reason) {
    log_.error("the server refused " + std::string(part ? toRaw(*part) : "a message") + ": " + reason);
    auto show = [&](const char* text) {
        // Kept so that a later `ok` can tell whether it ends this refusal.
        refusedPart_ = part;
        refusedReason_ = reason;
        if (status.get() != Status::refused(text)) status = Status::refused(text);
    };
    if (reason == "clock") {
        show(clockText);
    } else if (reason == "size") {
        show(sizeText);
    } else if (reason == "rate") {
        holdBack(SyncPart::session, 60);
        holdBack(SyncPart::rules, 60);
    } else if (reason == "day") {
        show(dayText);
        if (part) holdBack(*part, 3600);
    }
}

void AccountSync::holdBack(SyncPart part, double seconds) {
    heldBack_[part] = now() + seconds;
    // The refused put was not taken, so its stamp must be forgotten or `offer` would skip the same
    // version when the time is up.
    sent_.erase(part);
    // Fires 0.1 s after the hold ends, at 60.1 s for a hold of 60, so that `offer` no longer finds
    // the part held back. It takes the place of a shorter timer that may be waiting for this part.
    later_[part] = RunLoop::main().after(seconds + 0.1, [this, part] {
        later_.erase(part);
        offer(part);
    });
}

}  // namespace morvane
