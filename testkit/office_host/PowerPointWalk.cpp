// The PowerPoint walk: PowerPoint's object model hosts the add-in library as
// PowerPoint does; a presentation of the sample folder is opened (or made with one
// slide, when the file does not exist yet), marked with a quick-select entry of the
// ribbon, saved, closed and opened once more. Every line after an action says what the
// object model then holds.
//
//   sorvane_office_host powerpoint [--library PATH] FILE.pptx [CONTROL]
//
// CONTROL is the ribbon's quick-select button clicked (svQS1 unless given).

#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "platform/om/ppt/PptDriver.h"
#include "platform/om/ppt/PptObjects.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "testkit/office_host/HostSession.h"
#include "testkit/office_host/Walks.h"

namespace testkit {

namespace {

using om::ppt::TPptPresentation;

std::string Quoted(const std::string& s) {
    std::string out = "\"";
    for (const char c : s) out += c == '\r' ? std::string("\\r") : std::string(1, c);
    return out + "\"";
}

void SayPresentation(TPptPresentation& pres) {
    const auto& props = pres.Properties()->Custom;
    if (props.empty()) Say("    custom properties: none");
    for (const auto& p : props) Say("    custom property " + p.Name + " = " + p.Value.AsString());
    std::int32_t index = 0;
    for (const auto& slide : pres.Slides()) {
        ++index;
        const std::string where = "    slide " + std::to_string(index);
        for (const auto& shape : slide->Live())
            Say(where + " shape " + Quoted(shape->Name) +
                (shape->HasText ? " reads " + Quoted(rtl::Utf16ToUtf8(shape->Body.Text()))
                                : std::string()));
        for (const auto& [name, value] : slide->Tags) Say(where + " tag " + name + " = " + value);
    }
}

std::string Marks(TPptPresentation& pres) {
    std::string all;
    for (const auto& slide : pres.Slides())
        for (const auto& [name, value] : slide->Tags) all += name + "=" + value + ";";
    return all;
}

// The start-up load fills the ribbon: its refresh (Invalidate, which the ribbon
// answers on the loop) comes once the configuration is read; an empty entry means the
// library found none.
void AwaitStartupLoad(THostSession& session, const std::string& control) {
    if (!session.PumpUntil([&] { return session.InvalidateCount() > 0; }, 5000)) {
        Say("    no refresh of the ribbon within 5 s");
        return;
    }
    session.Pump(200);
    const std::string label = session.Label(control);
    Say("    the start-up load refreshed the ribbon; " + control + " reads " + Quoted(label) +
        (label.empty() ? ": no configuration was loaded" : ""));
}

int Walk(const std::string& libraryPath, const std::string& path, const std::string& control) {
    auto app = com::MakeComObject<om::ppt::TPptApplication>();
    om::ppt::TPptDriver driver(*app);
    THostSession session("PowerPoint", static_cast<om::ppt::IPptApplication*>(app.get()));

    Step("PowerPoint starts", "the add-in registered in the installation is loaded and connected");
    session.Start(libraryPath, "Microsoft.PowerPoint.Presentation");
    AwaitStartupLoad(session, control);

    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    Step(exists ? "PowerPoint opens " + path
                : "PowerPoint makes a new presentation with one slide for " + path);
    com::TComPtr<TPptPresentation> pres(exists ? &driver.Open(path) : &driver.NewPresentation());
    if (!exists) driver.NewSlide(*pres);
    session.Pump(1500);  // the open handling runs on the add-in's deferral timer
    SayPresentation(*pres);

    Step("Quick select", "the ribbon's " + Quoted(session.Label(control)) + " entry (" + control +
                             ") marks the slides");
    const std::string before = Marks(*pres);
    session.Click(control);
    session.PumpUntil([&] { return Marks(*pres) != before; }, 1000);
    SayPresentation(*pres);

    Step("Save", "the save gate checks the marking");
    if (!exists) driver.AnswerSaveAs(path);
    driver.Save(*pres);
    session.Pump(1000);
    Say(std::string("    ") + (pres->Saved() ? "saved" : "not saved") + " to " + pres->FullName());

    Step("Close");
    const bool closed = driver.Close(*pres);
    Say(std::string("    ") + (closed ? "closed" : "the close was cancelled"));
    pres.Reset();
    session.Pump(500);
    if (!closed) {
        session.Stop();
        return 1;
    }

    Step("PowerPoint opens " + path + " again", "what the object model reads from the saved file");
    pres = com::TComPtr<TPptPresentation>(&driver.Open(path));
    session.Pump(1500);
    SayPresentation(*pres);
    driver.Close(*pres);
    pres.Reset();
    session.Pump(500);

    Step("PowerPoint closes", "the add-in is disconnected and the library unloaded");
    const com::HRESULT unload = session.Stop();
    Say(std::string("    DllCanUnloadNow: ") + (unload == com::S_OK ? "S_OK" : "S_FALSE"));
    return 0;
}

}  // namespace

int RunPowerPoint(const std::string& libraryPath, const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2) {
        std::fputs("usage: sorvane_office_host powerpoint [--library PATH] FILE.pptx [CONTROL]\n",
                   stderr);
        return 2;
    }
    try {
        return Walk(libraryPath, rtl::ExpandFileName(args[0]), args.size() > 1 ? args[1] : "svQS1");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s%s\n", HostProgramPrefix, e.what());
        return 1;
    }
}

}  // namespace testkit
