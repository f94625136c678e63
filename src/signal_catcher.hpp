#pragma once

#include <csignal>

#include <array>
#include <string_view>

// A signal that the catcher noted: its number, 0 for none, and whether the
// kernel sent it (a positive si_code): for SIGINT, SIGQUIT and SIGTSTP a key
// typed at the terminal, for others a hangup, a timer or a fault.
struct caught_signal {
    int number = 0;
    bool from_the_kernel = false;
};

// SIGTSTP, SIGTTIN and SIGTTOU, whose default stops the program.
bool is_stop(int signal_number);

// The signals that a key typed at the terminal sends.
inline constexpr std::array<int, 3> keyed_signals{SIGINT, SIGQUIT, SIGTSTP};

// What the handler writes on the terminal when the terminal sends the signal
// for a key: what its echo would have shown (^C), or nothing for an empty
// text. Written from the handler, the echo is on the screen before a parent
// that the same key stops lets its shell speak.
void echo_typed_signal(int signal_number, int descriptor, std::string_view shown);

// Catches, for as long as it lives, every signal whose default ends or stops
// the program, and SIGCONT. The handler only notes the signal, and echoes a
// typed one. The caught signals are blocked except while the program waits
// with waiting_mask(), so that none can come between a look at what was
// noted and the wait. A signal ignored at start (under nohup, say) stays
// without effect, a keyed one only echoed, and one blocked stays blocked.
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
    // SIGTTIN until continued. False where no such stop can come (SIGTTIN
    // ignored or blocked, a group with no shell left to continue it): the
    // read then fails at once.
    [[nodiscard]] bool wait_for_foreground(int terminal);

private:
    // Sets the noting handler for the signals that the constructor chose.
    void catch_signals();
    void put_handlers_back(const sigset_t& signals) const;
    // Handlers and mask as they were before the catcher.
    void release();

    std::array<struct sigaction, NSIG> handlers_before_{};
    sigset_t mask_before_{};
    sigset_t caught_{};
};
