// libFuzzer target: the flow sniffer's TLS and HTTP readers on arbitrary opening bytes.
#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    morvane::fuzz::checkSniffer(data, size);
    return 0;
}
