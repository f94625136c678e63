#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <string_view>

#include "pause.hpp"

// There is no PAUSE command here, and handing the word to the shell would run
// whatever program of that name PATH finds first. So the pause is our own: it
// waits for one key read straight from the terminal, and writes its text on
// that terminal, so that standard output holds only the dialogue.
//
// The pause changes the terminal, so it catches every signal that would end
// or stop the program meanwhile. The handler only notes the signal. The
// signals are blocked except while the pause waits for the key, so they are
// acted on between waits, in plain code: put the terminal back, let the
// signal do what it would have done, and once a stop is over, take the
// terminal again.

namespace {

// The signals the pause must not be ended or stopped by unawares: every one
// whose default action ends or stops the program, but for the faults of the
// program itself, which keep their defaults.
bool caught_while_paused(int signal_number)
{
    switch (signal_number) {
    case SIGSEGV: // faults of the program's own
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
    case SIGABRT:
    case SIGSYS:
    case SIGTRAP:
    case SIGCHLD: // by default neither end nor stop it
    case SIGCONT:
    case SIGURG:
    case SIGWINCH:
    case SIGKILL: // cannot be caught
    case SIGSTOP:
        return false;
    default:
        return true;
    }
}

std::array<volatile std::sig_atomic_t, NSIG> noted{};

extern "C" void note_signal(int signal_number)
{
    noted[static_cast<std::size_t>(signal_number)] = 1;
}

// The lowest signal noted since the last call, or 0 when there is none.
int take_noted_signal()
{
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        auto& slot = noted[static_cast<std::size_t>(signal_number)];
        if (slot != 0) {
            slot = 0;
            return signal_number;
        }
    }
    return 0;
}

bool any_noted_signal()
{
    return std::ranges::any_of(noted, [](const auto& slot) { return slot != 0; });
}

// A terminal that is not the program's controlling terminal has no
// foreground for it to be in, nor can it be stopped for using it.
bool in_background()
{
    const pid_t foreground = tcgetpgrp(STDIN_FILENO);
    return foreground != -1 && foreground != getpgrp();
}

// Catches the signals for as long as it lives. A signal that was ignored when
// the program started (under nohup, say) stays ignored, and one that was
// blocked stays blocked.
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

    // Waits as a read of the terminal would in the background: stopped by
    // SIGTTIN until continued in the foreground. A read of no bytes takes
    // nothing from the terminal. False where no such stop can come (SIGTTIN
    // ignored or blocked, a group with no shell left to continue it), since
    // then the terminal cannot be read at all.
    [[nodiscard]] bool wait_for_foreground()
    {
        release();
        char none = 0;
        const auto got = read(STDIN_FILENO, &none, 0);
        catch_signals();
        // A system that does not stop empty reads must not make this spin.
        return got == 0 && !in_background();
    }

private:
    void catch_signals()
    {
        sigprocmask(SIG_SETMASK, nullptr, &mask_before_);
        sigemptyset(&caught_);
        for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
            auto& before = handlers_before_[static_cast<std::size_t>(signal_number)];
            if (caught_while_paused(signal_number) &&
                sigismember(&mask_before_, signal_number) == 0 &&
                sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) {
                sigaddset(&caught_, signal_number);
            }
        }

        // Blocked first, so none arrives between one handler and the next.
        // No SA_RESTART: a caught signal must end the wait it arrives in.
        sigprocmask(SIG_BLOCK, &caught_, nullptr);
        struct sigaction noting {};
        noting.sa_handler = note_signal;
        noting.sa_mask = caught_;
        for_each_caught([&](int signal_number, const struct sigaction&) {
            sigaction(signal_number, &noting, nullptr);
        });
    }

    // Unblocking last means a signal still pending then acts as it would
    // have without us.
    void release()
    {
        for_each_caught([](int signal_number, const struct sigaction& before) {
            sigaction(signal_number, &before, nullptr);
        });
        sigprocmask(SIG_SETMASK, &mask_before_, nullptr);
    }

    template <typename action>
    void for_each_caught(action act) const
    {
        for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
            if (sigismember(&caught_, signal_number) == 1) {
                act(signal_number, handlers_before_[static_cast<std::size_t>(signal_number)]);
            }
        }
    }

    std::array<struct sigaction, NSIG> handlers_before_{};
    sigset_t mask_before_{};
    sigset_t caught_{};
};

// The terminal the key is read from, as the pause uses it: one key at a time,
// unechoed, with the pause's text written on it.
class terminal {
public:
    // Standard input may hold the terminal open for reading only, as in
    // `pairswap < /dev/tty`; then the text goes through a descriptor of its own.
    terminal()
    {
        const int access = fcntl(STDIN_FILENO, F_GETFL) & O_ACCMODE;
        if (access != O_RDWR && access != O_WRONLY) {
            const char* const name = ttyname(STDIN_FILENO);
            output_ = name == nullptr ? -1 : open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
            owned_ = output_ != -1;
        }
    }
    ~terminal()
    {
        if (owned_) {
            close(output_);
        }
    }
    terminal(const terminal&) = delete;
    terminal& operator=(const terminal&) = delete;

    // Notes the terminal's settings as they are now, puts it in one-key mode
    // and asks for a key. False when the terminal cannot be set.
    [[nodiscard]] bool arm()
    {
        if (tcgetattr(STDIN_FILENO, &found_) != 0) {
            return false;
        }
        termios one_key = found_;
        one_key.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        // Ctrl-S becomes a key like any other, and output that an earlier
        // Ctrl-S stopped runs again: the text below, written while the
        // signals are held, cannot wait on stopped output.
        one_key.c_iflag &= ~static_cast<tcflag_t>(IXON);
        // An earlier program may have left other values here.
        one_key.c_cc[VMIN] = 1;
        one_key.c_cc[VTIME] = 0;
        // The key is read from the terminal itself, so the buffered rest of
        // the number's line cannot end the pause, and what was typed ahead is
        // dropped: only a key pressed after the pause began counts. Unlike
        // TCSAFLUSH, neither call waits for output to drain.
        tcflush(STDIN_FILENO, TCIFLUSH);
        if (tcsetattr(STDIN_FILENO, TCSANOW, &one_key) != 0) {
            return false;
        }
        write_text("Press any key to continue . . . ");
        return true;
    }

    // Puts back the settings the pause found. TCSANOW does not wait on output.
    void disarm()
    {
        tcsetattr(STDIN_FILENO, TCSANOW, &found_);
    }

    void end_line() const
    {
        write_text("\n");
    }

private:
    void write_text(std::string_view text) const
    {
        while (!text.empty()) {
            const auto written = write(output_, text.data(), text.size());
            if (written <= 0) {
                return;
            }
            text.remove_prefix(static_cast<std::size_t>(written));
        }
    }

    termios found_{};
    int output_ = STDIN_FILENO;
    bool owned_ = false;
};

enum class wait_outcome { key, signal, failure };

// Waits in one-key mode for a key, or for a caught signal.
wait_outcome wait_for_key(const sigset_t& waiting_mask)
{
    // The signals are let in only inside ppoll, so none can slip in between
    // a check and the wait.
    pollfd input{STDIN_FILENO, POLLIN, 0};
    while (ppoll(&input, 1, nullptr, &waiting_mask) < 0) {
        if (errno != EINTR) {
            return wait_outcome::failure;
        }
        if (any_noted_signal()) {
            return wait_outcome::signal;
        }
    }
    // A key may send several bytes (an arrow sends three); one read takes
    // them all, so none is left over for the shell.
    std::array<char, 32> key{};
    return read(STDIN_FILENO, key.data(), key.size()) > 0 ? wait_outcome::key
                                                          : wait_outcome::failure;
}

// True once a key was pressed; false when the terminal cannot give one.
bool wait_for_key_on(terminal& tty)
{
    signal_catcher signals;
    while (true) {
        if (in_background() && !signals.wait_for_foreground()) {
            return false;
        }
        if (!tty.arm()) {
            return false;
        }
        const wait_outcome outcome = wait_for_key(signals.waiting_mask());
        tty.disarm();
        if (outcome != wait_outcome::signal) {
            return outcome == wait_outcome::key;
        }
        while (const int signal_number = take_noted_signal()) {
            signals.let_act(signal_number);
        }
    }
}

} // namespace

void pause_for_key()
{
    // Without a terminal (a pipe, a file) nobody is there to press a key.
    if (isatty(STDIN_FILENO) == 0) {
        return;
    }
    terminal tty;
    // Written once the signals are let in again, since a write may wait.
    if (wait_for_key_on(tty)) {
        tty.end_line();
    }
}
