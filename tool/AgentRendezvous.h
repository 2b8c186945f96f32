#pragma once
// Where two launches of the tool meet: the named mutex that the agent holds while it
// runs, and the class and caption of its hidden window, which later launches look for
// and send their requests to. Both sides use these names; changing one strands every
// agent already running.

namespace sorvane {

// No namespace prefix: the mutex is the user's, in the user's runtime folder.
inline constexpr const char* AgentMutexName = "SorvaneTool.Agent";
// The class library's utility window class (vcl::UtilWindowClass).
inline constexpr const char* AgentWindowClass = "TPUtilWindow";
inline constexpr const char* AgentWindowCaption = "SorvaneTool.Agent";

}  // namespace sorvane
