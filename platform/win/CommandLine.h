#pragma once
// The process's command line and whether it was started from a terminal.

#include <optional>
#include <string>
#include <vector>

namespace win {

// The number of arguments after the program's name.
int ParamCount();
// Argument index as given (from /proc/self/cmdline); 0 is the program's full path
// (GetModuleFileName of the program); '' for an index out of range.
std::string ParamStr(int index);

// Tests: the command line, argv[0] being the program's full path, which
// GetModuleFileName of the program then gives too. An empty list goes back to the
// real ones.
void SetCommandLineForTests(const std::vector<std::string>& argv);

// True when standard input is a terminal.
bool StdinIsTerminal();
// Tests: what StdinIsTerminal answers (nullopt: ask the descriptor).
void SetStdinTerminalForTests(std::optional<bool> terminal);

}  // namespace win
