#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::ui {

// The desktop's clipboard: what was copied last, in one or more representations named by type. Plain text
// has the type `Pasteboard::plainText`; an application's own types are reverse-domain names
// ("com.morvane.schedule-entry") and other applications see them under those names. Main thread only.
class Pasteboard {
public:
    static constexpr const char* plainText = "text/plain";

    virtual ~Pasteboard() = default;

    // The general pasteboard: the desktop's clipboard (an in-process one on the offscreen platform), or
    // what a test installed with SharedInstances::install<Pasteboard>().
    static Pasteboard& general();

    // Empties the pasteboard and makes this application its owner; representations set afterwards are
    // offered together.
    virtual void clearContents() = 0;
    // Adds (or replaces) one representation.
    virtual void setData(std::string_view type, std::string bytes) = 0;
    void setString(std::string text) { setData(plainText, std::move(text)); }

    // A representation of what is on the pasteboard, whoever put it there; none when it has no such type.
    virtual std::optional<std::string> data(std::string_view type) const = 0;
    std::optional<std::string> string() const { return data(plainText); }
    virtual std::vector<std::string> types() const = 0;
};

// A pasteboard of the process's own, for tests and for places with no desktop clipboard.
class MemoryPasteboard : public Pasteboard {
public:
    void clearContents() override { items_.clear(); }
    void setData(std::string_view type, std::string bytes) override;
    std::optional<std::string> data(std::string_view type) const override;
    std::vector<std::string> types() const override;

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

}  // namespace morvane::ui
