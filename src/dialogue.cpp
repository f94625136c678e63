#include "dialogue.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <istream>
#include <locale>
#include <ostream>
#include <string>

#include "digit_pairs.hpp"

namespace {

// ": " and the reason as strerror words it, or nothing when none is known.
std::string reason(int error)
{
    return error == 0 ? std::string() : std::string(": ") + std::strerror(error);
}

} // namespace

int run_dialogue(std::istream& in, std::ostream& out, std::ostream& err, bool (*read_failed)(),
                 void (*pause)())
{
    // The classic locale reads and writes plain decimal: no thousands
    // separators, whatever the user's environment says.
    in.imbue(std::locale::classic());
    out.imbue(std::locale::classic());

    // Every line is flushed as it is written, so a lost write marks the
    // stream at once. errno is cleared before each step: what it holds after
    // a failure is then that step's reason. Once a write has failed the
    // stream writes nothing more, so the first failure's reason is kept.
    int write_error = 0;
    const auto note_write_error = [&] {
        if (!out && write_error == 0) {
            write_error = errno;
        }
    };
    errno = 0;
    out << "Please enter a number: " << std::endl;
    note_write_error();

    errno = 0;
    std::int32_t number = 0;
    const bool number_parsed = static_cast<bool>(in >> number);
    // A read that failed may have cut the number short, so whatever digits
    // came before the failure have no code to show.
    const bool input_failed = read_failed();
    const bool number_read = number_parsed && !input_failed;
    if (number_read) {
        errno = 0;
        out << "ramze adade dade shode= " << encode_digit_pairs(number) << std::endl;
        note_write_error();
    } else if (input_failed) {
        err << "pairswap: cannot read standard input" << reason(errno) << std::endl;
    } else {
        err << "pairswap: expected a whole number from -2147483648 to 2147483647" << std::endl;
    }

    const bool output_written = static_cast<bool>(out);
    if (!output_written) {
        err << "pairswap: cannot write to standard output" << reason(write_error) << std::endl;
    }

    pause();
    return number_read && output_written ? 0 : 1;
}
