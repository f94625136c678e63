#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <string_view>

#include "signal_catcher.hpp"

namespace {

// Each caught signal's place in the order of arrival, 0 for none, and
// whether the kernel sent it. The handler runs with every caught signal
// blocked, so no two of them write here at once.
std::array<volatile std::sig_atomic_t, NSIG> noted{};
std::array<volatile std::sig_atomic_t, NSIG> noted_from_the_kernel{};
volatile std::sig_atomic_t arrivals = 0;

// What the handler writes for a typed signal, and where.
struct typed_echo {
    volatile std::sig_atomic_t descriptor = -1;
    std::array<char, 4> text{};
    volatile std::sig_atomic_t length = 0;
};
std::array<typed_echo, NSIG> echoes{};

// Every signal ignored at start; of those, only keyed ones are caught, to be echoed.
std::array<volatile std::sig_atomic_t, NSIG> only_echoed{};

extern "C" void note_signal(int signal_number, siginfo_t* info, void* /*context*/)
{
    // The wait that the signal ends tells why by errno.
    const int wait_error = errno;
    const auto index = static_cast<std::size_t>(signal_number);
    const bool from_the_kernel = info != nullptr && info->si_code > 0;
    // Only the keyed signals have an echo, and the kernel sends them only
    // for a key typed at the terminal.
    const typed_echo& echo = echoes[index];
    if (from_the_kernel && echo.length > 0) {
        [[maybe_unused]] const auto written =
            write(echo.descriptor, echo.text.data(), static_cast<std::size_t>(echo.length));
    }
    if (only_echoed[index] == 0) {
        arrivals = arrivals + 1;
        noted_from_the_kernel[index] = from_the_kernel ? 1 : 0;
        noted[index] = arrivals;
    }
    errno = wait_error;
}

// The signals the pause must not be ended or stopped by unawares: every one
// whose default action ends or stops the program and that can be caught.
// SIGCONT too, whose default continues the program whatever handler it has:
// it tells that a stop is over, also one that no handler could see
// (SIGSTOP).
bool caught_while_paused(int signal_number)
{
    switch (signal_number) {
    case SIGCHLD: // by default neither end nor stop it
    case SIGURG:
    case SIGWINCH:
    case SIGKILL: // cannot be caught
    case SIGSTOP:
        return false;
    default:
        return true;
    }
}

// Calls act with each signal in the set.
template <typename action>
void for_each_signal_in(const sigset_t& set, action act)
{
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (sigismember(&set, signal_number) == 1) {
            act(signal_number);
        }
    }
}

// Whether SIGCONT came since it was last taken: noted, or waiting while
// blocked.
bool continue_came()
{
    sigset_t pending;
    return noted[SIGCONT] != 0 ||
           (sigpending(&pending) == 0 && sigismember(&pending, SIGCONT) == 1);
}

} // namespace

bool is_stop(int signal_number)
{
    return signal_number == SIGTSTP || signal_number == SIGTTIN || signal_number == SIGTTOU;
}

void echo_typed_signal(int signal_number, int descriptor, std::string_view shown)
{
    typed_echo& echo = echoes[static_cast<std::size_t>(signal_number)];
    const auto length = std::min(shown.size(), echo.text.size());
    std::copy_n(shown.begin(), length, echo.text.begin());
    echo.descriptor = descriptor;
    echo.length = static_cast<std::sig_atomic_t>(length);
}

signal_catcher::signal_catcher()
{
    sigprocmask(SIG_SETMASK, nullptr, &mask_before_);
    sigemptyset(&caught_);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        const auto index = static_cast<std::size_t>(signal_number);
        struct sigaction& before = handlers_before_[index];
        if (caught_while_paused(signal_number) && sigismember(&mask_before_, signal_number) == 0 &&
            sigaction(signal_number, nullptr, &before) == 0) {
            // Ignored, it stays without effect; a keyed one is still echoed.
            only_echoed[index] = before.sa_handler == SIG_IGN ? 1 : 0;
            if (only_echoed[index] == 0 || std::ranges::count(keyed_signals, signal_number) != 0) {
                sigaddset(&caught_, signal_number);
            }
        }
    }
    catch_signals();
}

signal_catcher::~signal_catcher()
{
    release();
}

bool signal_catcher::any_noted()
{
    return std::ranges::any_of(noted, [](const auto& slot) { return slot != 0; });
}

caught_signal signal_catcher::take()
{
    int first = 0;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        const auto order = noted[static_cast<std::size_t>(signal_number)];
        if (order != 0 && (first == 0 || order < noted[static_cast<std::size_t>(first)])) {
            first = signal_number;
        }
    }
    if (first == 0) {
        return {};
    }
    const auto index = static_cast<std::size_t>(first);
    noted[index] = 0;
    return {first, noted_from_the_kernel[index] != 0};
}

signal_catcher::afterwards signal_catcher::let_act(int signal_number)
{
    // The handlers go back while the signals are still blocked, and the
    // signal is raised then: a second one that came meanwhile (Ctrl-Z
    // pressed twice) and the raised one are then one pending signal, since
    // standard signals do not queue, and it acts once. Unblocking last lets
    // it act as it would have without us.
    //
    // SIGCONT keeps its noting handler. Set back to its default, which the
    // kernel counts as ignoring it, it would discard a SIGCONT pending then:
    // the very one that tells of the end of the stop.
    sigset_t put_back = caught_;
    sigdelset(&put_back, SIGCONT);
    put_handlers_back(put_back);
    // As the kernel has it, a SIGCONT that comes after a stop and before the
    // stop acts cancels the stop. The raised stop would discard a SIGCONT
    // pending then, so one that comes between this look and the raise is
    // lost: a window of microseconds, measured in bench/, that no order of
    // these calls closes.
    if (!is_stop(signal_number) || !continue_came()) {
        std::raise(signal_number);
    }
    sigprocmask(SIG_SETMASK, &mask_before_, nullptr);
    catch_signals();
    const bool continued = noted[SIGCONT] != 0;
    noted[SIGCONT] = 0;
    return continued || sigismember(&caught_, SIGCONT) == 0 ? afterwards::stopped
                                                            : afterwards::dropped;
}

bool signal_catcher::wait_for_foreground(int terminal)
{
    // A read of no bytes takes nothing from the terminal.
    release();
    char none = 0;
    const auto got = read(terminal, &none, 0);
    catch_signals();
    return got == 0;
}

void signal_catcher::catch_signals()
{
    // Blocked first, so none arrives between one handler and the next.
    // No SA_RESTART: a caught signal must end the wait it arrives in.
    sigprocmask(SIG_BLOCK, &caught_, nullptr);
    struct sigaction noting {};
    noting.sa_sigaction = note_signal;
    noting.sa_flags = SA_SIGINFO;
    noting.sa_mask = caught_;
    for_each_signal_in(caught_,
                       [&](int signal_number) { sigaction(signal_number, &noting, nullptr); });
}

void signal_catcher::put_handlers_back(const sigset_t& signals) const
{
    for_each_signal_in(signals, [this](int signal_number) {
        sigaction(signal_number, &handlers_before_[static_cast<std::size_t>(signal_number)],
                  nullptr);
    });
}

void signal_catcher::release()
{
    put_handlers_back(caught_);
    sigprocmask(SIG_SETMASK, &mask_before_, nullptr);
}
