#include "protection/adult/local_adult_content_monitor.h"

#include "platform/serial_queue.h"
#include "platform/shared_instances.h"
#include "protection/filter/catalogue_format.h"


namespace morvane {

LocalAdultContentMonitorService& LocalAdultContentMonitorService::shared() {
    return SharedInstances::get<LocalAdultContentMonitorService>();
}

LocalAdultContentMonitorService::LocalAdultContentMonitorService()
    : queue_(std::make_unique<SerialQueue>(queueLabel)) {
    executor_ = [queue = queue_.get()](Task task) { queue->async(std::move(task)); };
}

LocalAdultContentMonitorService::LocalAdultContentMonitorService(Executor executor) : executor_(std::move(executor)) {}

// The lifetime goes before the queue: a load under way still finishes and posts its set, which is dropped.
LocalAdultContentMonitorService::~LocalAdultContentMonitorService() = default;

void LocalAdultContentMonitorService::start(const std::string& catalogURL, const std::vector<std::string>& customDomains) {
    const Uuid token = Uuid::random();
    loadGeneration_ = token;
    auto done = lifetime_.guard([this, token](const std::shared_ptr<DomainSet>& domains) {
        // Only the latest start's load may reach the engine; a superseded one is freed off the main thread.
        if (loadGeneration_ == token) deliver(std::move(*domains));
        else retire(std::move(*domains));
    });
    executor_([catalogURL, customDomains, done = std::move(done)]() mutable {
        // The set travels by pointer, so that handing it back never copies it.
        auto domains = std::make_shared<DomainSet>(loadDomains(catalogURL, customDomains));
        RunLoop::main().post([done = std::move(done), domains]() mutable { done(domains); });
    });
}

void LocalAdultContentMonitorService::stop() {
    loadGeneration_ = Uuid::random();
    deliver(std::nullopt);
}

void LocalAdultContentMonitorService::setEngineHook(EngineHook hook) {
    engineHook_ = std::move(hook);
    if (engineHook_ && undelivered_) {
        auto domains = std::move(*undelivered_);
        undelivered_.reset();
        retire(engineHook_(std::move(domains)));
    }
}

void LocalAdultContentMonitorService::setHeldByCommitment(bool held) {
    if (held == heldByCommitment_) return;
    heldByCommitment_ = held;
    if (onHeldChange) onHeldChange();
}

void LocalAdultContentMonitorService::deliver(std::optional<DomainSet> domains) {
    if (engineHook_) {
        undelivered_.reset();
        retire(engineHook_(std::move(domains)));
    } else {
        undelivered_ = std::move(domains);
    }
}

void LocalAdultContentMonitorService::retire(std::optional<DomainSet> domains) {
    if (!domains || domains->isEmpty()) return;
    auto held = std::make_shared<DomainSet>(std::move(*domains));
    executor_([held]() mutable { held.reset(); });
}

DomainSet LocalAdultContentMonitorService::loadDomains(const std::string& catalogURL,
                                                       const std::vector<std::string>& customDomains) {
    // The catalogue by its line rule into the compact set; a file that cannot be read, or is not UTF-8,
    // gives nothing.
    DomainSet domains = catalogURL.empty() ? DomainSet() : DomainSet::loading(catalogURL).value_or(DomainSet());
    for (const auto& custom : customDomains)
        if (auto domain = catalogDomain(custom)) domains.insert(*domain);
    return domains;
}

std::optional<std::string> LocalAdultContentMonitorService::catalogDomain(std::string_view line) {
    return CatalogueFormat::lineDomain(line);
}

}  // namespace morvane
