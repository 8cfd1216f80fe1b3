// qz3ctl --help: every command, the options and the exit statuses.
#pragma once

namespace qz3::ctl {

// Prints the help text on standard output.
void PrintHelp();

}  // namespace qz3::ctl
