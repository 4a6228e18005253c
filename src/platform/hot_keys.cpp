#include "platform/hot_keys.h"

#include "platform/shared_instances.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace morvane {

namespace {

std::atomic<bool> gHotKeysBackEndChosen{false};

// macOS virtual key codes (the US ANSI layout's positions) and the X keysyms of the same keys.
constexpr std::pair<std::uint32_t, std::uint32_t> kMacKeysyms[] = {
    // Letters, digits and punctuation: the keysym is the character.
    {0, 'a'}, {1, 's'}, {2, 'd'}, {3, 'f'}, {4, 'h'}, {5, 'g'}, {6, 'z'}, {7, 'x'}, {8, 'c'}, {9, 'v'},
    {11, 'b'}, {12, 'q'}, {13, 'w'}, {14, 'e'}, {15, 'r'}, {16, 'y'}, {17, 't'},
    {18, '1'}, {19, '2'}, {20, '3'}, {21, '4'}, {22, '6'}, {23, '5'}, {24, '='}, {25, '9'}, {26, '7'}, {27, '-'},
    {28, '8'}, {29, '0'}, {30, ']'}, {31, 'o'}, {32, 'u'}, {33, '['}, {34, 'i'}, {35, 'p'},
    {36, 0xff0d},  // Return
    {37, 'l'}, {38, 'j'}, {39, '\''}, {40, 'k'}, {41, ';'}, {42, '\\'}, {43, ','}, {44, '/'}, {45, 'n'}, {46, 'm'},
    {47, '.'},
    {48, 0xff09},  // Tab
    {49, ' '},
    {50, '`'},
    {51, 0xff08},  // BackSpace
    {123, 0xff51}, {124, 0xff53}, {125, 0xff54}, {126, 0xff52},  // Left, Right, Down, Up
    // Function keys F1 to F20.
    {122, 0xffbe}, {120, 0xffbf}, {99, 0xffc0}, {118, 0xffc1}, {96, 0xffc2}, {97, 0xffc3}, {98, 0xffc4},
    {100, 0xffc5}, {101, 0xffc6}, {109, 0xffc7}, {103, 0xffc8}, {111, 0xffc9}, {105, 0xffca}, {107, 0xffcb},
    {113, 0xffcc}, {106, 0xffcd}, {64, 0xffce}, {79, 0xffcf}, {80, 0xffd0}, {90, 0xffd1},
    // Keypad: 0 to 9, decimal, multiply, add, clear (where Num Lock sits), divide, enter, subtract, equal.
    {82, 0xffb0}, {83, 0xffb1}, {84, 0xffb2}, {85, 0xffb3}, {86, 0xffb4}, {87, 0xffb5}, {88, 0xffb6},
    {89, 0xffb7}, {91, 0xffb8}, {92, 0xffb9}, {65, 0xffae}, {67, 0xffaa}, {69, 0xffab}, {71, 0xff7f},
    {75, 0xffaf}, {76, 0xff8d}, {78, 0xffad}, {81, 0xffbd},
    // Navigation: Escape, Home, Page Up, Delete (forward), End, Page Down, Help.
    {53, 0xff1b}, {115, 0xff50}, {116, 0xff55}, {117, 0xffff}, {119, 0xff57}, {121, 0xff56}, {114, 0xff6a},
};

}  // namespace

std::optional<std::uint32_t> keysymForMacKeyCode(std::uint32_t keyCode) {
    for (auto& [code, keysym] : kMacKeysyms)
        if (code == keyCode) return keysym;
    return std::nullopt;
}

std::optional<std::uint32_t> macKeyCodeForKeysym(std::uint32_t keysym) {
    // Upper-case letters (a shifted press) are the same keys as their lower-case keysyms.
    if (keysym >= 'A' && keysym <= 'Z') keysym += 'a' - 'A';
    // The keypad's keys without Num Lock name their navigation meaning (KP_End ...): the same positions.
    static constexpr std::pair<std::uint32_t, std::uint32_t> keypadAliases[] = {
        {0xff9e, 0xffb0}, {0xff9c, 0xffb1}, {0xff99, 0xffb2}, {0xff9b, 0xffb3}, {0xff96, 0xffb4},
        {0xff9d, 0xffb5}, {0xff98, 0xffb6}, {0xff95, 0xffb7}, {0xff97, 0xffb8}, {0xff9a, 0xffb9}, {0xff9f, 0xffae}};
    for (auto& [alias, keypad] : keypadAliases)
        if (keysym == alias) keysym = keypad;
    for (auto& [code, sym] : kMacKeysyms)
        if (sym == keysym) return code;
    return std::nullopt;
}

HotKeys& HotKeys::shared() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!gHotKeysBackEndChosen)
            SharedInstances::setFactory<HotKeys>([] { return std::make_unique<UnavailableHotKeys>(); });
    });
    return SharedInstances::get<HotKeys>();
}

void HotKeys::useBackEnd(std::function<std::unique_ptr<HotKeys>()> make) {
    gHotKeysBackEndChosen = true;
    SharedInstances::setFactory<HotKeys>(std::move(make));
}

}  // namespace morvane
