#pragma once

#include <iosfwd>

// One run of the program: asks for a number on `out`, reads it from `in`,
// shows its code on `out` (or says on `err` why there is none), then calls
// `pause` once, after the last line it writes.
//
// A stream cannot tell the end of the input from a read that failed, so
// `read_failed`, asked once the number has been read, says whether reading
// failed in the system; then no number counts as read. Errors name the
// system's reason, taken from errno, where there is one.
//
// Returns the exit status: 0 when a number was read and every line reached
// `out`, otherwise 1.
[[nodiscard]] int run_dialogue(std::istream& in, std::ostream& out, std::ostream& err,
                               bool (*read_failed)(), void (*pause)());
