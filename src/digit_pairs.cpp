/*
 * Peels two digits per pass off the units end, building the code from its lowest pair up.
 */
#include "digit_pairs.hpp"

std::int64_t encode_digit_pairs(std::int32_t number) noexcept
{
    std::int64_t code = 0;
    std::int64_t place_value = 1;
    for (std::int32_t remaining = number; remaining > 0; remaining /= 100) {
        const std::int32_t units = remaining % 10;
        const std::int32_t tens = remaining / 10 % 10;
        code += (units * 10 + tens) * place_value;
        // Ends at 10^10 after a ten-digit number's fifth pair, past 32 bits.
        place_value *= 100;
    }
    return code;
}
