// The constants of the value scrambler and of the 32-bit checksum. Every program of the
// suite reads what another one wrote (scrambled values, inverted ini files), so these
// are fixed for good: changing one makes every stored file unreadable.
#pragma once

#include <cstdint>

namespace scramble_keys {

// 16 distinct characters; a stored byte is written as two of them, high four bits first.
inline constexpr char alphabet[17] = "K7Q2XM9D4RFW5HZB";

// rotation pass
inline constexpr uint16_t rotate_start = 0x5A3C;
inline constexpr uint16_t rotate_multiplier = 0x4E6D;
inline constexpr uint16_t rotate_constant = 0x3A17;

// exclusive-or pass
inline constexpr uint16_t xor_start = 0x9B41;
inline constexpr uint16_t xor_multiplier = 0x2C8B;
inline constexpr uint16_t xor_constant = 0x6A35;

// checksum: the sum is rotated left by schedule[word index % 16] after each word
inline constexpr unsigned char checksum_schedule[16] = {3, 7, 1, 13, 5, 11, 9, 2, 15, 6, 4, 10, 8, 12, 14, 17};

}  // namespace scramble_keys
