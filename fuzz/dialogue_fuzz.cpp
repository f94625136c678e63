// Feeds arbitrary bytes to the dialogue as its standard input and checks the
// whole outcome against a model written apart from the streams library: how
// a formatted read of a 32-bit integer in the classic locale parses, and the
// code computed on the digits as text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "dialogue.hpp"
#include "digit_text.hpp"

namespace {

int pause_calls = 0;

void count_pause()
{
    ++pause_calls;
}

// Reading from memory cannot fail.
bool never_failed()
{
    return false;
}

bool is_classic_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The number a formatted read takes from the front of `input`, or nothing
// when the read fails: white space skipped, an optional sign, then decimal
// digits, within the 32-bit range.
std::optional<std::int32_t> model_read(std::string_view input)
{
    std::size_t i = 0;
    while (i < input.size() && is_classic_space(input[i])) {
        ++i;
    }
    bool negative = false;
    if (i < input.size() && (input[i] == '+' || input[i] == '-')) {
        negative = input[i] == '-';
        ++i;
    }
    const std::size_t first_digit = i;
    // Past 2^32 the exact value no longer matters: it is out of range.
    constexpr std::int64_t out_of_range = std::int64_t{1} << 32;
    std::int64_t magnitude = 0;
    while (i < input.size() && input[i] >= '0' && input[i] <= '9') {
        magnitude = std::min(magnitude * 10 + (input[i] - '0'), out_of_range);
        ++i;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (i == first_digit || value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

void check(bool holds, const char* what, const std::string& out, const std::string& err)
{
    if (!holds) {
        std::fprintf(stderr, "dialogue differs from the model: %s\nout: [%s]\nerr: [%s]\n", what,
                     out.c_str(), err.c_str());
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    pause_calls = 0;

    const int status = run_dialogue(in, out, err, never_failed, count_pause);
    const std::string shown = out.str();
    const std::string complained = err.str();

    std::string expected_out = "Please enter a number: \n";
    std::string expected_err;
    int expected_status = 1;
    if (const auto number = model_read(input)) {
        expected_out += "ramze adade dade shode= " + std::to_string(encode_as_text(*number)) + "\n";
        expected_status = 0;
    } else {
        expected_err = "pairswap: expected a whole number from -2147483648 to 2147483647\n";
    }
    check(shown == expected_out, "standard output", shown, complained);
    check(complained == expected_err, "standard error", shown, complained);
    check(status == expected_status, "exit status", shown, complained);
    check(pause_calls == 1, "the pause is called once", shown, complained);
    return 0;
}
