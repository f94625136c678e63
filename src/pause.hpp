#pragma once

// Holds the console open until the user has seen the result, the way the
// Windows command processor's PAUSE does. One implementation per platform;
// the build picks the file.
void pause_for_key();
