#include "progress/tasks/daily_task_success_sound.h"

#include "platform/run_loop.h"
#include "platform/system_sound.h"

namespace morvane {

void DailyTaskSuccessSound::play() {
    SystemSound::shared().restart("Pop", 0.42);
    // Never cancelled: the second note belongs to the click that asked for it.
    RunLoop::main().after(0.085, [] { SystemSound::shared().restart("Glass", 0.52); });
}

}  // namespace morvane
