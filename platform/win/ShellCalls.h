#pragma once
// The shell's calls the tool makes: opening a document, folder or program as the
// desktop's "open" does, telling the shell that items or associations changed, and
// enabling a privilege in the process token.
//
// Opening: a document or folder goes to the desktop's opener, "xdg-open" (or the
// program named by SORVANE_OPENER), with its full path as the one argument; a program
// (an executable file) is started itself, its parameters split by the platform's
// quoting rules. Nothing is ever run through a shell.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace win {

// Results of ShellExecute at or below 32 are errors.
constexpr std::intptr_t ERROR_FILE_NOT_FOUND = 2;
constexpr std::intptr_t ERROR_PATH_NOT_FOUND = 3;
constexpr std::intptr_t SE_ERR_ACCESSDENIED = 5;
constexpr std::intptr_t SE_ERR_NOASSOC = 31;
// What a successful open gives.
constexpr std::intptr_t ShellExecuteOk = 42;
constexpr int SW_SHOWNORMAL = 1;

// How long an opener that waits for the program it started is given to fail: still
// running after this counts as opened.
constexpr std::int64_t ShellOpenSettleMs = 2000;

// verb: "open" or '' (others have no association: SE_ERR_NOASSOC). file: a full path,
// or relative to directory. directory: the working folder; '' gives the file's folder.
// owner and showCmd have no meaning here.
std::intptr_t ShellExecute(std::uintptr_t owner, std::string_view verb, const std::string& file,
                           std::string_view parameters, const std::string& directory, int showCmd);

// The platform's splitting of a parameter text into arguments: blanks and tabs
// separate, double quotes group and are dropped, "" inside quotes is one quote, and
// backslashes are literal except before a quote (2n backslashes and a quote: n
// backslashes and the quote groups; 2n+1: n backslashes and a literal quote).
std::vector<std::string> SplitParameters(std::string_view parameters);

// Shell change notifications (recorded).
constexpr std::int32_t SHCNE_UPDATEITEM = 0x00002000;
constexpr std::int32_t SHCNE_ASSOCCHANGED = 0x08000000;
constexpr std::uint32_t SHCNF_IDLIST = 0x0000;
constexpr std::uint32_t SHCNF_PATH = 0x0005;
void SHChangeNotify(std::int32_t eventId, std::uint32_t flags, const std::string& item1 = {},
                    const std::string& item2 = {});

// Enables a privilege ("SeBackupPrivilege") in the process token (recorded: Linux has
// no token privileges; the rights are the user's own).
void EnablePrivilege(const std::string& name);

// Lets the process take the foreground window (recorded).
void AllowSetForegroundWindow(std::uint32_t processId);

}  // namespace win
