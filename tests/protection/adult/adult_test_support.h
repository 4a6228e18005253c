#pragma once

// Fakes for the adult-content protection's tests: an owner check answered by the test, a content filter that
// can be made ready, and a local monitor that loads inline and records what reaches the engine.

#include "platform/owner_authentication.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"
#include "protection/adult/local_adult_content_monitor.h"
#include "protection/adult/native_website_blocker_service.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <optional>
#include <string>
#include <vector>

namespace morvane::test {

// Asks nobody: the test answers each request with answer(), or has it answered at once with `autoAnswer`.
class FakeOwnerCheck : public OwnerAuthentication {
public:
    bool available = true;
    std::optional<bool> autoAnswer;
    std::vector<std::string> reasons;

    bool canAuthenticate() const override { return available; }
    void authenticate(const std::string& reason, std::function<void(bool)> completion) override {
        reasons.push_back(reason);
        pending_ = std::move(completion);
        if (autoAnswer) RunLoop::main().post([this, confirmed = *autoAnswer] { answer(confirmed); });
    }
    bool isAsking() const { return static_cast<bool>(pending_); }
    void answer(bool confirmed) {
        if (auto reply = std::exchange(pending_, nullptr)) reply(confirmed);
    }

    static FakeOwnerCheck& install() {
        return SharedInstances::install<OwnerAuthentication>(std::make_unique<FakeOwnerCheck>());
    }

private:
    std::function<void(bool)> pending_;
};

// A content filter that is ready when told, and fails each call whose error is set. Its notice marks each
// domain it holds by the domain itself.
class FakeFilterBridge : public NativeWebsiteBlockerService {
public:
    std::optional<std::string> activateError, deactivateError, updateError;
    int activations = 0, deactivations = 0;
    std::vector<std::vector<std::string>> updates;
    // The unlock dates handed over: at activation, then with each update, and each look at the files.
    std::optional<Date> activatedUntil;
    std::vector<std::optional<Date>> updateDates;
    int looks = 0;
    std::optional<Date> lookedUntil;

    void makeReady() {
        auto s = status.get();
        s.availability = NativeBlockerAvailability::ready();
        status = s;
    }
    // Whether the filter takes a commitment it is handed: its notice goes up as the hand-over answers.
    bool takesCommitments = true;
    void activateVeskPornProtection(const std::string&, const std::vector<std::string>& domains, std::optional<Date> unlockDate,
                                    Completion completion) override {
        ++activations;
        activatedUntil = unlockDate;
        RunLoop::main().post([this, unlockDate, handed = domains, completion = std::move(completion)] {
            if (!activateError) {
                status.mutate([](NativeBlockerStatus& s) {
                    s.isEnabledInPreferences = true;
                    s.sessionType = adultSession;
                });
                if (takesCommitments) notice = FilterNotice{unlockDate, false, false, handed};
            }
            completion(activateError);
        });
    }
    // What keeps the filter from reading the application's files, as the test says.
    std::optional<std::string> cannotRead;
    std::optional<std::string> filterCannotRead(bool, bool) const override { return cannotRead; }
    void deactivateVeskPornProtection(Completion completion) override {
        ++deactivations;
        RunLoop::main().post([this, completion = std::move(completion)] { completion(deactivateError); });
    }
    // Whether the filter takes the personal domains an update hands it (it cannot when it cannot read them).
    bool takesDomains = true;
    std::optional<std::string> updateVeskPornCustomDomains(const std::vector<std::string>& domains,
                                                           std::optional<Date> unlockDate) override {
        updates.push_back(domains);
        updateDates.push_back(unlockDate);
        if (!updateError && takesDomains && notice) notice->domainMarks = domains;
        return updateError;
    }
    bool noticeNames(const FilterNotice& n, std::string_view domain) const override {
        return n.domainMarks && std::find(n.domainMarks->begin(), n.domainMarks->end(), domain) != n.domainMarks->end();
    }
    // The filter's notice, as the test puts it up.
    std::optional<FilterNotice> notice;
    std::optional<FilterNotice> readFilterNotice() const override { return notice; }

    bool keepVeskPornFiles(const std::string&, const std::vector<std::string>&, std::optional<Date> unlockDate) override {
        ++looks;
        lookedUntil = unlockDate;
        return false;
    }

    static FakeFilterBridge& install() {
        return SharedInstances::install<NativeWebsiteBlockerService>(std::make_unique<FakeFilterBridge>());
    }
};

// The shared monitor, loading on the calling thread (its set still arrives on a later turn), with the engine's
// side recorded: every hand-over, the last one in `engine`.
struct RecordedEngine {
    int handOvers = 0;
    std::optional<DomainSet> engine;

    static RecordedEngine& install() {
        auto recorded = std::make_shared<RecordedEngine>();
        auto& monitor = SharedInstances::install<LocalAdultContentMonitorService>(
            std::make_unique<LocalAdultContentMonitorService>([](Task task) { task(); }));
        // The hook owns the record, so it lives as long as the monitor.
        monitor.setEngineHook([recorded](std::optional<DomainSet> domains) {
            ++recorded->handOvers;
            return std::exchange(recorded->engine, std::move(domains));
        });
        return *recorded;
    }
};

}  // namespace morvane::test
