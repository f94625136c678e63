#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pause.hpp"

void pause_for_key()
{
    // The command processor prints its own prompt and waits for a key. What
    // PAUSE returns says nothing about the program's result, so only a
    // command processor that could not be started is reported.
    errno = 0;
    if (std::system("PAUSE") == -1) {
        std::fprintf(stderr, "pairswap: cannot pause: %s\n", std::strerror(errno));
    }
}
