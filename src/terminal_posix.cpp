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
#include <string>
#include <string_view>
#include <utility>

#include "terminal.hpp"

namespace {

constexpr int own_flags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

// Only the controlling terminal tells its foreground group; any other
// terminal answers ENOTTY, as does a file that is no terminal.
bool is_controlling_terminal(int descriptor)
{
    return tcgetpgrp(descriptor) != -1;
}

bool same_settings(const termios& one, const termios& other)
{
    return one.c_iflag == other.c_iflag && one.c_oflag == other.c_oflag &&
           one.c_cflag == other.c_cflag && one.c_lflag == other.c_lflag &&
           std::ranges::equal(one.c_cc, other.c_cc);
}

// Each keyed signal, with the setting that holds its key.
constexpr std::array<std::pair<int, int>, keyed_signals.size()> key_settings{
    {{SIGINT, VINTR}, {SIGQUIT, VQUIT}, {SIGTSTP, VSUSP}}};

// A key as the terminal echoes it with ECHOCTL: a control character as ^ and
// the character 64 places away (^C, ^\, ^? for DEL), any other as it is.
std::string echoed(cc_t key)
{
    constexpr cc_t control_bit = 0x40;
    const bool control = (key < 0x20 && key != '\t') || key == 0x7f;
    return control ? std::string{'^', static_cast<char>(key ^ control_bit)}
                   : std::string(1, static_cast<char>(key));
}

// Whether the descriptor is a terminal, the one on standard input.
bool is_the_input_terminal(int descriptor, const struct stat& input)
{
    struct stat found {};
    return isatty(descriptor) == 1 && fstat(descriptor, &found) == 0 &&
           found.st_rdev == input.st_rdev;
}

// Whether no shell speaks on the screen when the program stops: none holds
// the program's group, the session's own (a window of its own). Both IDs
// read 0, and nothing is known, in a PID namespace that holds neither leader.
bool no_shell_speaks()
{
    const pid_t group = getpgrp();
    return group != 0 && group == getsid(0);
}

// One try at a write whose loss changes nothing that follows.
void write_once(int descriptor, std::string_view text)
{
    [[maybe_unused]] const auto written = write(descriptor, text.data(), text.size());
}

} // namespace

int open_terminal()
{
    // The controlling terminal opens as /dev/tty for whoever runs in its
    // session, whoever owns the terminal (after runuser), as pagers and
    // password prompts open it. Standard input is that terminal when the
    // terminal's session is the program's.
    if (is_controlling_terminal(STDIN_FILENO)) {
        const int descriptor = open("/dev/tty", own_flags);
        if (descriptor != -1 && is_controlling_terminal(descriptor)) {
            return descriptor;
        }
        if (descriptor != -1) {
            close(descriptor);
        }
    }
    // Any other terminal by its name; where the name cannot be reached
    // (another mount namespace), Linux opens the terminal itself through
    // /proc. O_NOCTTY keeps a terminal that no session controls from
    // becoming the program's.
    struct stat input {};
    if (fstat(STDIN_FILENO, &input) != 0) {
        return -1;
    }
    const char* const name = ttyname(STDIN_FILENO);
    for (const char* const path : {name, "/proc/self/fd/0"}) {
        const int descriptor = path == nullptr ? -1 : open(path, own_flags);
        if (descriptor != -1 && is_the_input_terminal(descriptor, input)) {
            return descriptor;
        }
        if (descriptor != -1) {
            close(descriptor);
        }
    }
    const int opening_error = errno;
    for (const int descriptor : {STDIN_FILENO, STDERR_FILENO, STDOUT_FILENO}) {
        if (is_the_input_terminal(descriptor, input) &&
            (fcntl(descriptor, F_GETFL) & O_ACCMODE) == O_RDWR) {
            return descriptor;
        }
    }
    errno = opening_error;
    return -1;
}

terminal::~terminal()
{
    if (descriptor_ > STDERR_FILENO) {
        close(descriptor_);
    }
}

bool terminal::arm()
{
    termios now{};
    if (tcgetattr(descriptor_, &now) != 0) {
        return false;
    }
    // The pause's own mode is never the settings it found. After SIGSTOP, a
    // shell whose line editor notes the settings at each prompt and puts them
    // back for each command (busybox sh) hands the pause its own mode at fg,
    // which it would then leave behind: the settings found before are kept.
    if (!armed_before_ || !same_settings(now, pause_mode_)) {
        found_ = now;
    }
    armed_before_ = true;
    pause_mode_ = found_;
    pause_mode_.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // A terminal that is not the program's controlling terminal (setsid)
    // sends its keys' signals to another session's job, never to the
    // program: there Ctrl-C, Ctrl-\ and Ctrl-Z are keys like any other.
    if (!is_controlling_terminal(descriptor_)) {
        pause_mode_.c_lflag &= ~static_cast<tcflag_t>(ISIG);
    }
    // Ctrl-S becomes a key, and output that an earlier one stopped runs on.
    pause_mode_.c_iflag &= ~static_cast<tcflag_t>(IXON);
    // An earlier program may have left other values here; at min 0 a read
    // with nothing there would look like the end of the input.
    pause_mode_.c_cc[VMIN] = 1;
    pause_mode_.c_cc[VTIME] = 0;
    if (tcsetattr(descriptor_, TCSANOW, &pause_mode_) != 0) {
        return false;
    }
    // The key is read from the terminal itself, so the buffered rest of the
    // number's line cannot end the pause, and what was typed ahead is
    // dropped. Flushed once the echo is off, so that no key is echoed and
    // taken in between; unlike TCSAFLUSH, neither call waits for output.
    tcflush(descriptor_, TCIFLUSH);
    // A descriptor shared with the shell is made non-blocking only while the
    // pause has it, since the open file is the shell's too.
    flags_found_ = fcntl(descriptor_, F_GETFL);
    if (flags_found_ != -1) {
        fcntl(descriptor_, F_SETFL, flags_found_ | O_NONBLOCK);
    }
    constexpr tcflag_t echo_shown = ECHO | ECHOCTL;
    const bool echoing = (found_.c_lflag & echo_shown) == echo_shown;
    for (const auto& [signal_number, setting] : key_settings) {
        echo_typed_signal(signal_number, descriptor_, echoing ? echoed(found_.c_cc[setting]) : "");
    }
    if (!shown_) {
        constexpr std::string_view on_a_new_line = "\nPress any key to continue . . . ";
        unwritten_ = line_left_open_ ? on_a_new_line : on_a_new_line.substr(1);
        line_left_open_ = false;
    }
    key_pressed_ = false;
    return true;
}

bool terminal::in_pause_mode() const
{
    termios now{};
    return tcgetattr(descriptor_, &now) == 0 && same_settings(now, pause_mode_);
}

void terminal::disarm()
{
    for (const int signal_number : keyed_signals) {
        echo_typed_signal(signal_number, descriptor_, "");
    }
    // TCSANOW does not wait on output.
    if (in_pause_mode()) {
        tcsetattr(descriptor_, TCSANOW, &found_);
    }
    if (flags_found_ != -1) {
        fcntl(descriptor_, F_SETFL, flags_found_);
        flags_found_ = -1;
    }
}

bool terminal::in_background() const
{
    // The terminal itself is asked: with SIGTTIN blocked, a read from the
    // background fails with EIO instead of stopping the program, and a read
    // of no bytes takes nothing. Group IDs would not tell, since a PID
    // namespace shows every group outside it as 0.
    char none = 0;
    return read(descriptor_, &none, 0) == -1 && errno == EIO;
}

short terminal::events_wanted() const
{
    return static_cast<short>(POLLIN | (unwritten_.empty() ? 0 : POLLOUT));
}

bool terminal::serve(short events)
{
    if ((events & POLLNVAL) != 0 || ((events & POLLOUT) != 0 && !write_some())) {
        return false;
    }
    if ((events & (POLLIN | POLLHUP | POLLERR)) == 0) {
        return true;
    }
    std::array<char, 256> bytes{};
    const auto got = read(descriptor_, bytes.data(), bytes.size());
    if (got > 0) {
        key_pressed_ = true;
        return true;
    }
    // Another reader of the terminal may have taken what woke us.
    return got < 0 && errno == EAGAIN;
}

void terminal::end_line()
{
    if (shown_) {
        write_once(descriptor_, "\n");
        shown_ = false;
    }
}

void terminal::before_signal(const caught_signal& caught)
{
    // A keyed signal that the kernel sent was typed.
    const bool typed =
        caught.from_the_kernel && std::ranges::count(keyed_signals, caught.number) != 0;
    if (!typed && !(is_stop(caught.number) && no_shell_speaks())) {
        end_line();
    }
}

void terminal::line_taken()
{
    line_left_open_ = line_left_open_ || (shown_ && no_shell_speaks());
    shown_ = false;
}

bool terminal::write_some()
{
    // The caught signals are blocked here, so no write is cut short by one.
    const auto written = write(descriptor_, unwritten_.data(), unwritten_.size());
    if (written < 0) {
        return errno == EAGAIN;
    }
    unwritten_.remove_prefix(std::min(static_cast<std::size_t>(written), unwritten_.size()));
    shown_ = shown_ || written > 0;
    return true;
}
