// Replays the inputs the fuzzers once found trouble with (fixtures/fuzz/<target>/), and a few seeds, through
// the same checks the fuzz targets make.

#include "fuzz/fuzz_checks.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each file becomes one string holding its raw bytes; the order is whatever the directory
// iteration gives, so no check may depend on it.
std::vector<std::string> savedInputs(const std::string& target) {
    std::vector<std::string> out;
    fs::path dir = morvane::test::fixturePath("protection/filter/fixtures/fuzz/" + target);
    // Iterating a folder that does not exist would throw; returning empty leaves the caller's
    // seeds to run alone.
    if (!fs::is_directory(dir)) return out;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

// A failed check aborts the whole test program instead of failing one test, so later inputs are
// not replayed.
template <class Check>
void replay(const std::vector<std::string>& inputs, Check check) {
    for (const auto& input : inputs) check(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

TEST(FuzzRegression, SnifferInputs) {
    auto inputs = savedInputs("sniffer");
    // The check also reads each capture cut short: 100 bytes are read again as the first 50 and
    // the first 87.
    for (const char* name : {"tls-openssl-large-split.bin", "tls-curl-sni.bin", "http-curl-connect.bin"}) {
        std::ifstream in(morvane::test::fixturePath(std::string("protection/filter/fixtures/") + name), std::ios::binary);
        inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    replay(inputs, morvane::fuzz::checkSniffer);
}

TEST(FuzzRegression, CatalogueInputs) {
    auto inputs = savedInputs("catalogue");
    // The literal is split before "d" because d is a hex digit and would extend the \xA8 escape;
    // the three bytes before it are U+2028, the Unicode line separator.
    inputs.push_back("0.0.0.0 a.example # x\n127.0.0.1  WWW.B.example\r\n#c\n\nc.example:80/x\xE2\x80\xA8" "d");
    replay(inputs, morvane::fuzz::checkCatalogue);
}

}  // namespace
