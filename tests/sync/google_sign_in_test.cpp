/*
 * Checks sign-in words and the Google sign-in address against fixed expected strings, without a
 * network.
 */
#include "sync/google_sign_in.h"

#include <gtest/gtest.h>

using namespace morvane;

TEST(SignInWordTest, WordsFingerprintsAndTheChallengeOfRfc7636) {
    // The fingerprint is SHA-256 in lowercase hex, while the challenge below is the same hash in
    // unpadded base64url, so the two can't be swapped.
    EXPECT_EQ(SignInWord::fingerprint("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // RFC 7636, appendix B.
    EXPECT_EQ(SignInWord::challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    auto a = SignInWord::make(), b = SignInWord::make();
    EXPECT_NE(a, b);
    for (auto& word : {a, b}) {
        // RFC 7636 takes no verifier shorter than 43 characters; 32 bytes in unpadded base64url
        // come to just that.
        EXPECT_EQ(word.size(), 43u);
        EXPECT_EQ(word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
    }
}

TEST(GoogleSignInTest, FormAndPageEncodeEveryPieceAndKeepTheOrder) {
    // A space must become %20, not a plus, and é is escaped as its two UTF-8 bytes.
    EXPECT_EQ(GoogleSignIn::form({{"a b", "c&d=e"}, {"x", "~-._é"}}), "a%20b=c%26d%3De&x=~-._%C3%A9");
    auto page = GoogleSignIn::page("1-x.apps.googleusercontent.com", "com.googleusercontent.apps.1-x:/oauthredirect",
                                   "CH", "ST", "NO");
    // CH goes out as given although the method says S256, so the caller must pass the challenge,
    // not the word itself.
    EXPECT_EQ(page,
              "https://accounts.google.com/o/oauth2/v2/auth?client_id=1-x.apps.googleusercontent.com"
              "&redirect_uri=com.googleusercontent.apps.1-x%3A%2Foauthredirect&response_type=code"
              "&scope=openid%20email&code_challenge=CH&code_challenge_method=S256&state=ST&nonce=NO");
}
