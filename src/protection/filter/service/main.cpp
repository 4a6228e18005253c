// morvane-filter: the content filter of one user, run as root by morvane-filter@<uid>.service.
//
//   morvane-filter --uid UID [--morvane-home DIR] [--queue N] [--state-dir DIR] [--runtime-dir DIR]
//                  [--catalogue FILE]
//
// It reads the rules the application wrote in that user's home (in DIR instead when the application runs
// with MORVANE_HOME=DIR) and applies them to the user's new outbound connections. A commitment it is handed
// is kept in the state folder ($STATE_DIRECTORY under systemd, else /var/lib/morvane-filter/UID), and the
// notice that it holds one in the runtime folder ($RUNTIME_DIRECTORY, else /run/morvane-filter/UID). The
// catalogue installed with the program (FILE, else adult-domains.txt beside the program) stands in for a
// commitment's own when that cannot be read.

#include "platform/process_runner.h"
#include "protection/filter/service/filter_service.h"

#include <pwd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <string_view>

namespace {

template <class T>
bool parseNumber(std::string_view text, T& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

int usage() {
    std::fputs("usage: morvane-filter --uid UID [--morvane-home DIR] [--queue N] [--state-dir DIR] [--runtime-dir DIR] "
               "[--catalogue FILE]\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<uid_t> uid;
    std::optional<std::uint16_t> queue;
    std::string morvaneHome, stateFolder, runtimeFolder, catalogue;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (i + 1 >= argc) return usage();
        std::string_view value = argv[++i];
        if (arg == "--uid") {
            uid_t v = 0;
            if (!parseNumber(value, v)) return usage();
            uid = v;
        } else if (arg == "--queue") {
            std::uint16_t v = 0;
            if (!parseNumber(value, v)) return usage();
            queue = v;
        } else if (arg == "--morvane-home") {
            morvaneHome = value;
        } else if (arg == "--state-dir") {
            stateFolder = value;
        } else if (arg == "--runtime-dir") {
            runtimeFolder = value;
        } else if (arg == "--catalogue") {
            catalogue = value;
        } else {
            return usage();
        }
    }
    if (!uid) return usage();

    morvane::FilterLayout layout;
    if (!morvaneHome.empty()) {
        layout = morvane::FilterLayout::ofMorvaneHome(*uid, morvaneHome);
    } else {
        const passwd* user = ::getpwuid(*uid);
        if (!user || !user->pw_dir || !*user->pw_dir) {
            std::fprintf(stderr, "morvane-filter: no user with id %u\n", static_cast<unsigned>(*uid));
            return 1;
        }
        layout = morvane::FilterLayout::ofUser(*uid, user->pw_dir);
    }
    // systemd names one folder of each kind for the unit (StateDirectory=, RuntimeDirectory=).
    auto folder = [&](std::string given, const char* variable, const char* fallback) {
        if (!given.empty()) return given;
        if (const char* set = std::getenv(variable); set && *set && !std::strchr(set, ':')) return std::string(set);
        return std::string(fallback) + "/" + std::to_string(*uid);
    };
    if (catalogue.empty()) {
        std::error_code ec;
        catalogue = (std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "adult-domains.txt").string();
    }
    morvane::SystemProcessRunner runner;
    morvane::FilterService service(std::move(layout), folder(stateFolder, "STATE_DIRECTORY", "/var/lib/morvane-filter"),
                                   folder(runtimeFolder, "RUNTIME_DIRECTORY", "/run/morvane-filter"),
                                   queue.value_or(morvane::NetfilterRules::defaultQueue(*uid)), runner, catalogue);
    return service.run();
}
