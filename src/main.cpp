#include <iostream>

#include "dialogue.hpp"
#include "pause.hpp"

int main()
{
    return run_dialogue(std::cin, std::cout, std::cerr, pause_for_key);
}
