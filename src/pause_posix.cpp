#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "pause.hpp"

// There is no PAUSE command here, and handing the word to the shell would run
// whatever program of that name PATH finds first. So the pause is our own: it
// waits for one key read straight from the terminal, and writes its text on
// that terminal, so that standard output holds only the dialogue.
//
// The pause changes the terminal, so it catches every signal that would end
// or stop the program meanwhile. The handler only notes the signal. The
// signals are blocked except while the pause waits, and the wait is the only
// place that blocks: the terminal is read and written through a descriptor
// of the pause's own that never blocks, and the wait covers both the key and
// room for the text. A noted signal is acted on between waits, in plain
// code: end the pause's line, put the terminal back, let the signal do what
// it would have done, and once a stop is over, take the terminal again.

namespace {

// The kernel drops every stop sent to a process group that no shell can
// continue (an orphaned group), as when the program is all that runs in its
// window. The group of the session's leader is such a group, and so is one
// whose members' parents are outside the session, for all the program can
// see of them: its own parent is the one it knows.
bool stops_can_happen()
{
    const pid_t session = getsid(0);
    return getpgrp() != session && getsid(getppid()) == session;
}

// The signals the pause must not be ended or stopped by unawares: every one
// whose default action ends or stops the program and that can be caught.
bool caught_while_paused(int signal_number, bool stops_happen)
{
    switch (signal_number) {
    case SIGCHLD: // by default neither end nor stop it
    case SIGCONT:
    case SIGURG:
    case SIGWINCH:
    case SIGKILL: // cannot be caught
    case SIGSTOP:
        return false;
    case SIGTSTP: // left to the kernel, which drops them, where no stop can happen
    case SIGTTIN:
    case SIGTTOU:
        return stops_happen;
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
bool in_background(int terminal)
{
    const pid_t foreground = tcgetpgrp(terminal);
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
    [[nodiscard]] bool wait_for_foreground(int terminal)
    {
        release();
        char none = 0;
        const auto got = read(terminal, &none, 0);
        catch_signals();
        // A system that does not stop empty reads must not make this spin.
        return got == 0 && !in_background(terminal);
    }

private:
    void catch_signals()
    {
        const bool stops_happen = stops_can_happen();
        sigprocmask(SIG_SETMASK, nullptr, &mask_before_);
        sigemptyset(&caught_);
        for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
            auto& before = handlers_before_[static_cast<std::size_t>(signal_number)];
            if (caught_while_paused(signal_number, stops_happen) &&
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

// One try at a write whose loss changes nothing that follows.
void write_once(int descriptor, std::string_view text)
{
    [[maybe_unused]] const auto written = write(descriptor, text.data(), text.size());
}

// The terminal on standard input, opened anew for the pause alone, so that it
// can be made non-blocking without changing the descriptor that the shell
// shares. By its name first; where the name cannot be reached (another mount
// namespace), Linux opens the terminal itself through /proc. -1 when neither
// gives the same terminal, with errno saying why.
int open_own_terminal()
{
    struct stat input {};
    if (fstat(STDIN_FILENO, &input) != 0) {
        return -1;
    }
    const char* const name = ttyname(STDIN_FILENO);
    for (const char* const path : {name, "/proc/self/fd/0"}) {
        const int descriptor =
            path == nullptr ? -1 : open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        struct stat opened {};
        if (descriptor != -1 && fstat(descriptor, &opened) == 0 &&
            opened.st_rdev == input.st_rdev && isatty(descriptor) == 1) {
            return descriptor;
        }
        if (descriptor != -1) {
            close(descriptor);
            errno = ENXIO;
        }
    }
    return -1;
}

// The terminal the key is read from, as the pause uses it: one key at a time,
// unechoed, with the pause's text written on it.
class terminal {
public:
    explicit terminal(int descriptor) : descriptor_(descriptor) {}
    ~terminal()
    {
        close(descriptor_);
    }
    terminal(const terminal&) = delete;
    terminal& operator=(const terminal&) = delete;

    [[nodiscard]] int descriptor() const
    {
        return descriptor_;
    }

    // Notes the terminal's settings as they are now, puts it in one-key mode
    // and has the text asked for. False when the terminal cannot be set.
    [[nodiscard]] bool arm()
    {
        if (tcgetattr(descriptor_, &found_) != 0) {
            return false;
        }
        termios one_key = found_;
        one_key.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        // Ctrl-S becomes a key like any other, and output that an earlier
        // Ctrl-S stopped runs again.
        one_key.c_iflag &= ~static_cast<tcflag_t>(IXON);
        // An earlier program may have left other values here; at min 0 a
        // read with nothing there would look like the end of the input.
        one_key.c_cc[VMIN] = 1;
        one_key.c_cc[VTIME] = 0;
        // The key is read from the terminal itself, so the buffered rest of
        // the number's line cannot end the pause, and what was typed ahead is
        // dropped: only a key pressed after the pause began counts. Unlike
        // TCSAFLUSH, neither call waits for output to drain.
        tcflush(descriptor_, TCIFLUSH);
        if (tcsetattr(descriptor_, TCSANOW, &one_key) != 0) {
            return false;
        }
        unwritten_ = "Press any key to continue . . . ";
        shown_ = false;
        return true;
    }

    // Puts back the settings the pause found. TCSANOW does not wait on output.
    void disarm()
    {
        tcsetattr(descriptor_, TCSANOW, &found_);
    }

    // What the wait watches for: a key, and room for the text until it is out.
    [[nodiscard]] short events_wanted() const
    {
        return static_cast<short>(POLLIN | (unwritten_.empty() ? 0 : POLLOUT));
    }

    enum class served { input, nothing, ended };

    // Does what the wait woke for: writes as much of the text as the terminal
    // takes now, and takes whatever input it holds. `ended` when the terminal
    // can give no key or show no text (hung up, an error).
    [[nodiscard]] served serve(short events)
    {
        if ((events & POLLNVAL) != 0 || ((events & POLLOUT) != 0 && !write_some())) {
            return served::ended;
        }
        if ((events & (POLLIN | POLLHUP | POLLERR)) == 0) {
            return served::nothing;
        }
        std::array<char, 256> bytes{};
        const auto got = read(descriptor_, bytes.data(), bytes.size());
        if (got > 0) {
            return served::input;
        }
        // Another reader of the terminal may have taken what woke us.
        return got < 0 && (errno == EAGAIN || errno == EINTR) ? served::nothing : served::ended;
    }

    // Ends the line the text began, so that whatever comes next, the shell's
    // word on a stop included, starts a line of its own. What the terminal
    // does not take at once is dropped.
    void end_line()
    {
        if (shown_) {
            write_once(descriptor_, "\n");
            shown_ = false;
        }
    }

private:
    [[nodiscard]] bool write_some()
    {
        const auto written = write(descriptor_, unwritten_.data(), unwritten_.size());
        if (written < 0) {
            return errno == EAGAIN || errno == EINTR;
        }
        unwritten_.remove_prefix(std::min(static_cast<std::size_t>(written), unwritten_.size()));
        shown_ = shown_ || written > 0;
        return true;
    }

    int descriptor_;
    termios found_{};
    std::string_view unwritten_;
    bool shown_ = false;
};

// A wait ends on a key, or where the terminal can give none, unless a caught
// signal ended it.
enum class wait_outcome { over, signal };

// Waits in one-key mode for a key, writing the text as the terminal makes
// room for it, or for a caught signal. What arrives within a moment after the
// key is part of it: the rest of an escape sequence that came slowly, or of
// a paste, none of which may be left for the shell to run unseen.
wait_outcome wait_for_key(terminal& tty, const sigset_t& waiting_mask)
{
    constexpr timespec part_of_the_key{0, 50'000'000};
    bool pressed = false;
    while (true) {
        pollfd watched{tty.descriptor(), tty.events_wanted(), 0};
        // The signals are let in only inside ppoll, so none can slip in
        // between a check and the wait.
        const int ready = ppoll(&watched, 1, pressed ? &part_of_the_key : nullptr, &waiting_mask);
        if (any_noted_signal()) {
            return wait_outcome::signal;
        }
        if (ready == 0) {
            return wait_outcome::over;
        }
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return wait_outcome::over;
        }
        const auto served = tty.serve(watched.revents);
        if (served == terminal::served::ended) {
            return wait_outcome::over;
        }
        pressed = pressed || served == terminal::served::input;
    }
}

// Until a key was pressed, or the terminal cannot give one.
void wait_for_key_on(terminal& tty)
{
    signal_catcher signals;
    while (true) {
        if (in_background(tty.descriptor()) && !signals.wait_for_foreground(tty.descriptor())) {
            return;
        }
        if (!tty.arm()) {
            return;
        }
        const wait_outcome outcome = wait_for_key(tty, signals.waiting_mask());
        tty.end_line();
        tty.disarm();
        if (outcome == wait_outcome::over) {
            return;
        }
        while (const int signal_number = take_noted_signal()) {
            signals.let_act(signal_number);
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
    const int descriptor = open_own_terminal();
    if (descriptor == -1) {
        write_once(STDERR_FILENO,
                   std::string("pairswap: cannot pause: ") + std::strerror(errno) + "\n");
        return;
    }
    terminal tty(descriptor);
    wait_for_key_on(tty);
}
