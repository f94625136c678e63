#pragma once

#include <iosfwd>

// One run of the program: asks for a number on `out`, reads it from `in`,
// shows its code on `out` (or says on `err` why there is none), then calls
// `pause` once, after the last line it writes.
//
// Returns the exit status: 0 when a number was read and every line reached
// `out`, otherwise 1.
[[nodiscard]] int run_dialogue(std::istream& in, std::ostream& out, std::ostream& err,
                               void (*pause)());
