#pragma once

namespace morvane {

class RunLoop;

// Drives a RunLoop from Qt's event loop: posted work and due timers run on the Qt main thread.
// Call once, on the main thread, after the QCoreApplication exists.
void attachRunLoopToQt(RunLoop& loop);

}  // namespace morvane
