#pragma once
// X11 key codes (evdev code + 8) of the physical keys the program recognises
// by position: the window's key handling, the self-test's synthetic presses
// and the tests all read this one table.
#include <cstdint>

namespace ox::x11key {

constexpr std::uint32_t escape = 9;
constexpr std::uint32_t digitRow1 = 10;  // "1".."9" follow; "0" is 19
constexpr std::uint32_t digitRow0 = 19;
constexpr std::uint32_t backspace = 22;
constexpr std::uint32_t q = 24;
constexpr std::uint32_t r = 27;
constexpr std::uint32_t i = 31;
constexpr std::uint32_t a = 38;
constexpr std::uint32_t space = 65;
constexpr std::uint32_t up = 111;
constexpr std::uint32_t right = 114;
constexpr std::uint32_t down = 116;
constexpr std::uint32_t del = 119;

// The keypad's digits 0..9.
constexpr std::uint32_t keypadDigits[10] = {90, 87, 88, 89, 83, 84, 85, 79, 80, 81};

// The X11 state bit of Caps Lock (Qt leaves it out of the modifiers).
constexpr std::uint32_t lockMask = 0x2;

// The main row's key of a digit 0..9.
constexpr std::uint32_t digitRow(int digit) { return digit == 0 ? digitRow0 : digitRow1 + std::uint32_t(digit - 1); }

// 0..9 for a main row key code, -1 for any other.
constexpr int digitOfRow(std::uint32_t code) {
  return code >= digitRow1 && code <= digitRow0 ? int((code - digitRow1 + 1) % 10) : -1;
}

// 0..9 for a keypad key code, -1 for any other.
constexpr int digitOfKeypad(std::uint32_t code) {
  for (int d = 0; d < 10; ++d)
    if (keypadDigits[d] == code) return d;
  return -1;
}

}  // namespace ox::x11key
