#include "digit_pairs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "digit_text.hpp"

namespace {

constexpr std::int32_t int32_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t int32_max = std::numeric_limits<std::int32_t>::max();

TEST(encode_digit_pairs, known_codes)
{
    struct known_code {
        const char* behaviour;
        std::int32_t number;
        std::int64_t code;
    };
    constexpr std::array cases{
        known_code{"zero has no pairs", 0, 0},
        known_code{"negative numbers give 0", -1, 0},
        known_code{"the smallest number gives 0", int32_min, 0},
        known_code{"a single digit pairs with a leading 0", 7, 70},
        known_code{"a leading 0 of the code disappears", 10, 1},
        known_code{"an odd count pads on the left", 123, 1032},
        known_code{"zeros inside keep their place", 102, 1020},
        known_code{"a zero pair stays", 100, 1000},
        known_code{"an even count swaps every pair", 1234, 2143},
        known_code{"five digits make three pairs", 12345, 103254},
        known_code{"the largest code that fits 32 bits", 299999999, 2099999999},
        known_code{"the smallest code past 32 bits", 300000000, 3000000000},
        known_code{"nine digits, largest code", 999999999, 9099999999},
        known_code{"ten digits, largest code", 1999999999, 9199999999},
        known_code{"the largest number", int32_max, 1274846374},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode_digit_pairs(c.number), c.code) << c.behaviour << ": " << c.number;
    }
}

TEST(encode_digit_pairs, agrees_with_the_text_formulation)
{
    // Spot checks of the oracle itself, so that the sweep below has a sound
    // second opinion to compare with.
    EXPECT_EQ(encode_as_text(123), 1032);
    EXPECT_EQ(encode_as_text(int32_max), 1274846374);
    EXPECT_EQ(encode_as_text(-5), 0);
}

// How long the tests may go with no test begun and no slice of a sweep
// taken: a slice takes a second or two at most, under qemu on two cores too.
constexpr std::chrono::seconds stuck_after{30};

// The slices that the sweeps have taken, which tell the watchdog that they
// move on.
std::atomic<std::int64_t> slices_taken{0};

// Ends the tests once they have made no progress for stuck_after, naming the
// test: an encoder that loops fails them at once, not at ctest's limit.
class watchdog : public testing::Environment {
public:
    void SetUp() override
    {
        thread_ = std::thread([this] { watch(); });
    }
    void TearDown() override
    {
        done_ = true;
        thread_.join();
    }

private:
    void watch()
    {
        const testing::TestInfo* test = nullptr;
        std::int64_t taken = -1;
        auto since = std::chrono::steady_clock::now();
        while (!done_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const testing::TestInfo* now = testing::UnitTest::GetInstance()->current_test_info();
            if (now != test || slices_taken != taken) {
                test = now;
                taken = slices_taken;
                since = std::chrono::steady_clock::now();
            } else if (now != nullptr && std::chrono::steady_clock::now() - since > stuck_after) {
                std::fprintf(stderr, "%s.%s has made no progress for %lld s: the encoder loops\n",
                             now->test_suite_name(), now->name(),
                             static_cast<long long>(stuck_after.count()));
                std::_Exit(1);
            }
        }
    }

    std::thread thread_;
    std::atomic<bool> done_{false};
};
[[maybe_unused]] const testing::Environment* const watching =
    testing::AddGlobalTestEnvironment(new watchdog);

struct sweep_failure {
    std::int32_t number;
    std::string what;
};

// Runs `check(slice)` for every slice in [0, slices) on all cores and returns
// what the checks found. There are many more slices than cores, so that a
// core that finishes early takes another and all stay busy to the end.
template <typename Check>
std::vector<sweep_failure> on_all_cores(std::int64_t slices, Check check)
{
    std::mutex lock;
    std::int64_t next_slice = 0;
    std::vector<sweep_failure> failures;
    auto work = [&] {
        for (;;) {
            std::int64_t slice = 0;
            {
                const std::scoped_lock guard(lock);
                slice = next_slice++;
            }
            ++slices_taken;
            if (slice >= slices) {
                return;
            }
            if (auto failure = check(slice)) {
                const std::scoped_lock guard(lock);
                failures.push_back(*failure);
            }
        }
    };
    std::vector<std::thread> threads(std::max(1U, std::thread::hardware_concurrency()));
    for (auto& thread : threads) {
        thread = std::thread(work);
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::sort(failures.begin(), failures.end(),
              [](const auto& a, const auto& b) { return a.number < b.number; });
    return failures;
}

void report(const std::vector<sweep_failure>& failures)
{
    for (const auto& failure : failures) {
        ADD_FAILURE() << "the code of " << failure.number << " " << failure.what
                      << " (the first failure of its slice)";
    }
}

TEST(encode_digit_pairs, every_negative_argument_gives_0)
{
    constexpr std::int64_t slices = 256;
    constexpr std::int64_t span = -std::int64_t{int32_min} / slices;
    report(on_all_cores(slices, [](std::int64_t slice) -> std::optional<sweep_failure> {
        const std::int64_t first = int32_min + slice * span;
        for (std::int64_t number = first; number < first + span; ++number) {
            if (encode_digit_pairs(static_cast<std::int32_t>(number)) != 0) {
                return sweep_failure{static_cast<std::int32_t>(number), "is not 0"};
            }
        }
        return std::nullopt;
    }));
}

// Every two-digit ending "00" to "99", with its value and its value exchanged.
struct ending {
    std::int32_t value;
    std::int64_t exchanged;
};

std::array<ending, 100> two_digit_endings()
{
    std::array<ending, 100> endings{};
    for (std::size_t i = 0; i < endings.size(); ++i) {
        const std::array<char, 2> text{static_cast<char>('0' + i / 10),
                                       static_cast<char>('0' + i % 10)};
        endings[i] = {static_cast<std::int32_t>(i), encode_decimal_text({text.data(), 2})};
    }
    return endings;
}

TEST(encode_digit_pairs, every_positive_argument_matches_the_text_formulation_and_round_trips)
{
    // The padded text of a number is the padded text of its head, all its
    // digits but the last two, followed by those two: "12345" pads to
    // "012345" and its head "123" to "0123". (Below 100 the head is 0 and
    // adds nothing.) So the hundred numbers that share a head share its
    // exchanged text, and the sweep works it out once for them all.
    constexpr std::int32_t last_head = int32_max / 100;
    constexpr std::int64_t slices = 1024;
    constexpr std::int64_t heads_per_slice = (last_head + slices) / slices;
    static const auto endings = two_digit_endings();

    report(on_all_cores(slices, [](std::int64_t slice) -> std::optional<sweep_failure> {
        const auto first = static_cast<std::int32_t>(slice * heads_per_slice);
        const auto last = static_cast<std::int32_t>(
            std::min<std::int64_t>(first + heads_per_slice - 1, last_head));
        for (std::int32_t head = first; head <= last; ++head) {
            const std::int64_t head_code = encode_as_text(head);
            for (const auto& end : endings) {
                const std::int64_t whole = std::int64_t{head} * 100 + end.value;
                if (whole > int32_max) {
                    break;
                }
                const auto number = static_cast<std::int32_t>(whole);
                const std::int64_t code = encode_digit_pairs(number);
                if (code != head_code * 100 + end.exchanged) {
                    return sweep_failure{number, "differs from the text formulation"};
                }
                // The code of a code is the number again, as long as the code
                // is itself an argument.
                if (number > 0 && code <= int32_max &&
                    encode_digit_pairs(static_cast<std::int32_t>(code)) != number) {
                    return sweep_failure{number, "does not come back when encoded twice"};
                }
            }
        }
        return std::nullopt;
    }));
}

} // namespace
