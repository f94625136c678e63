#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <iostream>

#include "pause.hpp"

// There is no PAUSE command here, and handing the word to the shell would run
// whatever program of that name PATH finds first. So the pause is our own: it
// waits for one key read straight from the terminal.

namespace {

// The terminal's settings before the pause; the signal handler puts them back.
termios saved_settings{};

// Signals that end the program while it waits. Each must leave the terminal as
// it found it, then still end the program the way the signal does.
constexpr std::array ending_signals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void restore_and_die(int signal_number)
{
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// Installs the restoring handler for every ending signal that is not ignored
// (a program started under nohup, or in the background, keeps ignoring them).
std::array<struct sigaction, ending_signals.size()> catch_ending_signals()
{
    std::array<struct sigaction, ending_signals.size()> previous{};
    struct sigaction restoring {};
    restoring.sa_handler = restore_and_die;
    sigemptyset(&restoring.sa_mask);
    for (const int signal_number : ending_signals) {
        sigaddset(&restoring.sa_mask, signal_number);
    }
    for (std::size_t i = 0; i < ending_signals.size(); ++i) {
        sigaction(ending_signals[i], nullptr, &previous[i]);
        if (previous[i].sa_handler != SIG_IGN) {
            sigaction(ending_signals[i], &restoring, nullptr);
        }
    }
    return previous;
}

void release_ending_signals(const std::array<struct sigaction, ending_signals.size()>& previous)
{
    for (std::size_t i = 0; i < ending_signals.size(); ++i) {
        sigaction(ending_signals[i], &previous[i], nullptr);
    }
}

void wait_for_key()
{
    // A key may send several bytes (an arrow sends three); one read takes
    // them all, so none is left over for the shell.
    std::array<char, 32> key{};
    while (read(STDIN_FILENO, key.data(), key.size()) < 0 && errno == EINTR) {
    }
}

} // namespace

void pause_for_key()
{
    // Without a terminal (a pipe, a file) nobody is there to press a key.
    if (isatty(STDIN_FILENO) == 0 || tcgetattr(STDIN_FILENO, &saved_settings) != 0) {
        return;
    }
    const auto previous_handlers = catch_ending_signals();

    termios one_key = saved_settings;
    one_key.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    one_key.c_cc[VMIN] = 1;
    one_key.c_cc[VTIME] = 0;
    // The key is read from the terminal itself, so the buffered rest of the
    // number's line cannot end the pause, and TCSAFLUSH drops whatever was
    // typed ahead: only a key pressed after the pause began counts.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &one_key);

    std::cout << "Press any key to continue . . . " << std::flush;
    wait_for_key();

    tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
    release_ending_signals(previous_handlers);
    std::cout << std::endl;
}
