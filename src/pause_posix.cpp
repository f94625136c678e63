#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "pause.hpp"
#include "signal_catcher.hpp"
#include "terminal.hpp"

// There is no PAUSE command here, and handing the word to the shell would run
// whatever program of that name PATH finds first. So the pause is our own: it
// waits for one key read straight from the terminal, and writes its text on
// that terminal, so that standard output holds only the dialogue.
//
// The pause changes the terminal, so it catches every signal that would end
// or stop the program meanwhile. The wait is the only place that blocks, and
// the only place where the caught signals come in. A noted signal is acted on
// between waits, in plain code: ready the screen, put the terminal back, let
// the signal do what it would have done, and then take the terminal again.
// Whether the signal acted is the kernel's to say, not ours to guess: it
// drops a stop sent to a group that no shell can continue, and every signal
// with its default action sent to the first process of a PID namespace.

namespace {

// A wait ends on a key, or where the terminal can give none, or because the
// program is no longer in the terminal's foreground, unless a caught signal
// ended it.
enum class wait_outcome { over, background, signal };

// Waits in the pause's mode for a key, writing the text as the terminal makes
// room for it, or for a caught signal. Once a key came, all is part of it
// until the terminal has been quiet for 50 ms: the rest of a slow escape
// sequence or of a paste however long, never to be left for the shell to run
// unseen. A key held down ends the pause when it is let go.
wait_outcome wait_for_key(terminal& tty, const sigset_t& waiting_mask)
{
    constexpr timespec part_of_the_key{0, 50'000'000};
    while (true) {
        pollfd watched{tty.descriptor(), tty.events_wanted(), 0};
        const int ready =
            ppoll(&watched, 1, tty.key_pressed() ? &part_of_the_key : nullptr, &waiting_mask);
        if (signal_catcher::any_noted()) {
            return wait_outcome::signal;
        }
        if (ready == 0) {
            return wait_outcome::over;
        }
        if (ready < 0) {
            // Linux ends a wait early only for a signal that a handler took,
            // and so noted; a system that ends it for a stop and its
            // SIGCONT, where SIGCONT is ignored, asks for the wait again.
            if (errno == EINTR) {
                continue;
            }
            return wait_outcome::over;
        }
        if (!tty.serve(watched.revents)) {
            // A read from the background fails with EIO while the caught
            // SIGTTIN is blocked.
            return tty.in_background() ? wait_outcome::background : wait_outcome::over;
        }
    }
}

// What a noted signal asks of the pause: to wait on as it was, or to take the
// terminal again, with its settings as they are then.
enum class next_step { wait_on, take_terminal };

next_step act_on(const caught_signal& caught, terminal& tty, signal_catcher& signals)
{
    if (caught.number == SIGCONT) {
        // The end of a stop that no handler could see (SIGSTOP), or a
        // SIGCONT with no stop. bash puts its own settings back when its job
        // stops, and the pause takes the terminal again, as after any stop.
        // dash leaves the job's settings in force: nothing tells of a stop
        // then, unless dash's bg has left the program in the background.
        if (tty.in_pause_mode() && !tty.in_background()) {
            return next_step::wait_on;
        }
        tty.disarm();
        tty.line_taken();
        return next_step::take_terminal;
    }
    tty.before_signal(caught);
    tty.disarm();
    if (signals.let_act(caught.number) == signal_catcher::afterwards::stopped) {
        tty.line_taken();
    }
    return next_step::take_terminal;
}

// Until a key was pressed, or the terminal cannot give one.
void wait_for_key_on(terminal& tty)
{
    signal_catcher signals;
    bool take_terminal = true;
    while (true) {
        if (take_terminal) {
            if (tty.in_background()) {
                // A system that does not stop empty reads must not spin here.
                if (!signals.wait_for_foreground(tty.descriptor()) || tty.in_background()) {
                    return;
                }
                tty.line_taken();
            }
            if (!tty.arm()) {
                return;
            }
        }
        const wait_outcome outcome = wait_for_key(tty, signals.waiting_mask());
        if (outcome == wait_outcome::over) {
            tty.end_line();
            tty.disarm();
            return;
        }
        take_terminal = outcome == wait_outcome::background;
        if (take_terminal) {
            tty.disarm();
        }
        for (caught_signal caught = signal_catcher::take(); caught.number != 0;
             caught = signal_catcher::take()) {
            take_terminal =
                act_on(caught, tty, signals) == next_step::take_terminal || take_terminal;
        }
    }
}

} // namespace

void pause_for_key()
{
    // Without a terminal to read (a pipe, a file, a terminal open for writing
    // only) nobody is there to press a key; the dialogue has said why the
    // input could not be read.
    const int access = fcntl(STDIN_FILENO, F_GETFL) & O_ACCMODE;
    if (isatty(STDIN_FILENO) == 0 || access == O_WRONLY) {
        return;
    }
    const int descriptor = open_terminal();
    if (descriptor == -1) {
        std::fprintf(stderr, "pairswap: cannot pause: %s\n", std::strerror(errno));
        return;
    }
    terminal tty(descriptor);
    wait_for_key_on(tty);
}
