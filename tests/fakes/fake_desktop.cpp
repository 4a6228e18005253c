/*
 * Answers for the desktop from fields a test sets: browser scripts, the window list, applications
 * and accessibility events. Each install() hands a new fake to SharedInstances under its interface
 * type and returns it, so the test can set it up and later read what was asked of it. The browser
 * scripting fake guards its state with a mutex; the others take no lock and rely on their callers
 * not to use them from several threads at once. Changes to the running applications are made
 * before listeners are told.
 */
#include "fakes/fake_desktop.h"

#include "platform/shared_instances.h"

namespace morvane::test {

// --- FakeBrowserScripting ---

FakeBrowserScripting& FakeBrowserScripting::install() {
    return SharedInstances::install<BrowserScripting>(std::make_unique<FakeBrowserScripting>());
}

void FakeBrowserScripting::setHandler(Handler handler) {
    // A run() already under way finishes with the handler it copied; the next one uses this one.
    std::scoped_lock lock(mutex_);
    handler_ = std::move(handler);
}

std::optional<std::string> FakeBrowserScripting::run(const std::string& script) {
    Handler h;
    {
        std::scoped_lock lock(mutex_);
        scripts_.push_back(script);
        // Copied so that it can be called without the lock: a handler may then call scripts() or
        // setHandler() itself. With no handler the script is still noted and the answer is
        // nothing.
        h = handler_;
    }
    return h ? h(script) : std::nullopt;
}

std::vector<std::string> FakeBrowserScripting::scripts() const {
    std::scoped_lock lock(mutex_);
    return scripts_;
}

void FakeBrowserScripting::clear() {
    std::scoped_lock lock(mutex_);
    scripts_.clear();
}

void FakeBrowserScripting::setReadable(std::optional<std::set<std::string>> bundleIDs, bool known) {
    std::scoped_lock lock(mutex_);
    readable_ = std::move(bundleIDs);
    readabilityKnown_ = known;
}

bool FakeBrowserScripting::canRead(const std::string& bundleID) {
    std::scoped_lock lock(mutex_);
    // No set at all means every browser can be read, while an empty set means none can. Whether
    // that is known yet is a separate answer, readabilityKnown().
    return !readable_ || readable_->count(bundleID) > 0;
}

void FakeBrowserScripting::setFrameBlocks(const std::string& source, FrameBlocks blocks) {
    std::scoped_lock lock(mutex_);
    // An empty value removes the source, so frameBlocks() lists only sources that have something
    // blocked.
    if (blocks.empty()) frameBlocks_.erase(source);
    else frameBlocks_[source] = std::move(blocks);
}

std::map<std::string, FrameBlocks> FakeBrowserScripting::frameBlocks() const {
    std::scoped_lock lock(mutex_);
    return frameBlocks_;
}

std::string FakeBrowserScripting::whyUnreadable(const std::string& bundleID) {
    std::scoped_lock lock(mutex_);
    auto it = unreadableWhy.find(bundleID);
    // An empty answer says only that the test gave no reason; canRead() does not look at this map.
    return it == unreadableWhy.end() ? std::string() : it->second;
}

bool FakeBrowserScripting::readabilityKnown() {
    std::scoped_lock lock(mutex_);
    return readabilityKnown_;
}

// --- FakeWindowServer ---

FakeWindowServer& FakeWindowServer::install() {
    return SharedInstances::install<WindowServer>(std::make_unique<FakeWindowServer>());
}

WindowListEntry FakeWindowServer::window(std::int64_t pid, ScreenRect bounds, double alpha, std::int64_t layer) {
    // The entry's fields come in another order than the parameters: the layer is second here and
    // last there.
    return WindowListEntry{pid, layer, alpha, bounds};
}

std::optional<std::vector<WindowListEntry>> FakeWindowServer::onScreenWindows() {
    ++windowListRequests;
    return windows;
}

// --- FakeWorkspace ---

FakeWorkspace& FakeWorkspace::install() {
    return SharedInstances::install<Workspace>(std::make_unique<FakeWorkspace>());
}

// The browser names are matched anywhere in the identifier and by case, which is why some stand
// there twice. An identifier meant for no browser must hold none of them: "com.example.knowledge"
// would count as one through "edge".
RunningApplication FakeWorkspace::app(std::int32_t pid, std::string bundleID, ActivationPolicy policy) {
    RunningApplication a;
    a.processIdentifier = pid;
    a.localizedName = bundleID;
    // What it runs is what its identifier says: a browser's build for a browser's.
    for (std::string_view browser : {"firefox", "mozilla", "chrom", "Chrome", "brave", "Brave", "vivaldi", "Vivaldi",
                                     "opera", "Opera", "edge", "Safari", "thebrowser", "kagi"})
        a.browserBuild = a.browserBuild || bundleID.find(browser) != std::string::npos;
    // Moved only now, since the name and the browser check above still read it.
    a.bundleIdentifier = std::move(bundleID);
    a.activationPolicy = policy;
    return a;
}

std::optional<InstalledApplication> FakeWorkspace::installedApplication(const std::filesystem::path& url) {
    for (auto& a : installed)
        if (a.url == url) return a;
    // Nothing is made up for an unknown path, unlike frontmostApplicationAmong(), which invents an
    // application.
    return std::nullopt;
}

std::optional<std::filesystem::path> FakeWorkspace::urlForApplication(const std::string& bundleID) {
    for (auto& a : installed)
        if (a.bundleIdentifier == bundleID) return a.url;
    return std::nullopt;
}

std::optional<std::filesystem::path> FakeWorkspace::iconForFile(const std::filesystem::path& path) {
    auto it = icons.find(path);
    if (it == icons.end()) return std::nullopt;
    return it->second;
}

bool FakeWorkspace::hide(const RunningApplication& a) {
    // The application stays among the running ones, and no signal is sent.
    hidden.insert(a.processIdentifier);
    requests.push_back("hide " + std::to_string(a.processIdentifier));
    return true;
}

bool FakeWorkspace::terminate(const RunningApplication& a) {
    requests.push_back("terminate " + std::to_string(a.processIdentifier));
    // Calls the overload that takes a process number, which removes the application and tells the
    // listeners but notes no request. With `appsQuitWhenAsked` off the application stays, like one
    // that ignores the request; the result is true either way.
    if (appsQuitWhenAsked) terminate(a.processIdentifier);
    return true;
}

bool FakeWorkspace::forceTerminate(const RunningApplication& a) {
    requests.push_back("force " + std::to_string(a.processIdentifier));
    // Being forced does not override `appsQuitWhenAsked`. Only the note differs: "force 42" where
    // terminate() writes "terminate 42".
    if (appsQuitWhenAsked) terminate(a.processIdentifier);
    return true;
}

bool FakeWorkspace::openURL(const std::string& url) {
    requests.push_back("open " + url);
    return true;
}

void FakeWorkspace::launch(const RunningApplication& a) {
    // Added before the signal, so a listener that reads the list finds the new application in it.
    apps.push_back(a);
    didLaunch_.emit(a);
}

void FakeWorkspace::terminate(std::int32_t pid) {
    for (auto it = apps.begin(); it != apps.end(); ++it) {
        if (it->processIdentifier != pid) continue;
        // Copied because erasing destroys the entry the listeners are to be told of. The loop must
        // end after the signal: the erase, and any change a listener makes, leave `it` unusable.
        // An unknown number changes nothing and sends no signal.
        RunningApplication gone = *it;
        apps.erase(it);
        didTerminate_.emit(gone);
        return;
    }
}

std::optional<RunningApplication> FakeWorkspace::frontmostApplication() {
    return frontmostApplicationAmong(runningApplications());
}

std::optional<RunningApplication> FakeWorkspace::frontmostApplicationAmong(const std::vector<RunningApplication>& running) {
    if (!frontmostBundleID) return std::nullopt;
    for (auto& a : running)
        if (a.bundleIdentifier == frontmostBundleID) return a;
    // The test named an application that is not in the list, so one is made up with process number
    // 0.
    return app(0, *frontmostBundleID);
}

// --- FakeAccessibilityWatcher ---

namespace {
// Runs its callback when destroyed, which is how dropping an observation ends it.
class FakeObservation : public AccessibilityObservation {
public:
    explicit FakeObservation(std::function<void()> end) : end_(std::move(end)) {}
    ~FakeObservation() override { end_(); }

private:
    std::function<void()> end_;
};
}  // namespace

FakeAccessibilityWatcher& FakeAccessibilityWatcher::install(bool trusted) {
    auto& w = SharedInstances::install<AccessibilityWatcher>(std::make_unique<FakeAccessibilityWatcher>());
    w.trusted = trusted;
    return w;
}

bool FakeAccessibilityWatcher::requestTrust() {
    // Notes that the user would have been asked; the answer stays what the test set.
    prompted = true;
    return trusted;
}

std::unique_ptr<AccessibilityObservation> FakeAccessibilityWatcher::observe(
    std::int32_t pid, std::function<void(AccessibilityEvent)> onEvent) {
    if (refused.count(pid)) return nullptr;
    // Several observations may share a process, so each gets a number of its own. With 1 and 2
    // both on process 42, dropping the first removes only entry 1, and observations(42) goes from
    // 2 to 1.
    auto id = ++registry_->nextId;
    registry_->entries.emplace(pid, std::make_pair(id, std::move(onEvent)));
    // Held weakly because an observation may outlive the watcher; there is then no registry left
    // to clean.
    std::weak_ptr<Registry> weak = registry_;
    return std::make_unique<FakeObservation>([weak, id] {
        if (auto r = weak.lock())
            std::erase_if(r->entries, [id](const auto& e) { return e.second.first == id; });
    });
}

void FakeAccessibilityWatcher::fire(std::int32_t pid, AccessibilityEvent event) {
    std::vector<std::function<void(AccessibilityEvent)>> targets;
    auto [from, to] = registry_->entries.equal_range(pid);
    // Collected before any is called, since a callback may end or start observations and so change
    // the entries being walked. One ended by an earlier callback still gets this event.
    for (auto it = from; it != to; ++it) targets.push_back(it->second.second);
    for (auto& t : targets) t(event);
}

int FakeAccessibilityWatcher::observations(std::int32_t pid) const {
    return static_cast<int>(registry_->entries.count(pid));
}

}  // namespace morvane::test
