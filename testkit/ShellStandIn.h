#pragma once
// A scratch world with the stand-in Explorer (testkit/explorer/ExplorerStandIn.cpp):
//
//   testkit::TShellStandIn shell;            // scratch folders, environment, programs
//   pid_t explorer = shell.StartExplorer();  // runs once its taskbar is published
//   std::string docs = shell.MakeFolder("Docs");
//   shell.OpenFolder(docs);
//   ... RestartShell() ...
//   shell.Events();                          // what the stand-ins did
//
// The world: $XDG_RUNTIME_DIR (the runtime and temporary folder), $WINDIR with the
// stand-in copied as "explorer.exe" and "System32/dllhost.exe", $LOCALAPPDATA, and
// $SORVANE_SHELL_EVENTS, all inside one short scratch folder. Every process whose image
// lies in the scratch folder is killed when the world goes.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/shellapi/ShellWindows.h"

namespace testkit {

class TShellStandIn {
  public:
    TShellStandIn();
    ~TShellStandIn();
    TShellStandIn(const TShellStandIn&) = delete;
    TShellStandIn& operator=(const TShellStandIn&) = delete;

    const std::string& Root() const { return FRoot; }
    const std::string& WindowsFolder() const { return FWindows; }
    std::string ExplorerProgram() const { return FWindows + "/explorer.exe"; }
    std::string SurrogateProgram() const { return FWindows + "/System32/dllhost.exe"; }
    const std::string& LocalFolder() const { return FLocal; }
    std::string CacheFolder() const { return FLocal + "/Microsoft/Windows/Explorer"; }
    std::string RuntimeFolder() const;  // the runtime folder's "sorvane" folder

    // Starts a program and returns its process id (a failed start fails the test).
    pid_t Start(const std::vector<std::string>& argv);
    // Starts the shell with options and waits until it publishes its taskbar.
    pid_t StartExplorer(const std::vector<std::string>& options = {});
    // Starts a surrogate; with the extension it waits until the library is mapped.
    pid_t StartSurrogate(bool withExtension);
    // A copy of the stand-in elsewhere in the scratch folder, under that file name.
    std::string CopyProgram(const std::string& relativePath);

    std::string MakeFolder(const std::string& name);
    // A folder window of the running shell on path; its handle.
    shellapi::HWND OpenFolder(const std::string& path);
    // The running shell's windows of one class.
    std::vector<shellapi::TPublishedWindow> WindowsOf(const std::string& className) const;

    // The lines "<event> <details>" of the stand-ins, without their process ids.
    std::vector<std::string> Events() const;
    // Those of one process.
    std::vector<std::string> EventsOf(pid_t pid) const;

    static bool Alive(pid_t pid);
    // Polls every 10 ms, at most ms; true once done() holds.
    static bool WaitUntil(const std::function<bool()>& done, int ms = 5000);

  private:
    std::string FRoot;
    std::string FWindows;
    std::string FLocal;
    std::string FEvents;
};

}  // namespace testkit
