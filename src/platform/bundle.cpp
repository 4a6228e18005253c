/*
 * Loads the application's identity once from a JSON file and then answers from memory. Every value
 * has a fallback, so a file that is missing, malformed or only partly filled in still gives a
 * usable object.
 */
#include "platform/bundle.h"

#include "platform/json.h"
#include "platform/logger.h"
#include "platform/paths.h"
#include "platform/shared_instances.h"
#include "platform/whole_file.h"

namespace morvane {

Bundle& Bundle::main() { return SharedInstances::get<Bundle>(); }

// The fallbacks are set before the file is read, so each early return leaves them standing:
// version and build "0", no identifier and no info.
Bundle::Bundle() : version_("0"), build_("0") {
    // The resources may be a folder of the user's choosing (MORVANE_RESOURCES): what cannot be read there as a
    // small file (a FIFO, a device), at once, leaves the defaults.
    const auto file = Paths::resources() / "app.json";
    const auto read = readWholeFile(file, std::size_t(1) << 20);
    // Only this status is logged; other failed reads keep the defaults silently.
    if (read.status == FileRead::Status::unreadable)
        Logger("com.morvane.app", "App").error(file.string() + " cannot be read (" + read.problem + "); the defaults are used");
    if (!read.ok()) return;
    auto j = parseJson(read.text);
    if (!j || !j->is_object()) return;
    // Each key is checked for its type on its own: a number under "version" keeps "0" without
    // affecting the other keys.
    if (auto it = j->find("identifier"); it != j->end() && it->is_string()) identifier_ = it->get<std::string>();
    if (auto it = j->find("version"); it != j->end() && it->is_string()) version_ = it->get<std::string>();
    if (auto it = j->find("build"); it != j->end() && it->is_string()) build_ = it->get<std::string>();
    if (auto it = j->find("info"); it != j->end() && it->is_object())
        for (auto& [k, v] : it->items())
            if (v.is_string()) info_[k] = v.get<std::string>();
}

Bundle::Bundle(std::optional<std::string> identifier, std::string version, std::string build,
               std::map<std::string, std::string> info)
    : identifier_(std::move(identifier)), version_(std::move(version)), build_(std::move(build)), info_(std::move(info)) {}

std::optional<std::string> Bundle::info(const std::string& key) const {
    auto it = info_.find(key);
    if (it == info_.end() || it->second.empty()) return std::nullopt;
    return it->second;
}

}  // namespace morvane
