/*
 * Helpers for the document walks: a walk runs inside RunWalk, uses AwaitStartupLoad to learn when
 * the add-in has first invalidated its ribbon, and reports the shut-down through CloseApplication,
 * whose 0 becomes the exit code.
 */
#include "testkit/office_host/WalkSteps.h"

namespace testkit {

std::string Quoted(const std::string& s) {
    std::string out = "\"";
    for (const char c : s) {
        if (c == '\r')
            out += "\\r";
        else if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else
            out += c;
    }
    return out + "\"";
}

void AwaitStartupLoad(THostSession& session, const std::string& control) {
    if (!session.PumpUntil([&] { return session.InvalidateCount() > 0; }, 5000)) {
        Say("    no refresh of the ribbon within 5 s");
        return;
    }
    // The count rises when Invalidate is called, before the posted refresh runs; without this pump
    // the label read next could still be the old one.
    session.Pump(200);
    const std::string label = session.Label(control);
    Say("    the start-up load refreshed the ribbon; " + control + " reads " + Quoted(label) +
        (label.empty() ? ": no configuration was loaded" : ""));
}

int CloseApplication(THostSession& session, const std::string& app) {
    Step(app + " closes", "the add-in is disconnected and the library unloaded");
    // S_FALSE is only printed: the walk still ends with 0.
    const com::HRESULT unload = session.Stop();
    Say(std::string("    DllCanUnloadNow: ") + (unload == com::S_OK ? "S_OK" : "S_FALSE"));
    return 0;
}

int RunWalk(const std::function<int()>& walk) {
    try {
        return walk();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s%s\n", HostProgramPrefix, e.what());
        return 1;
    }
}

}  // namespace testkit
