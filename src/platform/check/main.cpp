// morvane-check: the guardian's and the schedule's check, answered from the instance lock where that is the
// whole answer, and handed to the application's own check otherwise (platform/quick_check.h).

#include "platform/quick_check.h"

int main(int argc, char** argv) { return morvane::QuickCheck::run(argc, argv); }
