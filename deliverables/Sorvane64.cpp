// The add-in library: the COM server exports Office and the tool load it through, and
// the desktop tool's entry that the SorvaneTool program calls.
// The add-in classes register their factories with the server when the library loads
// (office/OfficeAddInClasses.h names them).

#include "platform/com/ComServer.h"
#include "tool/ToolMain.h"

SORVANE_COM_SERVER_EXPORTS();

// No arguments: the tool reads the process's own command line. The result is the
// launcher's exit code; no exception leaves the library.
extern "C" __attribute__((visibility("default"))) int RunTool() {
    try {
        return sorvane::RunTool();
    } catch (...) {
        return sorvane::ToolExitRaised;
    }
}
