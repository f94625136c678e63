#pragma once

#include <csignal>

#include <array>
#include <string_view>

// A signal that the catcher noted: its number, 0 for none, and whether the
// terminal sent it for a key typed at it (Ctrl-C, Ctrl-\, Ctrl-Z).
struct caught_signal {
    int number = 0;
    bool typed = false;
};

// SIGTSTP, SIGTTIN and SIGTTOU, whose default stops the program.
bool is_stop(int signal_number);

// Whether the program's group is its session's own, as when it is all that
// runs in its window. Only a shell in the session could continue it, and none
// holds that group, so the kernel drops every stop sent to it.
bool in_the_sessions_own_group();

// What the handler writes on the terminal when the terminal sends the signal
// for a key: what its echo would have shown (^C), or nothing for an empty
// text. Written from the handler, the echo is on the screen before a parent
// that the same key stops lets its shell speak.
void echo_typed_signal(int signal_number, int descriptor, std::string_view shown);

// Catches, for as long as it lives, every signal whose default ends or stops
// the program, and SIGCONT. The handler only notes the signal, and echoes a
// typed one. The caught signals are blocked except while the program waits
// with waiting_mask(), so that none can come between a look at what was
// noted and the wait. A signal that was ignored when the program started
// (under nohup, say) stays ignored, and one that was blocked stays blocked.
class signal_catcher {
public:
    signal_catcher();
    ~signal_catcher();
    signal_catcher(const signal_catcher&) = delete;
    signal_catcher& operator=(const signal_catcher&) = delete;

    // The signal mask to wait with: the one the program had, which lets the
    // caught signals in.
    [[nodiscard]] const sigset_t& waiting_mask() const
    {
        return mask_before_;
    }

    // Whether a signal was noted that take() has not yet handed out.
    [[nodiscard]] static bool any_noted();

    // The signal noted first and not yet taken, or none.
    [[nodiscard]] static caught_signal take();

    // What became of a signal that let_act() let act, once the program runs
    // on: it was stopped and continued (or may have been, where SIGCONT
    // cannot be caught), or the kernel dropped the signal.
    enum class afterwards { stopped, dropped };

    // Lets the signal do what it would have done without us: end the program,
    // or stop it until it is continued. Then catches the signals again.
    afterwards let_act(int signal_number);

    // Waits as a read of the terminal would in the background: stopped by
    // SIGTTIN until continued in the foreground. False where no such stop
    // can come (SIGTTIN ignored or blocked, a group with no shell left to
    // continue it), since then the terminal cannot be read at all.
    [[nodiscard]] bool wait_for_foreground(int terminal);

private:
    void catch_signals();
    void put_handlers_back(const sigset_t& signals) const;
    // Handlers and mask as they were before the catcher.
    void release();

    std::array<struct sigaction, NSIG> handlers_before_{};
    sigset_t mask_before_{};
    sigset_t caught_{};
};

// Whether the program's process group is in the background of the terminal,
// asked while the catcher holds SIGTTIN. A terminal that is not the
// program's controlling terminal has no foreground for it to be in, nor can
// it be stopped for using it.
bool in_background(int terminal);
