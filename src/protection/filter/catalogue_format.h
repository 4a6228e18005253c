#pragma once

// The line format of the adult-domain catalogue, and the one rule by which a line becomes a domain. The local
// adult-content monitor and the content filter both read the catalogue (and the user's personal domains)
// through this rule, so one file means the same set of domains on both sides.
//
// A line is trimmed of white space and line breaks; an empty line and a line that begins with "#" stand for
// nothing. A hosts-file line, one that begins with "0.0.0.0 " or "127.0.0.1 ", is split at spaces and its domain
// is the word right after the address, so that whatever follows (a comment, an alias) never becomes an entry.
// Any other line is taken whole. The text found is reduced by `normalizedDomain`.

#include "protection/filter/function_ref.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

struct CatalogueFormat {
    CatalogueFormat() = delete;

    // The domain one catalogue line (or one personal domain) stands for, or nothing.
    static std::optional<std::string> lineDomain(std::string_view line);

    // The site-domain rule of the browser engine: the text is trimmed and lower-cased, read as a web address
    // ("https://" is assumed when it holds no "://") and its host taken, an international name in its ASCII
    // form (WebAddress::canonicalHost); one leading "www." and the full stops at both ends go. Nothing when the
    // address does not parse, has no host or the host ends up empty. No further test is made: the domain need
    // not hold a dot.
    static std::optional<std::string> normalizedDomain(std::string_view text);

    // Feeds the domain of every line of a whole catalogue text to `sink`, in file order (duplicates included).
    // Lines end at LF, CR, CR LF and the Unicode line and paragraph separators; a leading byte-order mark is
    // skipped. A text that is not well-formed UTF-8 contributes nothing: the answer is then false and `sink`
    // is never called. The domains handed over are only valid during the call.
    static bool forEachDomain(std::string_view text, FunctionRef<void(std::string_view)> sink);

    // How reading a catalogue file ended.
    enum class FileReading { read, unreadable, notUtf8 };

    // The same for a catalogue file, read a chunk at a time (about `chunkBytes`), so that the whole text is
    // never in memory: a first reading checks that it is UTF-8 and counts its lines, and `prepare` learns the
    // count (as `DomainSet::parsing` counts: one more than the LFs, or the CRs where there is no LF) and the
    // size before the second hands the domains to `sink`. When the file is no UTF-8, `sink` is never called
    // (unless the file was changed between the two readings).
    static FileReading forEachDomainInFile(const std::string& path,
                                           FunctionRef<void(std::size_t lines, std::size_t bytes)> prepare,
                                           FunctionRef<void(std::string_view)> sink);
    // The same, without the count: false when the file cannot be read or is not UTF-8.
    static bool forEachDomainInFile(const std::string& path, FunctionRef<void(std::string_view)> sink);

    static constexpr std::size_t chunkBytes = std::size_t{1} << 20;
    // The largest catalogue file read: the shipped one is about 0.9 MB, a list of a million domains about
    // 25 MB. A larger file, or anything that is not a regular file (a FIFO, a device), is unreadable, at once.
    static constexpr std::size_t largestFile = std::size_t{64} << 20;
};

}  // namespace morvane
