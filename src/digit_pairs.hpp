#pragma once

#include <cstdint>

// Returns the code of `number`: its decimal digits taken in pairs from the
// units end, an odd leftmost digit paired with a 0 in front, and the two
// digits of every pair exchanged (1234 -> 2143, 123 -> 1032). Zero and
// negative numbers have the code 0.
//
// The code of a nine- or ten-digit number can exceed the 32-bit range
// (300000000 -> 3000000000), so it is returned in 64 bits.
[[nodiscard]] std::int64_t encode_digit_pairs(std::int32_t number) noexcept;
