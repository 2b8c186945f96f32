#pragma once
// Small helpers every part of the system shares, kept free of the add-in module so that
// the shell extension can link them: the per-user special folders and the configuration
// copy in one of them, the version text of a module, and the trace hook.

#include <string>

#include "platform/win/ModuleInfo.h"

namespace sorvane {

// The current path of a shell special folder (win::CSIDL_APPDATA, CSIDL_LOCAL_APPDATA),
// without a trailing delimiter; empty when the folder cannot be determined.
std::string GetSpecialFolder(int csidl);

// The per-user copy of the last configuration that passed every check: "Sorvane.json" in
// the roaming application-data folder. Only the configuration fetch writes it; the
// module and the shell extension read it. Empty, which names no file, when the folder
// cannot be determined.
std::string LocalConfigFile();

// "major.minor.release" of the module's file version (the build number is left out);
// empty when the file carries no version.
std::string GetFileVersionText(win::HMODULE module);

// " SorvaNE v" + the version text of the module holding this code, made when the module
// is loaded; the About box shows it.
extern const std::string VersionTitle;

// The trace hook: handlers that swallow an error call it with "Unit.Routine" (optionally
// followed by " #" and a number) so that the place stays visible in a debugger. It records
// nothing in the delivered system.
void TraceMsg(const std::string& context);

}  // namespace sorvane
