#pragma once

#include "protection/filter/domain_set.h"
#include "platform/run_loop.h"
#include "platform/signal.h"
#include "platform/uuid.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

class SerialQueue;

// Enforces the adult-content protection without the system's content filter: it reads the catalogue and the
// personal domains into one set, off the main thread, and moves that set into the browser engine, which then
// sends every tab whose host matches it to the block page. The set lives in the engine alone; the monitor
// keeps none. Each start carries a generation token, and only the load of the latest start (or stop) reaches
// the engine. Main thread.
class LocalAdultContentMonitorService {
public:
    // How the finished set (or none, to stop blocking) reaches the browser engine, which hands back the set
    // it held: that one is freed away from the main thread, where a million names would take a while.
    using EngineHook = std::function<std::optional<DomainSet>(std::optional<DomainSet>)>;
    // Where a load runs: anything that runs the task once, away from the main thread.
    using Executor = std::function<void(Task)>;

    static constexpr const char* queueLabel = "com.morvane.adult-monitor";

    static LocalAdultContentMonitorService& shared();
    // Loads on a serial queue of its own.
    LocalAdultContentMonitorService();
    explicit LocalAdultContentMonitorService(Executor executor);
    ~LocalAdultContentMonitorService();
    LocalAdultContentMonitorService(const LocalAdultContentMonitorService&) = delete;
    LocalAdultContentMonitorService& operator=(const LocalAdultContentMonitorService&) = delete;

    // Begins a load of the catalogue (an empty path or a file that cannot be read as UTF-8 gives nothing)
    // and the personal domains; its set replaces the engine's when it ends, unless a later start or a stop
    // came first. Until then the engine keeps blocking the set it had. Returns at once.
    void start(const std::string& catalogURL, const std::vector<std::string>& customDomains);
    // Drops any load in flight and clears the engine's adult set at once.
    void stop();

    // The browser engine installs this when it is made. A set that was finished before is handed over
    // (moved) at once.
    void setEngineHook(EngineHook hook);

    // Whether a commitment holds the set (a promise that refuses Quit), not the temporary protection: the
    // browsers then keep its sites out while Morvane is away after a Quit too. The store says so as it follows
    // its state; the engine hears of each change through `onHeldChange`.
    void setHeldByCommitment(bool held);
    bool heldByCommitment() const { return heldByCommitment_; }
    std::function<void()> onHeldChange;

    const Uuid& loadGeneration() const { return loadGeneration_; }

    // The set of a catalogue file and the personal domains, each line read by the catalogue's line rule.
    static DomainSet loadDomains(const std::string& catalogURL, const std::vector<std::string>& customDomains);
    // The domain one catalogue line (or one personal domain) stands for, or none.
    static std::optional<std::string> catalogDomain(std::string_view line);

private:
    void deliver(std::optional<DomainSet> domains);
    void retire(std::optional<DomainSet> domains);

    Executor executor_;
    std::unique_ptr<SerialQueue> queue_;
    Uuid loadGeneration_ = Uuid::random();
    EngineHook engineHook_;
    // A result that came before the engine existed, waiting for its hook.
    std::optional<std::optional<DomainSet>> undelivered_;
    bool heldByCommitment_ = false;
    Lifetime lifetime_;
};

}  // namespace morvane
