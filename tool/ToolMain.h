#pragma once
// The desktop tool's entry and command line. One launch runs one command, taken from
// the process's own command line: the Explorer commands run here at once; the file
// commands, the certificate window and the quit request go to the single-instance agent
// (tool/ToolAgent.h), which a launch that finds none becomes itself.
//
// The hand-over: the launch creates the agent's mutex; when another process holds it,
// the launch looks for the agent's window (about five seconds) and sends it the request
// as a copy-data message, waiting for the answer without limit. Two tries; then the
// launch runs the request as an agent itself, holding the mutex only when it created it.
//
// A launch whose standard input is a terminal neither looks for nor becomes the
// published agent: it runs its file command through an agent of its own and returns
// when that is done. "/quit" from a terminal still goes to a running agent.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vcl/Graphics.h"
#include "tool/ToolAgent.h"

namespace vcl {
class TObject;
}

namespace sorvane {

// RunTool's status, the launcher's exit code.
inline constexpr int ToolExitRan = 0;     // the command ran (help asked for included)
inline constexpr int ToolExitRaised = 1;  // it raised (after its error box)
inline constexpr int ToolExitUsage = 2;   // no arguments, an unknown command, a refused argument

// The command words, matched exactly against the lower-cased first argument.
inline constexpr std::array<std::string_view, 14> ToolCommands{
    "classify",  "clear",       "export",        "show",         "assertions",
    "open",      "extract",     "sign",          "certificates", "networkstamps",
    "/register", "/unregister", "/restartshell", "/quit"};

// The window handling shared by the tool's forms while RunTool runs.
class TToolWindows {
  public:
    // The program's own icon "MAINICON"; no icon when the program has none.
    vcl::TIcon FIcon;
    // Every form that becomes active is put on top of other windows and given FIcon.
    void ActiveFormChange(vcl::TObject* Sender);
};

// Exists only while RunTool runs.
extern TToolWindows* ToolWindows;

// Runs the command of the process's command line with its error display: an exception
// that leaves the command is shown in an error box and gives ToolExitRaised.
int RunTool();
// The command itself; its status.
int RunCommand();
// The list of commands, modally; a non-empty unknown argument puts the unknown-command
// line on top.
void HelpWindow(const std::string& unknown);
// The help text: one line per command, descriptions aligned, joined by CR LF.
std::string HelpText();
// Hands the request to a running agent; true only when the agent accepted it.
bool SendToAgent(const std::string& request);
// The request for the agent: the command word, then LF and each argument.
std::string AgentRequest(const std::string& command, const std::vector<std::string>& arguments);

// What a launch uses of its surroundings, for tests. The defaults run the agent
// (TToolAgent::Run) for real.
struct TToolSeams {
    std::function<bool(const std::string& request, TAgentMode mode)> RunAgent;
};
TToolSeams& ToolSeams();

}  // namespace sorvane
