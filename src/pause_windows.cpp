#include <cstdlib>

#include "pause.hpp"

void pause_for_key()
{
    // The command processor prints its own prompt and waits for a key. What it
    // returns says nothing about the program's result, so it is not looked at.
    static_cast<void>(std::system("PAUSE"));
}
