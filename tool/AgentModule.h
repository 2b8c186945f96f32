#pragma once
// The module the file commands run on: the tool agent's own TAddInModule, attached
// stand-alone. The agent sets it before its first batch and clears it before it frees
// the module; tests attach a module of their own and set it the same way.

#include "core/Sorvane_IMPL.h"
#include "platform/rtl/Exceptions.h"

namespace sorvane {

namespace agent_detail {
inline TAddInModule* GAgentModule = nullptr;
}

// The agent's module; nullptr while no agent runs.
inline TAddInModule* AgentModule() {
    return agent_detail::GAgentModule;
}
inline void SetAgentModule(TAddInModule* module) {
    agent_detail::GAgentModule = module;
}

// The agent's module for a command; raises when no agent runs, so that a command started
// outside the agent fails with a clear message instead of working on no module.
inline TAddInModule& RequireAgentModule() {
    if (!agent_detail::GAgentModule) throw rtl::Exception("The Sorvane agent is not running.");
    return *agent_detail::GAgentModule;
}

}  // namespace sorvane
