#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace morvane::ui {

class Window;

struct OpenPanelOptions {
    std::string title;
    std::string prompt;  // the text of the confirming button ("Open" when empty)
    bool canChooseFiles = true;
    bool canChooseDirectories = false;
    bool allowsMultipleSelection = false;
    // File name extensions to offer, without the dot ("desktop", "png"); empty offers every file.
    std::vector<std::string> allowedExtensions;
    // Where the panel opens; the user's home when empty.
    std::filesystem::path directory;

    // Options for choosing installed applications: their desktop entries.
    static OpenPanelOptions applications(bool multiple = true);
};

// The desktop's chooser for files and applications (through the XDG desktop portal where the desktop
// offers one). Shown without blocking: the completion runs on the main thread with the chosen paths, or
// with none when the user cancelled.
class OpenPanel {
public:
    using Completion = std::function<void(std::vector<std::filesystem::path>)>;

    virtual ~OpenPanel() = default;
    // The desktop's panel, or what a test installed with SharedInstances::install<OpenPanel>().
    static OpenPanel& shared();

    // Shows the panel, attached to `window` when one is given. A panel already open is cancelled first.
    virtual void run(const OpenPanelOptions& options, Window* window, Completion done) = 0;
    virtual bool isOpen() const = 0;
};

}  // namespace morvane::ui
