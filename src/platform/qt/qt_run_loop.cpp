/*
 * Runs a RunLoop's work inside Qt's event loop: the loop's waker queues a pump, which runs what is
 * pending and arms one timer for the next due time.
 */
#include "platform/qt/qt_run_loop.h"

#include "platform/run_loop.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <cmath>

namespace morvane {

namespace {

class Pump : public QObject {
public:
    explicit Pump(RunLoop& loop) : QObject(QCoreApplication::instance()), loop_(loop) {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { pump(); });
    }

    void pump() {
        loop_.runPending();
        if (auto next = loop_.secondsUntilNextTimer()) {
            // Rounded up so the timer does not fire early: 0.4 ms becomes 1, where 0 would spin. A
            // wait beyond a day is cut to one, and that pump arms it again.
            int ms = static_cast<int>(std::ceil(std::min(*next, 86400.0) * 1000.0));
            timer_.start(std::max(ms, 0));
        } else {
            timer_.stop();
        }
    }

private:
    RunLoop& loop_;
    QTimer timer_;
};

}  // namespace

void attachRunLoopToQt(RunLoop& loop) {
    QPointer<Pump> pump = new Pump(loop);
    loop.setWaker([pump] {
        // Any thread: ask the Qt main thread to run the loop's pending work and re-arm its timer.
        if (pump) QMetaObject::invokeMethod(pump.data(), [pump] { if (pump) pump->pump(); }, Qt::QueuedConnection);
    });
    // Picks up work and timers the loop held before it had this waker.
    QMetaObject::invokeMethod(pump.data(), [pump] { if (pump) pump->pump(); }, Qt::QueuedConnection);
}

}  // namespace morvane
