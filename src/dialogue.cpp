#include "dialogue.hpp"

#include <cstdint>
#include <istream>
#include <locale>
#include <ostream>

#include "digit_pairs.hpp"

int run_dialogue(std::istream& in, std::ostream& out, std::ostream& err, void (*pause)())
{
    // The classic locale reads and writes plain decimal: no thousands
    // separators, whatever the user's environment says.
    in.imbue(std::locale::classic());
    out.imbue(std::locale::classic());

    out << "Please enter a number: " << std::endl;

    std::int32_t number = 0;
    const bool number_read = static_cast<bool>(in >> number);
    if (number_read) {
        out << "ramze adade dade shode= " << encode_digit_pairs(number) << std::endl;
    } else {
        err << "pairswap: expected a whole number from -2147483648 to 2147483647" << std::endl;
    }

    // Every line was flushed as it was written, so a lost write has already
    // left its mark on the stream.
    const bool output_written = static_cast<bool>(out);
    if (!output_written) {
        err << "pairswap: cannot write to standard output" << std::endl;
    }

    pause();
    return number_read && output_written ? 0 : 1;
}
