/*
 * Pins down the adult protection's fixed values and ties its domain catalogue to the number shown
 * for it. The first tests work on plain values: commitment lengths, the strict JSON form of the
 * configuration and the error sentences. The later ones run in a test world and read files. Small
 * files written on the spot first show that the count is one of line feeds; the shipped catalogue
 * is then walked line by line, and the tally made on the way has to equal that count.
 */
#include "protection/adult/vesk_porn_configuration.h"

#include "fakes/scoped_env.h"
#include "fakes/test_world.h"
#include "platform/paths.h"
#include "platform/text_rules.h"
#include "protection/filter/catalogue_format.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace morvane;

namespace {

// Text that is not JSON and JSON that the configuration refuses both come back empty, so a
// rejection case proves something only if its text is well-formed JSON.
std::optional<VeskPornConfiguration> decodeConfiguration(std::string_view text) {
    auto json = parseJson(text);
    return json ? VeskPornConfiguration::fromJson(*json) : std::nullopt;
}

}  // namespace

TEST(VeskPornCommitmentTest, FourLengthsWithTheirTexts) {
    struct Case {
        std::int64_t raw;
        // Empty when the number of days must be refused; the two texts are then not compared.
        std::optional<VeskPornCommitment> commitment;
        const char* title;
        const char* subtitle;
    };
    const Case cases[] = {
        {30, VeskPornCommitment::thirty, "30 days", "Reset"},
        {90, VeskPornCommitment::ninety, "90 days", "Rebuild"},
        {180, VeskPornCommitment::oneEighty, "180 days", "Serious"},
        {365, VeskPornCommitment::oneYear, "365 days", "Full year"},
        {60, std::nullopt, "", ""},
        {0, std::nullopt, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(VeskPornCommitments::fromRaw(c.raw), c.commitment);
        if (!c.commitment) continue;
        EXPECT_EQ(VeskPornCommitments::title(*c.commitment), c.title);
        EXPECT_EQ(VeskPornCommitments::subtitle(*c.commitment), c.subtitle);
    }
    EXPECT_EQ(VeskPornCommitments::allCases.front(), VeskPornCommitment::thirty);
    EXPECT_EQ(VeskPornCommitments::allCases.back(), VeskPornCommitment::oneYear);
}

TEST(VeskPornConfigurationTest, DecodesStrictlyAndWritesNoAbsentDates) {
    EXPECT_FALSE(decodeConfiguration(R"({"commitmentDays":30})")) << "customDomains is required";
    EXPECT_FALSE(decodeConfiguration(R"({"customDomains":[]})")) << "commitmentDays is required";
    EXPECT_FALSE(decodeConfiguration(R"({"commitmentDays":"30","customDomains":[]})"));
    EXPECT_FALSE(decodeConfiguration(R"({"commitmentDays":30,"customDomains":[],"unlockDate":"soon"})"));

    // A null date reads as an absent one, unlike the malformed "soon" just refused.
    auto nullDate = decodeConfiguration(R"({"activatedAt":null,"commitmentDays":90,"customDomains":["a.com"]})");
    ASSERT_TRUE(nullDate);
    EXPECT_FALSE(nullDate->protectionIsConfigured());
    EXPECT_EQ(nullDate->commitmentDays, 90);

    // Goes through activation alone, unlock alone, then both (50 and 100): only the pair counts as
    // configured.
    VeskPornConfiguration halfDates;
    halfDates.activatedAt = Date(100);
    EXPECT_FALSE(halfDates.protectionIsConfigured());
    halfDates = {};
    halfDates.unlockDate = Date(100);
    EXPECT_FALSE(halfDates.protectionIsConfigured());
    halfDates.activatedAt = Date(50);
    EXPECT_TRUE(halfDates.protectionIsConfigured());

    EXPECT_EQ(VeskPornConfiguration().toJson(), *parseJson(R"({"commitmentDays":30,"customDomains":[]})"));
    auto roundTrip = VeskPornConfiguration::fromJson(halfDates.toJson());
    EXPECT_EQ(roundTrip, halfDates);
}

TEST(VeskPornErrorTest, SevenSentences) {
    const std::pair<VeskPornError, const char*> cases[] = {
        {VeskPornError::nativeFilterUnavailable,
         "The system-wide filter, morvane-filter, is not installed. An administrator installs it once with sudo scripts/install-filter."},
        {VeskPornError::touchIDUnavailable, "Your password is required to confirm this commitment."},
        {VeskPornError::authenticationFailed, "Password authentication was not completed."},
        {VeskPornError::invalidDomain, "Enter a valid domain, for example example.com."},
        {VeskPornError::duplicateDomain, "This domain is already in your personal list."},
        {VeskPornError::commitmentStillLocked, "This commitment cannot be disabled before its unlock date."},
        {VeskPornError::bundledCatalogMissing, "The bundled protection catalog is missing."},
    };
    for (auto& [error, text] : cases) EXPECT_EQ(errorDescription(error), text);
}

class AdultDomainCatalogTest : public test::WorldTest {};

// The count is the file's line feeds: comments and blank lines count, an unfinished last line does not.
TEST_F(AdultDomainCatalogTest, CountsLineFeeds) {
    auto file = world.home() / "catalogue.txt";
    const std::pair<std::string, std::int64_t> cases[] = {
        {"a.com\nb.com\nc.com", 2}, {"# comment\n\na.com\n", 3}, {"", 0}, {"one-line-without-end", 0},
    };
    for (auto& [text, count] : cases) {
        // The stream is a temporary, closed at the end of this statement, so the text is written
        // out before it is counted. Truncating clears the previous case.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        EXPECT_EQ(AdultDomainCatalog::countLineFeeds(file), count) << text;
    }
    EXPECT_EQ(AdultDomainCatalog::countLineFeeds(world.home() / "missing.txt"), 0);

    test::ScopedEnv env({{"MORVANE_RESOURCES", world.home().c_str()}});
    EXPECT_FALSE(AdultDomainCatalog::bundledURL()) << "no adult-domains.txt among these resources";
}

// The shipped catalogue, read by the one line rule: UTF-8, and every line that is not a comment already a
// domain as the rule gives it back, once, in order; the count the page shows is its line feeds.
TEST_F(AdultDomainCatalogTest, ShippedCatalogueIsOneDomainALine) {
    auto url = AdultDomainCatalog::bundledURL();
    ASSERT_TRUE(url) << "resources/adult-domains.txt is missing";
    EXPECT_EQ(url->filename(), "adult-domains.txt");
    const std::string text = test::readFile(*url);
    ASSERT_TRUE(textrules::isValidUtf8(text));
    EXPECT_TRUE(std::filesystem::exists(url->parent_path() / "adult-domains.LICENSE"));

    std::size_t domains = 0, comments = 0;
    std::string previous;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // Guards the step below: with no line feed found, `end + 1` would wrap to 0 and the walk
        // would start over.
        ASSERT_NE(end, std::string::npos) << "the last line ends with a line feed";
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.starts_with("#")) {
            ++comments;
            EXPECT_EQ(domains, 0u) << "comments only in the header";
            continue;
        }
        // The rule must give the line back unchanged, so a line it would rewrite, or find no
        // domain in, fails here.
        EXPECT_EQ(CatalogueFormat::lineDomain(line), line) << line;
        // Strictly less, so an equal neighbour fails as a duplicate. `previous` starts empty,
        // which sorts before any line with text.
        EXPECT_LT(previous, line) << "sorted and without duplicates";
        previous = line;
        ++domains;
    }
    // Catches a catalogue that was cut short but is still well formed.
    EXPECT_GT(domains, 50000u);
    EXPECT_GT(comments, 0u);
    // Each pass used up exactly one line feed, so domains plus comments is the file's line-feed
    // count. The number shown therefore includes the comment lines of the header.
    EXPECT_EQ(AdultDomainCatalog::domainCount(), static_cast<std::int64_t>(domains + comments));
}
