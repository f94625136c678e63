/*
 * Checks that a read failing midway ends the dialogue with an error, even when digits came before
 * it. The stream buffer sets a flag once its text runs out, and the callback handed to
 * run_dialogue returns that flag.
 */
#include "dialogue.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <istream>
#include <sstream>
#include <streambuf>
#include <string>

namespace {

bool failed = false;

bool input_failed()
{
    return failed;
}

void no_pause() {}

// Gives its text, then ends as a read that failed in the system does: no
// more characters, errno set, and the failure noted for `read_failed`.
class failing_input : public std::streambuf {
public:
    explicit failing_input(std::string text) : text_(std::move(text))
    {
        // The get area spans the whole text, so underflow runs only when it is used up: at once
        // for "".
        setg(text_.data(), text_.data(), text_.data() + text_.size());
    }

protected:
    int_type underflow() override
    {
        errno = EIO;
        failed = true;
        return traits_type::eof();
    }

private:
    std::string text_;
};

TEST(run_dialogue, a_read_that_fails_after_digits_shows_no_code)
{
    struct read_case {
        const char* name;
        const char* before_failure;
    };
    const std::array cases = {
        read_case{"digits with no end", "12"},
        read_case{"a sign and digits", "-12"},
        read_case{"nothing", ""},
    };
    for (const auto& [name, before_failure] : cases) {
        SCOPED_TRACE(name);
        // Left true by the case before, the flag would tell of a failure before anything was read.
        failed = false;
        failing_input buffer(before_failure);
        std::istream in(&buffer);
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(run_dialogue(in, out, err, input_failed, no_pause), 1);
        // Taking "12" as complete would add its code, 21.
        EXPECT_EQ(out.str(), "Please enter a number: \n");
        EXPECT_EQ(err.str(), "pairswap: cannot read standard input: Input/output error\n");
    }
}

} // namespace
