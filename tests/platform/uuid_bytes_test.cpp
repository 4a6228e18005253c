/*
 * Checks the UUID type and the byte helpers (Base64, hex, SHA-256) against fixed samples, round
 * trips and, for hashing, the system's OpenSSL. Parsing and decoding report malformed input
 * through an empty result, which the tests read as false.
 */
#include "platform/bytes.h"
#include "platform/uuid.h"

#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <set>

using namespace morvane;

TEST(UuidTest, TextIsUpperCaseAndParsingAcceptsAnyCase) {
    auto u = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->toString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(Uuid::parse(u->toString()), u);
    // Refused in turn: nothing, no hyphens, a letter beyond F, one digit too many, and braces.
    for (auto bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5G",
                     "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0", "{E621E1F8-C36C-495A-93FC-0C247A3E6E5}"})
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
}

TEST(UuidTest, RandomIdsAreVersionFourAndDistinct) {
    std::set<Uuid> seen;
    for (int i = 0; i < 1000; ++i) {
        auto u = Uuid::random();
        // Index 14 is the first digit of the third group (8 + 1 + 4 + 1), where the version
        // stands.
        EXPECT_EQ(u.toString()[14], '4');
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 1000u);
    EXPECT_TRUE(Uuid().isNil());
}

TEST(BytesTest, Base64RoundTripsAndRejectsMalformedText) {
    struct Case {
        const char* plain;
        const char* encoded;
    };
    for (auto c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"}, Case{"foobar", "Zm9vYmFy"}}) {
        EXPECT_EQ(base64Encode(bytesOf(c.plain)), c.encoded);
        EXPECT_EQ(base64Decode(c.encoded), bytesOf(c.plain));
    }
    EXPECT_EQ(base64Decode("Zm9v\nYmFy"), bytesOf("foobar"));
    // In turn: padding one short, a lone digit that cannot fill a byte, data after padding, a
    // foreign character, and padding in front.
    for (auto bad : {"Zg=", "Z===", "Zg==Zg==", "Zm9*", "=Zm9"}) EXPECT_FALSE(base64Decode(bad)) << bad;
}

TEST(BytesTest, Sha256OfKnownInput) {
    EXPECT_EQ(hexString(sha256(bytesOf("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hexString(sha256(bytesOf(""))), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hexString(sha256(bytesOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// Every length about the block's edges (where the padding takes a second block) and a few blocks long,
// against the system's cryptography library.
TEST(BytesTest, Sha256MatchesTheSystemLibraryAtEveryLength) {
    // Padding needs one byte and an eight-byte length, so 55 bytes still fit one 64-byte block and
    // 56 take a second; 300 reaches into a fifth.
    for (std::size_t n = 0; n <= 300; ++n) {
        Bytes data(n);
        for (std::size_t i = 0; i < n; ++i) data[i] = std::uint8_t(i * 131 + n * 7);
        Bytes expected(SHA256_DIGEST_LENGTH);
        SHA256(data.data(), data.size(), expected.data());
        EXPECT_EQ(sha256(data), expected) << n << " bytes";
    }
}
