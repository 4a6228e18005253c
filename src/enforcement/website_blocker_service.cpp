#include "enforcement/website_blocker_service.h"

#include "model/blocked_site.h"
#include "platform/shared_instances.h"
#include "enforcement/block_page_server.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>

namespace morvane {

namespace fs = std::filesystem;

namespace {

// Writes the text to a new file beside `file` and renames it over `file`, so that a reader sees the old
// text or the new one, and a link planted at `file` is replaced rather than followed.
bool writeAtomically(const fs::path& file, std::string_view text) {
    std::string name = file.filename().string();
    name.insert(name.begin(), '.');
    name.append(".XXXXXX");
    std::string pattern = (file.parent_path() / name).string();
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = true;
    for (std::size_t done = 0; ok && done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else ok = false;
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok && std::rename(pattern.c_str(), file.c_str()) == 0) return true;
    ::unlink(pattern.c_str());
    return false;
}

}  // namespace

WebsiteBlockerService& WebsiteBlockerService::shared() { return SharedInstances::get<WebsiteBlockerService>(); }

WebsiteBlockerService::WebsiteBlockerService() : WebsiteBlockerService(Settings{}) {}

WebsiteBlockerService::WebsiteBlockerService(Settings settings) : settings_(std::move(settings)) {}

void WebsiteBlockerService::refreshStatus() { status_.availability = NativeBlockerAvailability::ready(); }

void WebsiteBlockerService::serveBlockPageOnly() { BlockPageServer::shared().start(); }

void WebsiteBlockerService::startBlocking(const std::vector<std::string>& domains, const std::string& sessionType) {
    // The one cleaning rule every list of the application shares.
    std::set<std::string> clean;
    for (auto& d : domains)
        if (auto c = cleanSiteDomain(d); !c.empty()) clean.insert(std::move(c));
    if (clean.empty()) return;
    status_.blockedDomains.assign(clean.begin(), clean.end());
    status_.sessionType = sessionType;
    status_.availability = NativeBlockerAvailability::ready();
    BlockPageServer::shared().start();
}

void WebsiteBlockerService::disableBlocking(const std::function<void()>& completion) {
    status_.blockedDomains.clear();
    status_.sessionType = "idle";
    if (isHelperInstalled()) writeAtomically(settings_.triggerFile, "idle");  // a failed write is ignored
    if (completion) completion();
}

bool WebsiteBlockerService::isHelperInstalled() const {
    std::error_code ec;
    return fs::exists(settings_.helperPlist, ec);
}

bool WebsiteBlockerService::isHelperCurrent() const {
    std::error_code ec;
    if (!fs::is_regular_file(settings_.helperPy, ec)) return false;
    std::ifstream in(settings_.helperPy, std::ios::binary);
    if (!in) return false;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find(helperVersionMarker) != std::string::npos;
}

void WebsiteBlockerService::installHelper(const std::function<void(bool)>& completion) {
    if (completion) completion(false);
}

void WebsiteBlockerService::uninstallHelper(const std::function<void()>& completion) {
    if (completion) completion();
}

}  // namespace morvane
