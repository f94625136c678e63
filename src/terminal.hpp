#pragma once

#include <termios.h>

#include <string_view>

#include "signal_catcher.hpp"

// The terminal on standard input, opened anew for the pause alone where it
// can be. Where it cannot (a session of its own with no controlling terminal
// and a terminal only its owner may open, as under su -c, or a chroot with
// no /dev), a standard descriptor on it that is open for reading and writing
// serves, as less falls back to one. -1 where there is none, with errno
// saying why.
int open_terminal();

// The terminal the key is read from, as the pause uses it: one key at a time,
// unechoed, with the pause's text written on it. Nothing here blocks.
class terminal {
public:
    // A standard descriptor stays open, and its open file, which the shell
    // shares, is made non-blocking only while the pause has it.
    explicit terminal(int descriptor) : descriptor_(descriptor) {}
    ~terminal();
    terminal(const terminal&) = delete;
    terminal& operator=(const terminal&) = delete;

    [[nodiscard]] int descriptor() const
    {
        return descriptor_;
    }

    // Notes the settings as they are now, unless they are the pause's own
    // mode, sets that mode and has the text asked for, unless the text still
    // stands on its line. False when the terminal cannot be set.
    [[nodiscard]] bool arm();

    // Whether the terminal is still in the mode that arm() set.
    [[nodiscard]] bool in_pause_mode() const;

    // Whether the program's group is in the terminal's background, asked while
    // the caught SIGTTIN is blocked; never on a terminal that is not its own.
    [[nodiscard]] bool in_background() const;

    // Ends the handler's echoes of keyed signals, so that a ^C typed once the
    // settings are back shows once, and puts back the flags and the settings
    // that arm() found, unless a look just before finds the pause's mode gone:
    // a shell's settings then stay (after a stop the pause could not see). No
    // termios call compares and sets at once: settings set in between are lost.
    void disarm();

    // What a wait watches for: a key, and room for the text until it is out.
    [[nodiscard]] short events_wanted() const;

    // Does what the wait woke for: writes as much of the text as the terminal
    // takes now, and takes whatever input it holds. False when the terminal
    // can give no key or show no text (hung up, an error).
    [[nodiscard]] bool serve(short events);

    // Whether a key came since arm().
    [[nodiscard]] bool key_pressed() const
    {
        return key_pressed_;
    }

    // Ends the line the text began, so that whatever comes next starts a line
    // of its own. What the terminal does not take at once is dropped.
    void end_line();

    // Readies the screen for a signal that is about to act. A key typed for
    // it has shown what the terminal's echo would have shown had the pause
    // not turned it off (^C, as readline's echo-control-characters does),
    // and the line end is the shell's, as after any program. Any other
    // signal ends the line, but a stop where no shell speaks: the kernel
    // drops it there, unless a process of another group joined the group.
    void before_signal(const caught_signal& caught);

    // The program was stopped: arm() writes the text anew, however it was
    // continued, and on a line of its own where no shell speaks.
    void line_taken();

private:
    [[nodiscard]] bool write_some();

    int descriptor_;
    int flags_found_ = -1;
    termios found_{};
    termios pause_mode_{};
    bool armed_before_ = false;
    std::string_view unwritten_;
    // Whether some of the text stands on the terminal's last line, and
    // whether a stop left that line open, to be ended before the text.
    bool shown_ = false;
    bool line_left_open_ = false;
    bool key_pressed_ = false;
};
