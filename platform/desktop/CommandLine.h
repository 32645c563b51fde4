// The program's command line, read as GNU programs read theirs. The clipboard is the address
// bar, so there is nothing to pass but --help and --version.
#pragma once

#include <optional>

namespace desktop {

// Prints the help or the version, or a usage error on stderr, and returns the status the program
// ends with; returns nothing when the program is to run. Touches no display.
std::optional<int> ReadCommandLine(int argc, char** argv);

}  // namespace desktop
