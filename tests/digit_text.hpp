#pragma once

// The encoding told on the digits, as a second opinion on the arithmetic in
// digit_pairs.cpp: write the number in decimal, put a 0 in front of an odd
// count of digits, exchange the two characters of every pair, read it back.

#include <cstdint>
#include <string>
#include <utility>

// `digits` is a decimal numeral of one to ten digits, without a sign.
inline std::int64_t encode_decimal_text(std::string digits)
{
    if (digits.size() % 2 != 0) {
        digits.insert(0, 1, '0');
    }
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        std::swap(digits[i], digits[i + 1]);
    }
    return std::stoll(digits);
}

inline std::int64_t encode_as_text(std::int32_t number)
{
    // A number of no positive digits has no pairs to exchange.
    if (number <= 0) {
        return 0;
    }
    return encode_decimal_text(std::to_string(number));
}
