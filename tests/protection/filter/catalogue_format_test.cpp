#include "protection/filter/catalogue_format.h"

#include "protection/filter/domain_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <optional>
#include <string>
#include <vector>

using namespace morvane;

namespace {

struct LineCase {
    const char* line;
    std::optional<std::string> expected;
};

class CatalogueLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(CatalogueLineTest, GivesTheDomainOfTheLine) {
    EXPECT_EQ(CatalogueFormat::lineDomain(GetParam().line), GetParam().expected) << '"' << GetParam().line << '"';
}

INSTANTIATE_TEST_SUITE_P(
    CatalogueFormat, CatalogueLineTest,
    ::testing::Values(
        LineCase{"", std::nullopt},
        LineCase{"   \t ", std::nullopt},
        LineCase{"# adult domains", std::nullopt},
        LineCase{"   # indented comment", std::nullopt},
        LineCase{"   example.com  \r", "example.com"},
        LineCase{"0.0.0.0 example.com", "example.com"},
        LineCase{"0.0.0.0  example.com", "example.com"},
        LineCase{"127.0.0.1 example.com", "example.com"},
        // The domain is the word right after the address: a trailing comment or alias never becomes one.
        LineCase{"0.0.0.0 example.com # blocked site", "example.com"},
        LineCase{"0.0.0.0 example.com en", "example.com"},
        LineCase{"127.0.0.1 example.com alias.example.net", "example.com"},
        LineCase{"0.0.0.0\texample.com", std::nullopt},  // not a hosts-file line: the whole line does not parse
        LineCase{"0.0.0.0 localhost", "localhost"},        // no dot needed
        LineCase{"0.0.0.0 WWW.Example.COM.", "example.com"},
        LineCase{"WWW.Example.COM", "example.com"},
        LineCase{"https://www.example.com/path?q#f", "example.com"},
        LineCase{"user:pw@example.com:8080", "example.com"},
        LineCase{"example.com:http", std::nullopt},
        LineCase{"example.com # note", std::nullopt},  // a line that is not a hosts-file line is taken whole
        LineCase{"exa mple.com", std::nullopt},
        LineCase{"b\xC3\xBC" "cher.de", "xn--bcher-kva.de"},  // an international name in its ASCII form
        LineCase{"www.example", "example"},
        LineCase{".www.example.com", "www.example.com"},  // the www label goes before the full stops
        LineCase{"ftp://files.example.com", "files.example.com"},
        LineCase{"1bad://example.com", std::nullopt}));   // a scheme begins with a letter

std::vector<std::string> domainsOf(std::string_view text, bool* ok = nullptr) {
    std::vector<std::string> out;
    bool good = CatalogueFormat::forEachDomain(text, [&](std::string_view d) { out.emplace_back(d); });
    if (ok) *ok = good;
    return out;
}

TEST(CatalogueFormat, SplitsAtEveryLineTerminatorInFileOrder) {
    std::string text = "\xEF\xBB\xBF" "a.example\nb.example\r\nc.example\rd.example\xE2\x80\xA8" "e.example"
                       "\xE2\x80\xA9" "f.example\n\n# note\na.example";
    EXPECT_EQ(domainsOf(text), (std::vector<std::string>{"a.example", "b.example", "c.example", "d.example",
                                                         "e.example", "f.example", "a.example"}));
}

TEST(CatalogueFormat, TextThatIsNotUtf8ContributesNothing) {
    bool ok = true;
    EXPECT_TRUE(domainsOf("a.example\nb.example\xFF\nc.example\n", &ok).empty());
    EXPECT_FALSE(ok);
    EXPECT_EQ(domainsOf("a.example\n\xC3\xA9t\xC3\xA9.example\n", &ok),
              (std::vector<std::string>{"a.example", "xn--t-9fab.example"}));
    EXPECT_TRUE(ok);
}

TEST(CatalogueFormat, ReadsAFileByTheSameRuleAndRefusesWhatIsNoCatalogue) {
    namespace fs = std::filesystem;
    fs::path dir = fs::path(::testing::TempDir()) / "catalogue-file-test";
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "hosts") << "0.0.0.0 a.example # blocked site\n127.0.0.1 WWW.B.example\n# c\n";
    std::ofstream(dir / "broken") << "a.example\n\xFF\n";

    auto read = [](const fs::path& path, bool* ok) {
        std::vector<std::string> out;
        *ok = CatalogueFormat::forEachDomainInFile(path.string(), [&](std::string_view d) { out.emplace_back(d); });
        return out;
    };
    bool ok = false;
    EXPECT_EQ(read(dir / "hosts", &ok), (std::vector<std::string>{"a.example", "b.example"}));
    EXPECT_TRUE(ok);
    for (const char* name : {"broken", "missing", "."}) {
        EXPECT_TRUE(read(dir / name, &ok).empty()) << name;
        EXPECT_FALSE(ok) << name;
    }
    fs::remove_all(dir);
}

}  // namespace

// A file is read a chunk at a time, yet gives what its whole text gives: lines cut by a chunk's end (a CR LF
// among them), a line longer than a chunk, a byte-order mark, the Unicode separators; the line count told
// beforehand is the one `DomainSet::parsing` takes; and a file that turns out not to be UTF-8 late gives
// nothing at all. The set loaded from the file is the set parsed from its text.
TEST(CatalogueFormat, ReadsALargeFileInChunksAsItsWholeText) {
    namespace fs = std::filesystem;
    constexpr std::size_t chunk = CatalogueFormat::chunkBytes;
    auto lines = [](std::size_t bytes, const char* end) {
        std::string text;
        for (std::size_t i = 0; text.size() < bytes; ++i) text += "0.0.0.0 d" + std::to_string(i) + ".example" + end;
        return text;
    };
    // A CR right before the first chunk's end, its LF right after.
    std::string crlfCut = lines(chunk - 40, "\n");
    crlfCut += std::string(chunk - 2 - crlfCut.size() - 10, ' ') + "cut.example\r\nafter.example\r\n";
    crlfCut += lines(chunk / 8, "\r\n");
    struct Case {
        const char* name;
        std::string text;
        bool utf8;
    };
    const Case cases[] = {
        {"LF lines over three chunks", lines(chunk * 2 + 100, "\n"), true},
        {"a CR LF cut between chunks", crlfCut, true},
        {"CR lines only", lines(chunk + 100, "\r"), true},
        {"a line longer than two chunks", "\xEF\xBB\xBF" "first.example\n" + std::string(chunk * 2 + 5, 'a') +
                                              ".example\nlast.example\xE2\x80\xA8sep.example\xE2\x80\xA9" "end.example",
         true},
        {"an empty file", "", true},
        {"a stray byte late in the file", lines(chunk + 100, "\n") + "\xFF\n" + lines(100, "\n"), false},
    };
    const fs::path dir = fs::path(::testing::TempDir()) / "catalogue-chunk-test";
    fs::create_directories(dir);
    const std::string path = (dir / "catalogue.txt").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        std::vector<std::string> whole;
        EXPECT_EQ(CatalogueFormat::forEachDomain(c.text, [&](std::string_view d) { whole.emplace_back(d); }), c.utf8);

        std::optional<std::pair<std::size_t, std::size_t>> told;
        std::vector<std::string> read;
        auto reading = CatalogueFormat::forEachDomainInFile(
            path, [&](std::size_t lineCount, std::size_t bytes) { told.emplace(lineCount, bytes); },
            [&](std::string_view d) {
                EXPECT_TRUE(told) << "the count comes first";
                read.emplace_back(d);
            });
        EXPECT_EQ(reading, c.utf8 ? CatalogueFormat::FileReading::read : CatalogueFormat::FileReading::notUtf8);
        EXPECT_EQ(read, whole);
        if (c.utf8) {
            std::size_t lineCount = 1 + static_cast<std::size_t>(std::count(c.text.begin(), c.text.end(), '\n'));
            if (lineCount == 1) lineCount += static_cast<std::size_t>(std::count(c.text.begin(), c.text.end(), '\r'));
            EXPECT_EQ(told, std::make_pair(lineCount, c.text.size()));
        }
        auto loaded = DomainSet::loading(path);
        ASSERT_TRUE(loaded);
        EXPECT_TRUE(*loaded == DomainSet::parsing(c.text));
        EXPECT_EQ(loaded->isEmpty(), whole.empty());
    }
    EXPECT_EQ(CatalogueFormat::forEachDomainInFile((dir / "missing").string(), [](std::size_t, std::size_t) {},
                                                   [](std::string_view) {}),
              CatalogueFormat::FileReading::unreadable);
    fs::remove_all(dir);
}
