#pragma once

namespace morvane {

// The two-note sound of a task brought to its target: "Pop" at once, "Glass" 0.085 s later. Each note
// restarts from its beginning, so quick clicks never layer copies. Main thread.
struct DailyTaskSuccessSound {
    static void play();
};

}  // namespace morvane
