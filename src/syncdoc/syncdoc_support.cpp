/*
 * Compares texts by their canonical Unicode form, with shortcuts that spare ASCII and identical
 * bytes the cost of normalising. If the normaliser fails, canonicalText returns the input bytes,
 * so comparisons still give an answer.
 */
#include "syncdoc/syncdoc_support.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace morvane::syncdoc {

namespace {

bool isAscii(std::string_view text) {
    // Where char is signed, a byte such as 0xC3 is negative and would pass as below 0x80 without
    // the cast.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string canonicalText(std::string_view text) {
    if (isAscii(text)) return std::string(text);
    UErrorCode err = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(err);
    if (U_FAILURE(err) || nfc == nullptr) return std::string(text);
    auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString normal = nfc->normalize(source, err);
    if (U_FAILURE(err)) return std::string(text);
    std::string out;
    normal.toUTF8String(out);
    return out;
}

bool sameText(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // Both must be ASCII: the Kelvin sign U+212A normalises to plain "K", so one ASCII side proves
    // nothing.
    if (isAscii(a) && isAscii(b)) return false;
    return canonicalText(a) == canonicalText(b);
}

bool sameTexts(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!sameText(a[i], b[i])) return false;
    return true;
}

int compareText(std::string_view a, std::string_view b) {
    // UTF-8 byte order is the order of the scalar values it encodes.
    if (isAscii(a) && isAscii(b)) return a.compare(b);
    return canonicalText(a).compare(canonicalText(b));
}

}  // namespace morvane::syncdoc
