// The encoding's division-and-remainder loop beside the formulation on the
// digits as text that the tests compare it with, on the same arguments, so
// that one run shows what the loop saves.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "digit_pairs.hpp"
#include "digit_text.hpp"

namespace {

// The same number of pseudo-random arguments of every digit count from 1 to
// 10, shuffled so that the loop's trip count cannot be predicted, and the same
// in every run.
const std::vector<std::int32_t>& arguments()
{
    static const std::vector<std::int32_t> numbers = [] {
        constexpr int per_digit_count = 1000;
        std::mt19937 random(20261222);
        std::vector<std::int32_t> made;
        std::int64_t smallest = 1;
        for (int digits = 1; digits <= 10; ++digits, smallest *= 10) {
            const std::int64_t largest =
                std::min<std::int64_t>(smallest * 10 - 1, std::numeric_limits<std::int32_t>::max());
            std::uniform_int_distribution<std::int64_t> pick(smallest, largest);
            for (int i = 0; i < per_digit_count; ++i) {
                made.push_back(static_cast<std::int32_t>(pick(random)));
            }
        }
        std::shuffle(made.begin(), made.end(), random);
        return made;
    }();
    return numbers;
}

template <std::int64_t (*encode)(std::int32_t)>
void encode_all(benchmark::State& state)
{
    const auto& numbers = arguments();
    for (auto _ : state) {
        for (const std::int32_t number : numbers) {
            benchmark::DoNotOptimize(encode(number));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(numbers.size()));
}

BENCHMARK(encode_all<encode_digit_pairs>)->Name("encode_digit_pairs");
BENCHMARK(encode_all<encode_as_text>)->Name("encode_as_text");

} // namespace
