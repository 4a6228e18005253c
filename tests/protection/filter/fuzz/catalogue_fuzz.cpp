// libFuzzer target: the domain set's catalogue parser on arbitrary text.
#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    morvane::fuzz::checkCatalogue(data, size);
    return 0;
}
