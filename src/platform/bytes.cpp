/*
 * Converts bytes to and from text, base64 and hexadecimal, draws random bytes from the kernel and
 * computes SHA-256 digests. The functions keep no state between calls and work on whole buffers in
 * memory. Malformed base64 is answered with nothing, while a failure to get random bytes throws.
 */
#include "platform/bytes.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <stdexcept>

namespace morvane {

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet: the 6-bit value of a character, or -1 outside the alphabet. Padding
// also gives -1, so the decoder handles '=' before it calls this.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

std::string base64Encode(const Bytes& bytes) {
    std::string out;
    // Rounds up to whole groups of four characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap round for an empty or one-byte input.
    for (; i + 2 < bytes.size(); i += 3) {
        std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    std::size_t rest = bytes.size() - i;
    // One byte fills two characters, the second with four zero bits at its end: 0x4D is 010011 01,
    // which gives 19 and 16, so "TQ==".
    if (rest == 1) {
        std::uint32_t v = bytes[i] << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        // Sixteen bits fill three characters, the last with two zero bits at its end.
        std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') clean += c;
    // Padding is required, so the length without white space must be a multiple of four. Empty
    // text passes and decodes to no bytes.
    if (clean.size() % 4 != 0) return std::nullopt;
    Bytes out;
    out.reserve(clean.size() / 4 * 3);
    for (std::size_t i = 0; i < clean.size(); i += 4) {
        int pad = 0;
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            char c = clean[i + k];
            int s;
            if (c == '=') {
                // Padding only at the very end, and at most two.
                if (i + 4 != clean.size() || k < 2) return std::nullopt;
                ++pad;
                // Padding still shifts six zero bits in, so the real bits land in the same places
                // of the 24-bit group as in a full one.
                s = 0;
            } else {
                // A character after padding within the group is malformed, as in "TQ=A".
                if (pad) return std::nullopt;
                s = sextet(c);
                if (s < 0) return std::nullopt;
            }
            v = (v << 6) | static_cast<std::uint32_t>(s);
        }
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        // Each '=' takes one byte off the group: "TQ==" gives one byte, and a group with a single
        // '=' gives two.
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

// Straight from the kernel: OpenSSL's generator would start libcrypto's whole machinery (its providers and
// their memory, kept for the life of the process) for each new identifier.
void fillRandomBytes(std::uint8_t* out, std::size_t count) {
    // The kernel may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
    // goes on until the buffer is full. When it throws, the buffer may be partly written.
    while (count > 0) {
        ssize_t n = ::getrandom(out, count, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("no random bytes available");
        }
        out += n;
        count -= static_cast<std::size_t>(n);
    }
}

// Written out here rather than taken from a cryptography library: a digest of a few bytes now and then is all
// the process needs, and the library's load (some thousand relocations) would be paid at every start.
Bytes sha256(const Bytes& data) {
    static constexpr std::array<std::uint32_t, 64> k = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    std::array<std::uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    auto rotr = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
    // Mixes one 64-byte block into h. Each call starts from the h the last one left, so the blocks
    // must be fed in the order of the data.
    auto block = [&](const std::uint8_t* p) {
        std::array<std::uint32_t, 64> w{};
        for (int i = 0; i < 16; ++i)
            w[std::size_t(i)] = std::uint32_t(p[4 * i]) << 24 | std::uint32_t(p[4 * i + 1]) << 16 |
                                std::uint32_t(p[4 * i + 2]) << 8 | std::uint32_t(p[4 * i + 3]);
        // Stretches the block's 16 big-endian words to the 64 that the rounds consume, each from
        // four earlier ones.
        for (std::size_t i = 16; i < 64; ++i) {
            const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (std::size_t i = 0; i < 64; ++i) {
            const std::uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // Runs from the last variable to the first so that each takes its neighbour's old
            // value; e must use d before d is overwritten.
            hh = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
    };
    const std::size_t whole = data.size() / 64 * 64;
    for (std::size_t i = 0; i < whole; i += 64) block(data.data() + i);
    // The rest, a one bit, zeros up to 8 bytes short of a block's end, and the length in bits.
    std::array<std::uint8_t, 128> tail{};
    const std::size_t rest = data.size() - whole;
    for (std::size_t i = 0; i < rest; ++i) tail[i] = data[whole + i];
    tail[rest] = 0x80;
    // The marker byte and the 8 length bytes must fit after the rest: 55 + 1 + 8 fills one block
    // exactly, while a rest of 56 needs a second.
    const std::size_t end = rest < 56 ? 64 : 128;
    const std::uint64_t bits = std::uint64_t(data.size()) * 8;
    // Writes the length big-endian, its lowest byte last: for 3 bytes of data the length is 24
    // bits, so tail[63] is 24 and the other seven bytes are 0.
    for (int i = 0; i < 8; ++i) tail[end - 1 - std::size_t(i)] = std::uint8_t(bits >> (8 * i));
    for (std::size_t i = 0; i < end; i += 64) block(tail.data() + i);
    Bytes out(32);
    // Puts out each word with its highest byte first, whatever the byte order of the machine.
    for (std::size_t i = 0; i < 8; ++i)
        for (std::size_t j = 0; j < 4; ++j) out[4 * i + j] = std::uint8_t(h[i] >> (24 - 8 * j));
    return out;
}

std::string hexString(const Bytes& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        // The high half comes first, so 0xAF becomes "af" and each byte takes exactly two
        // characters.
        s += kHex[b >> 4];
        s += kHex[b & 15];
    }
    return s;
}

}  // namespace morvane
