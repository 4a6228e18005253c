/*
 * Each entry's old value is saved before the new one is set, and the destructor undoes the
 * entries.
 */
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvane::test {

// Sets environment variables (nullptr unsets) for one test and puts back what was there before.
class ScopedEnv {
public:
    ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (auto& [name, value] : values) {
            const char* old = std::getenv(name);
            // Copied before the change below, since setenv may invalidate the pointer getenv gave.
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value) ::setenv(name, value, 1);
            else ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        // Backwards, so a name listed twice ends right: X=a with {X,b},{X,c} saves a then b, and
        // puts back b then a.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else ::unsetenv(it->first.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace morvane::test
