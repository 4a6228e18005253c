/*
 * Reads the rules on a thread of its own and passes each result on as an Outcome. That thread
 * first posts what the kept commitment demands, if one still holds, then sleeps until request()
 * and reads everything again. post() queues an outcome and raises the eventfd; take() lowers it
 * and empties the queue. The mutex guards the two flags and the queue; the vault, the source and
 * the engine are used without it, because after construction only the loader's thread touches them
 * here.
 */
#include "protection/filter/service/rule_loader.h"

#include "platform/logger.h"

#include <malloc.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <utility>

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

RuleLoader::RuleLoader(FilterLayout layout, std::filesystem::path stateFolder, std::filesystem::path noticeFolder,
                       std::filesystem::path installedCatalogue)
    : vault_(std::move(stateFolder), std::move(noticeFolder)),
      source_(std::move(layout), &vault_, std::move(installedCatalogue)),
      eventFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // Without the descriptor the loader still runs and queues its outcomes, but a reader gets no
    // signal that they are there.
    if (eventFd_ < 0) ruleLoaderLog().error(std::string("cannot make the rule loader's descriptor: ") + std::strerror(errno));
    // Started last, because run() uses the vault, the source and the descriptor at once.
    thread_ = std::thread([this] { run(); });
}

// The flag is set under the lock so that the wait in run() cannot miss it. The join lasts until a
// reading under way is finished, and the descriptor is closed only then, since post() writes to
// it.
RuleLoader::~RuleLoader() {
    {
        std::scoped_lock lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    if (eventFd_ >= 0) ::close(eventFd_);
}

// Requests are a flag, not a count: three that arrive during one reading lead to a single further
// reading.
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
        // The counter is reset before the queue is emptied. An outcome posted in between is taken
        // now and at worst causes one empty take(); in the reverse order its signal could be wiped
        // while it stays queued.
        ssize_t ignored = ::read(eventFd_, &count, sizeof count);
        (void)ignored;
    }
    std::scoped_lock lock(mutex_);
    std::vector<Outcome> out(std::make_move_iterator(outcomes_.begin()), std::make_move_iterator(outcomes_.end()));
    outcomes_.clear();
    return out;
}

void RuleLoader::post(Outcome outcome) {
    std::scoped_lock lock(mutex_);
    outcomes_.push_back(std::move(outcome));
    if (eventFd_ >= 0) {
        const std::uint64_t one = 1;
        ssize_t ignored = ::write(eventFd_, &one, sizeof one);
        (void)ignored;
    }
}

void RuleLoader::run() {
    if (auto kept = loadKept()) post(std::move(*kept));
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return requested_ || stopping_; });
        if (stopping_) return;
        // Cleared before the reading starts, so that a request made while files are being read
        // brings another reading.
        requested_ = false;
        // post() takes the same mutex, so holding it here would deadlock; it would also make
        // request() and take() wait for the disk.
        lock.unlock();
        post(reload());
        // What a reading leaves behind (the files' text, their parse, the engine the packet thread let go
        // since the last one) goes back to the system: a payload rewritten a hundred times costs no more than
        // once. Here, off the packet thread.
        ::malloc_trim(0);
        lock.lock();
    }
}

std::optional<RuleLoader::Outcome> RuleLoader::loadKept() {
    const Date now = systemNow();
    // A problem with the record is logged and does not end the start: what the vault holds
    // afterwards decides.
    if (auto problem = vault_.load(now); !problem.empty()) ruleLoaderLog().error(problem);
    const auto& held = vault_.held();
    if (!held) return std::nullopt;
    ruleLoaderLog().notice("keeps a commitment until " + journalDate(held->unlockDate) + " with " +
                           std::to_string(held->domains.size()) + " personal domains and " +
                           std::to_string(vault_.catalogue().count()) + " catalogue domains");
    if (!vault_.holds(now)) return std::nullopt;
    if (auto note = source_.adoptKept(now); !note.empty()) {
        ruleLoaderLog().error(note);
        // Remembered so that reload() does not log the same note a second time.
        lastCatalogueNote_ = note;
    }
    Outcome out = outcome(true);
    out.fromKeptOnly = true;
    // engine_ is set by the outcome(true) call above, so this line has to come after it.
    ruleLoaderLog().notice("enforces the commitment it keeps (" + std::to_string(engine_->adult().count()) +
                           " catalogue domains) before it reads the user's files");
    return out;
}

RuleLoader::Outcome RuleLoader::outcome(bool changed) {
    const Date now = systemNow();
    Outcome out;
    // The engine is fetched anew only on a change or when there is none yet; otherwise the outcome
    // carries the same one as before. The other fields are filled in every time, as they can move
    // with the clock alone.
    if (changed || !engine_) {
        engine_ = source_.sharedEngine();
        out.changed = true;
    }
    out.engine = engine_;
    out.heldUntil = source_.heldUntil(now);
    out.closesEverything = source_.closesEverything();
    out.watchedFolders = source_.watchedFolders();
    return out;
}

RuleLoader::Outcome RuleLoader::reload() {
    const Date now = systemNow();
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
    if (result.vaultWritten) ruleLoaderLog().notice("the kept commitment is written to disk now");
    // Logged only when it differs from the last one. An empty note is remembered too, so the
    // sequence A, A, empty, A logs A twice.
    if (result.catalogueNote != lastCatalogueNote_) {
        if (!result.catalogueNote.empty()) ruleLoaderLog().error(result.catalogueNote);
        lastCatalogueNote_ = result.catalogueNote;
    }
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

    // exchange() returns the old value, so this is true for the first reading only. That reading
    // is reported as changed even if the source sees no difference, for a kept-only outcome may
    // have gone out before it.
    const bool first = !std::exchange(userFilesRead_, true);
    Outcome out = outcome(result.changed || first);
    if (result.changed || first) {
        const auto& payload = source_.payload();
        ruleLoaderLog().notice("rules now \"" + payload.sessionType + "\" with " + std::to_string(payload.blockedDomains.size()) +
                               " domains and " + std::to_string(engine_->adult().count()) + " catalogue domains" +
                               (out.closesEverything ? ": every site is to be closed until a catalogue can be read" : ""));
    }
    return out;
}

}  // namespace morvane
