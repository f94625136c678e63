#include <poll.h>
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
//
// The pause changes the terminal, so it catches every signal that would end,
// stop or continue the program meanwhile. The handlers only note the signal.
// The signals are blocked except while the pause waits, so they are acted on
// between waits, in plain code: put the terminal back, let the signal do what
// it would have done, then, if the program is still running and in the
// foreground, take the terminal again.

namespace {

// In the order they are acted on: those that end the program come first.
constexpr std::array caught_signals{SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT};

std::array<volatile std::sig_atomic_t, caught_signals.size()> noted{};

extern "C" void note_signal(int signal_number)
{
    for (std::size_t i = 0; i < caught_signals.size(); ++i) {
        if (caught_signals[i] == signal_number) {
            noted[i] = 1;
        }
    }
}

// The first signal noted since the last call, or 0 when there is none.
int take_noted_signal()
{
    for (std::size_t i = 0; i < caught_signals.size(); ++i) {
        if (noted[i] != 0) {
            noted[i] = 0;
            return caught_signals[i];
        }
    }
    return 0;
}

// Catches the signals for as long as it lives. A signal ignored when the
// program started (under nohup, say) stays ignored.
class signal_catcher {
public:
    signal_catcher()
    {
        catch_signals();
    }
    ~signal_catcher()
    {
        release();
    }
    signal_catcher(const signal_catcher&) = delete;
    signal_catcher& operator=(const signal_catcher&) = delete;

    // The signal mask to wait with: the one the program had, which lets the
    // caught signals in.
    [[nodiscard]] const sigset_t& waiting_mask() const
    {
        return mask_before_;
    }

    // Lets the signal do what it would have done without us: end the program,
    // or stop it until it is continued. Then catches the signals again.
    void let_act(int signal_number)
    {
        release();
        std::raise(signal_number);
        catch_signals();
    }

private:
    void catch_signals()
    {
        // Blocked first, so none arrives between one handler and the next.
        sigset_t blocked;
        sigemptyset(&blocked);
        for (const int signal_number : caught_signals) {
            sigaddset(&blocked, signal_number);
        }
        sigprocmask(SIG_BLOCK, &blocked, &mask_before_);

        // No SA_RESTART: a caught signal must end the wait it arrives in.
        struct sigaction noting {};
        noting.sa_handler = note_signal;
        noting.sa_mask = blocked;
        for (std::size_t i = 0; i < caught_signals.size(); ++i) {
            sigaction(caught_signals[i], nullptr, &handlers_before_[i]);
            if (handlers_before_[i].sa_handler != SIG_IGN) {
                sigaction(caught_signals[i], &noting, nullptr);
            }
        }
    }

    // Unblocking last means a signal still pending then acts as it would
    // have without us.
    void release()
    {
        for (std::size_t i = 0; i < caught_signals.size(); ++i) {
            sigaction(caught_signals[i], &handlers_before_[i], nullptr);
        }
        sigprocmask(SIG_SETMASK, &mask_before_, nullptr);
    }

    std::array<struct sigaction, caught_signals.size()> handlers_before_{};
    sigset_t mask_before_{};
};

// A terminal that is not the program's controlling terminal has no
// foreground for it to be in, nor can it be stopped for using it.
bool in_background()
{
    const pid_t foreground = tcgetpgrp(STDIN_FILENO);
    return foreground != -1 && foreground != getpgrp();
}

// The terminal as the pause uses it: one key at a time, unechoed.
class terminal_mode {
public:
    // In the foreground, notes the terminal's settings as they are now, puts it
    // in one-key mode and asks for a key. In the background the terminal is
    // not ours to change, so it is left alone.
    void arm()
    {
        if (in_background() || tcgetattr(STDIN_FILENO, &found_) != 0) {
            return;
        }
        termios one_key = found_;
        one_key.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        // An earlier program may have left other values here.
        one_key.c_cc[VMIN] = 1;
        one_key.c_cc[VTIME] = 0;
        // The key is read from the terminal itself, so the buffered rest of
        // the number's line cannot end the pause, and TCSAFLUSH drops whatever
        // was typed ahead: only a key pressed after the pause began counts.
        armed_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &one_key) == 0;
        std::cout << "Press any key to continue . . . " << std::flush;
    }

    // Puts back the settings the pause found.
    void disarm()
    {
        if (armed_) {
            tcsetattr(STDIN_FILENO, TCSANOW, &found_);
            armed_ = false;
        }
    }

    [[nodiscard]] bool armed() const
    {
        return armed_;
    }

private:
    termios found_{};
    bool armed_ = false;
};

// Waits for a key with the caught signals let in. False when a signal came
// first; true when a key came or the terminal cannot be read, since then
// none ever will.
bool wait_for_key(const terminal_mode& terminal, const sigset_t& waiting_mask)
{
    // A key may send several bytes (an arrow sends three); one read takes
    // them all, so none is left over for the shell.
    std::array<char, 32> key{};
    if (terminal.armed()) {
        // The signals are let in only inside ppoll, so none can slip in
        // between a check and the wait. The read then finds the key there.
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (ppoll(&input, 1, nullptr, &waiting_mask) < 0) {
            return errno != EINTR;
        }
        // A key, or a failure that no wait can mend: either way it is over.
        [[maybe_unused]] const auto got = read(STDIN_FILENO, key.data(), key.size());
        return true;
    }
    // In the background the read stops the program (SIGTTIN) or fails, as it
    // would any program's. The signals are let in around it so that, once
    // the program is continued in the foreground, SIGCONT ends the read and
    // the pause takes the terminal again.
    sigset_t blocked;
    sigprocmask(SIG_SETMASK, &waiting_mask, &blocked);
    const auto got = read(STDIN_FILENO, key.data(), key.size());
    const int read_error = errno;
    sigprocmask(SIG_SETMASK, &blocked, nullptr);
    return got >= 0 || read_error != EINTR;
}

} // namespace

void pause_for_key()
{
    // Without a terminal (a pipe, a file) nobody is there to press a key.
    if (isatty(STDIN_FILENO) == 0) {
        return;
    }
    signal_catcher signals;
    terminal_mode terminal;
    terminal.arm();
    bool key_read = false;
    while (!key_read) {
        key_read = wait_for_key(terminal, signals.waiting_mask());
        while (const int signal_number = take_noted_signal()) {
            // Ctrl-Z stops the program with the shell's settings in force;
            // continued in the foreground, it asks for a fresh key.
            terminal.disarm();
            signals.let_act(signal_number);
            terminal.arm();
        }
    }
    terminal.disarm();
    std::cout << std::endl;
}
