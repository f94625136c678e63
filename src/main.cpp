#include <cstdio>
#include <iostream>

#include "dialogue.hpp"
#include "pause.hpp"

namespace {

// The standard streams are synced with stdio, so a read of standard input
// that failed in the system leaves its mark on stdin.
bool standard_input_failed()
{
    return std::ferror(stdin) != 0;
}

} // namespace

int main()
{
    return run_dialogue(std::cin, std::cout, std::cerr, standard_input_failed, pause_for_key);
}
