/*
 * Turns Qt's reachability into up or down updates, posted to the main run loop. `start` reports
 * the present state first and then each change. A posted update checks as it runs that the monitor
 * still exists, and is dropped if it has gone.
 */
#include "platform/qt/qt_path_monitor.h"

#include "platform/run_loop.h"

#include <QNetworkInformation>
#include <QObject>

namespace morvane {

namespace {

bool pathMonitorSatisfied(QNetworkInformation::Reachability reachability) {
    return reachability == QNetworkInformation::Reachability::Online ||
           reachability == QNetworkInformation::Reachability::Unknown;
}

}  // namespace

QtPathMonitor::QtPathMonitor() : receiver_(std::make_unique<QObject>()) {}

QtPathMonitor::~QtPathMonitor() = default;

void QtPathMonitor::useAsBackEnd() {
    PathMonitor::useBackEnd([] { return std::make_unique<QtPathMonitor>(); });
}

void QtPathMonitor::start(std::function<void(bool)> update) {
    auto shared = std::make_shared<std::function<void(bool)>>(std::move(update));
    auto tell = [alive = std::weak_ptr<bool>(alive_), shared](bool satisfied) {
        RunLoop::main().post([alive, shared, satisfied] {
            if (alive.lock() && *shared) (*shared)(satisfied);
        });
    };
    auto* info = QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)
                     ? QNetworkInformation::instance()
                     : nullptr;
    if (!info) {
        tell(true);
        return;
    }
    // Connected before the current state is read, so that a change in between is not missed. With
    // `receiver_` as its context, the connection ends with the monitor.
    QObject::connect(info, &QNetworkInformation::reachabilityChanged, receiver_.get(),
                     [tell](QNetworkInformation::Reachability r) { tell(pathMonitorSatisfied(r)); });
    tell(pathMonitorSatisfied(info->reachability()));
}

}  // namespace morvane
