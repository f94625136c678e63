#pragma once

// The encoding told on the digits, as a second opinion on the arithmetic in
// digit_pairs.cpp: write the number in decimal, put a 0 in front of an odd
// count of digits, exchange the two characters of every pair, read it back.

#include <array>
#include <charconv>
#include <cstdint>
#include <string_view>

// `digits` is a decimal numeral of one to ten digits, without a sign. The
// pairs are read from the left, each with its two characters exchanged.
inline std::int64_t encode_decimal_text(std::string_view digits)
{
    const auto value = [&](std::size_t i) { return std::int64_t{digits[i] - '0'}; };
    std::int64_t code = 0;
    std::size_t i = 0;
    if (digits.size() % 2 != 0) {
        // The padded pair "0d" reads "d0".
        code = value(0) * 10;
        i = 1;
    }
    for (; i < digits.size(); i += 2) {
        code = code * 100 + value(i + 1) * 10 + value(i);
    }
    return code;
}

inline std::int64_t encode_as_text(std::int32_t number)
{
    // A number of no positive digits has no pairs to exchange.
    if (number <= 0) {
        return 0;
    }
    std::array<char, 10> digits{};
    const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), number);
    return encode_decimal_text({digits.data(), written.ptr});
}
