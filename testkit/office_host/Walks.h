#pragma once
// The walks of the host program, one per sub-command: each creates its application's
// object model, hosts the add-in library in a session (HostSession.h) and goes through
// its steps. args are the words after the sub-command, without "--library PATH". The
// result is the program's exit code: 0 done, 1 a step failed (with a line on stderr).

#include <string>
#include <vector>

namespace testkit {

int RunWord(const std::string& libraryPath, const std::vector<std::string>& args);
int RunExcel(const std::string& libraryPath, const std::vector<std::string>& args);
int RunPowerPoint(const std::string& libraryPath, const std::vector<std::string>& args);
int RunOutlook(const std::string& libraryPath, const std::vector<std::string>& args);

// The start of a walk's error line: "sorvane_office_host: ".
inline constexpr const char* HostProgramPrefix = "sorvane_office_host: ";

}  // namespace testkit
