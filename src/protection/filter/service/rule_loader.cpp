#include "protection/filter/service/rule_loader.h"

#include "platform/logger.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace morvane {

namespace {

const Logger& ruleLoaderLog() {
    static Logger l("com.morvane.filter", "Filter");
    return l;
}

Date systemNow() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return Date::fromUnix(static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9);
}

}  // namespace

RuleLoader::RuleLoader(FilterLayout layout, std::filesystem::path stateFolder, std::filesystem::path noticeFolder)
    : vault_(std::move(stateFolder), std::move(noticeFolder)),
      source_(std::move(layout), &vault_),
      eventFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (eventFd_ < 0) ruleLoaderLog().error(std::string("cannot make the rule loader's descriptor: ") + std::strerror(errno));
    thread_ = std::thread([this] { run(); });
}

RuleLoader::~RuleLoader() {
    {
        std::scoped_lock lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    if (eventFd_ >= 0) ::close(eventFd_);
}

void RuleLoader::request() {
    {
        std::scoped_lock lock(mutex_);
        requested_ = true;
    }
    wake_.notify_all();
}

std::vector<RuleLoader::Outcome> RuleLoader::take() {
    std::uint64_t count = 0;
    if (eventFd_ >= 0) {
        ssize_t ignored = ::read(eventFd_, &count, sizeof count);
        (void)ignored;
    }
    std::scoped_lock lock(mutex_);
    std::vector<Outcome> out(std::make_move_iterator(outcomes_.begin()), std::make_move_iterator(outcomes_.end()));
    outcomes_.clear();
    return out;
}

void RuleLoader::run() {
    bool first = true;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return requested_ || stopping_; });
        if (stopping_) return;
        requested_ = false;
        lock.unlock();
        Outcome outcome = reload(std::exchange(first, false));
        lock.lock();
        outcomes_.push_back(std::move(outcome));
        if (eventFd_ >= 0) {
            const std::uint64_t one = 1;
            ssize_t ignored = ::write(eventFd_, &one, sizeof one);
            (void)ignored;
        }
    }
}

RuleLoader::Outcome RuleLoader::reload(bool first) {
    const Date now = systemNow();
    if (first) {
        if (auto problem = vault_.load(now); !problem.empty()) ruleLoaderLog().error(problem);
        if (const auto& held = vault_.held())
            ruleLoaderLog().notice("keeps a commitment until " + journalDate(held->unlockDate) + " with " +
                                   std::to_string(held->domains.size()) + " personal domains and " +
                                   std::to_string(vault_.catalogue().count()) + " catalogue domains");
    }
    auto result = source_.reload(now);
    auto heldUntil = source_.heldUntil(now);
    if (!result.problem.empty()) {
        // Only what was read before can be kept: a filter started on damaged files says what it enforces.
        if (result.keptEarlier)
            ruleLoaderLog().error("kept the last good rules: " + result.problem);
        else if (heldUntil)
            ruleLoaderLog().error("could not read the rules (" + result.problem +
                                  "), and none were read before to keep: the commitment it keeps is enforced until " +
                                  journalDate(*heldUntil));
        else
            ruleLoaderLog().error("could not read the rules (" + result.problem +
                                  "), and none were read before to keep: nothing of them is enforced");
    }
    if (!result.vaultProblem.empty()) ruleLoaderLog().error("the kept commitment: " + result.vaultProblem);
    if (result.taken)
        ruleLoaderLog().notice("keeps the commitment it was handed until " + journalDate(*result.taken) +
                               ", whatever the user's files say meanwhile");
    if (result.released)
        ruleLoaderLog().notice("the commitment kept until " + journalDate(*result.released) +
                               " has reached its unlock date: it ends, and its record and notice are removed");
    if (result.held != lastHeld_) {
        if (!result.held.empty()) ruleLoaderLog().notice(result.held);
        lastHeld_ = result.held;
    }

    Outcome out;
    if (result.changed || !engine_) {
        engine_ = source_.sharedEngine();
        out.changed = true;
        const auto& payload = source_.payload();
        ruleLoaderLog().notice("rules now \"" + payload.sessionType + "\" with " + std::to_string(payload.blockedDomains.size()) +
                               " domains and " + std::to_string(engine_->adult().count()) + " catalogue domains");
    }
    out.engine = engine_;
    out.heldUntil = heldUntil;
    out.watchedFolders = source_.watchedFolders();
    return out;
}

}  // namespace morvane
