#pragma once

// The web hosts of outside services that the rule modules name, in one table: the renamed services whose
// old and new hosts count as one site, the scroll guard's starting list, and the quick-add chips and
// example texts of the Budget and Scroll Guard pages all take their hosts from here. Bare, lower-case,
// without a scheme or a "www." label.

#include <string_view>

namespace morvane::KnownHosts {

// The social network X, under its current and its former name.
inline constexpr std::string_view x = "x.com";
inline constexpr std::string_view xFormer = "twitter.com";
inline constexpr std::string_view xFormerMobile = "mobile.twitter.com";
inline constexpr std::string_view xShortener = "t.co";

// The text-post network, under its current and its former domain.
inline constexpr std::string_view threads = "threads.com";
inline constexpr std::string_view threadsFormer = "threads.net";

inline constexpr std::string_view instagram = "instagram.com";
inline constexpr std::string_view tiktok = "tiktok.com";
inline constexpr std::string_view facebook = "facebook.com";
inline constexpr std::string_view reddit = "reddit.com";
inline constexpr std::string_view youtube = "youtube.com";
inline constexpr std::string_view linkedin = "linkedin.com";
inline constexpr std::string_view twitch = "twitch.tv";
inline constexpr std::string_view pinterest = "pinterest.com";
inline constexpr std::string_view bluesky = "bsky.app";
inline constexpr std::string_view snapchat = "snapchat.com";
inline constexpr std::string_view googleNews = "news.google.com";

// A news site, for the example text of an empty entry field.
inline constexpr std::string_view newsExample = "news.ycombinator.com";

}  // namespace morvane::KnownHosts
