#include <dirent.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "signal_catcher.hpp"

namespace {

// How each signal was noted: not at all, sent (kill, raise, a fault), or
// sent by the terminal for a key typed at it, which the kernel marks with a
// positive code.
enum : int { not_noted, sent, typed };

std::array<volatile std::sig_atomic_t, NSIG> noted{};

extern "C" void note_signal(int signal_number, siginfo_t* info, void* /*context*/)
{
    noted[static_cast<std::size_t>(signal_number)] =
        info != nullptr && info->si_code > 0 ? typed : sent;
}

// The signals the pause must not be ended or stopped by unawares: every one
// whose default action ends or stops the program and that can be caught.
// SIGCONT too, whose default continues the program whatever handler it has:
// it tells of the end of a stop that no handler could see (SIGSTOP).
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

// POSIX's rule, as the kernel applies it when a stop comes: a group is
// orphaned, and the stop dropped, when none of its members has a parent in
// the same session but in another group.
bool keeps_group(pid_t parent, pid_t group, pid_t session)
{
    return parent > 0 && getsid(parent) == session && getpgid(parent) != group;
}

// A process as /proc tells of it: its parent and group, and whether it has
// ended (a zombie, whose parent has not yet collected it).
struct process_ids {
    pid_t parent = 0;
    pid_t group = 0;
    bool ended = false;
};

std::optional<process_ids> ids_of(std::string_view process)
{
    const std::string path = "/proc/" + std::string(process) + "/stat";
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor == -1) {
        return std::nullopt;
    }
    std::array<char, 1024> line{};
    const auto got = read(descriptor, line.data(), line.size() - 1);
    close(descriptor);
    // The command's name, in brackets, may hold blanks and brackets of its
    // own; the fields after the last bracket are plain.
    const std::string_view text(line.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
    const auto name_end = text.rfind(')');
    process_ids ids;
    char state = 0;
    if (name_end == std::string_view::npos ||
        std::sscanf(&line.at(name_end + 1), " %c %d %d", &state, &ids.parent, &ids.group) != 3) {
        return std::nullopt;
    }
    ids.ended = state == 'Z' || state == 'X';
    return ids;
}

// Whether /proc is of the program's own PID namespace, whose process IDs are
// the ones the program knows.
bool proc_is_the_programs()
{
    std::array<char, 32> link{};
    const auto length = readlink("/proc/self", link.data(), link.size());
    return length > 0 && std::string_view(link.data(), static_cast<std::size_t>(length)) ==
                             std::to_string(getpid());
}

// Whether another member of the group has a parent that keeps it. Members
// come and go (a shell's pipeline, whose first command has started the
// program and exited), so /proc is read at the moment it matters. Without
// a /proc of the program's own PID namespace no other member is known.
bool another_member_keeps_group(pid_t group, pid_t session)
{
    DIR* const processes = proc_is_the_programs() ? opendir("/proc") : nullptr;
    if (processes == nullptr) {
        return false;
    }
    bool kept = false;
    while (const dirent* const entry = readdir(processes)) {
        const std::string_view name = entry->d_name;
        if (!std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        const auto member = ids_of(name);
        if (member && member->group == group && !member->ended &&
            keeps_group(member->parent, group, session)) {
            kept = true;
            break;
        }
    }
    closedir(processes);
    return kept;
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

} // namespace

bool is_stop(int signal_number)
{
    return signal_number == SIGTSTP || signal_number == SIGTTIN || signal_number == SIGTTOU;
}

bool stops_can_happen()
{
    const pid_t group = getpgrp();
    const pid_t session = getsid(0);
    // The program's own parent, the shell of its job, is the usual keeper.
    // It is asked of the system, since an emulator such as qemu-user makes
    // up the program's own entry in /proc.
    return keeps_group(getppid(), group, session) || another_member_keeps_group(group, session);
}

bool in_background(int terminal)
{
    const pid_t foreground = tcgetpgrp(terminal);
    return foreground != -1 && foreground != getpgrp();
}

signal_catcher::signal_catcher()
{
    catch_signals();
}

signal_catcher::~signal_catcher()
{
    release();
}

bool signal_catcher::any_noted()
{
    return std::ranges::any_of(noted, [](const auto& slot) { return slot != not_noted; });
}

caught_signal signal_catcher::take()
{
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        auto& slot = noted[static_cast<std::size_t>(signal_number)];
        if (slot != not_noted) {
            const bool was_typed = slot == typed;
            slot = not_noted;
            return {signal_number, was_typed};
        }
    }
    return {};
}

void signal_catcher::let_act(int signal_number)
{
    // The handlers go back while the signals are still blocked, and the
    // signal is raised then: a second one that came meanwhile (Ctrl-Z
    // pressed twice) and the raised one are then one pending signal, since
    // standard signals do not queue, and it acts once. Unblocking last lets
    // it act as it would have without us.
    put_handlers_back();
    std::raise(signal_number);
    sigprocmask(SIG_SETMASK, &mask_before_, nullptr);
    catch_signals();
}

bool signal_catcher::wait_for_foreground(int terminal)
{
    // A read of no bytes takes nothing from the terminal.
    release();
    char none = 0;
    const auto got = read(terminal, &none, 0);
    catch_signals();
    // A system that does not stop empty reads must not make this spin.
    return got == 0 && !in_background(terminal);
}

void signal_catcher::catch_signals()
{
    sigprocmask(SIG_SETMASK, nullptr, &mask_before_);
    sigemptyset(&caught_);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        auto& before = handlers_before_[static_cast<std::size_t>(signal_number)];
        if (caught_while_paused(signal_number) && sigismember(&mask_before_, signal_number) == 0 &&
            sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) {
            sigaddset(&caught_, signal_number);
        }
    }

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

void signal_catcher::put_handlers_back() const
{
    for_each_signal_in(caught_, [this](int signal_number) {
        sigaction(signal_number, &handlers_before_[static_cast<std::size_t>(signal_number)],
                  nullptr);
    });
}

void signal_catcher::release()
{
    put_handlers_back();
    sigprocmask(SIG_SETMASK, &mask_before_, nullptr);
}
