#pragma once

// The states an AT-SPI object reports to a screen reader, as one set of bits.

#include <QDBusArgument>
#include <QDBusMessage>

#include <cstdint>

namespace morvane::test {

// GetState's reply: an array of 32-bit words, the lowest states first. Nothing when the call failed.
inline std::uint64_t atspiStates(const QDBusMessage& reply) {
    std::uint64_t states = 0;
    if (reply.arguments().isEmpty()) return states;
    const QDBusArgument arg = reply.arguments().front().value<QDBusArgument>();
    arg.beginArray();
    for (int word = 0; !arg.atEnd(); ++word) {
        quint32 bits = 0;
        arg >> bits;
        states |= std::uint64_t(bits) << (32 * word);
    }
    arg.endArray();
    return states;
}

}  // namespace morvane::test
