// The PowerPoint walk: PowerPoint's object model hosts the add-in library as
// PowerPoint does; a presentation of the sample folder is opened (or made with one
// slide, when the file does not exist yet), marked with a quick-select entry of the
// ribbon, saved, closed and opened once more. Every line after an action says what the
// object model then holds.
//
//   sorvane_office_host powerpoint [--library PATH] FILE.pptx [CONTROL]
//
// CONTROL is the ribbon's quick-select button clicked (svQS1 unless given).


#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "platform/om/ppt/PptDriver.h"
#include "platform/om/ppt/PptObjects.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "testkit/office_host/WalkSteps.h"

namespace testkit {

namespace {

using om::ppt::TPptPresentation;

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

int Walk(const std::string& libraryPath, const std::string& path, const std::string& control) {
    auto app = com::MakeComObject<om::ppt::TPptApplication>();
    om::ppt::TPptDriver driver(*app);
    THostSession session("PowerPoint", static_cast<om::ppt::IPptApplication*>(app.get()));
    TQuickSelectWalk<TPptPresentation> walk;
    walk.App = "PowerPoint";
    walk.Open = [&](const std::string& file) {
        return com::TComPtr<TPptPresentation>(&driver.Open(file));
    };
    walk.Save = [&](TPptPresentation& pres) { driver.Save(pres); };
    walk.Close = [&](TPptPresentation& pres) { return driver.Close(pres); };
    walk.SayDocument = SayPresentation;
    walk.RibbonId = "Microsoft.PowerPoint.Presentation";
    walk.NewDocument = "a new presentation with one slide";
    walk.Marked = "the slides";
    walk.SaveDetail = "the save gate checks the marking";
    walk.Make = [&] {
        com::TComPtr<TPptPresentation> pres(&driver.NewPresentation());
        driver.NewSlide(*pres);
        return pres;
    };
    walk.AnswerSaveAs = [&](const std::string& file) { driver.AnswerSaveAs(file); };
    walk.AwaitOpen = [](THostSession& s, TPptPresentation&) { s.Pump(1500); };
    walk.Marks = Marks;
    return RunQuickSelectWalk(session, walk, libraryPath, path, control);
}

}  // namespace

int RunPowerPoint(const std::string& libraryPath, const std::vector<std::string>& args) {
    return QuickSelectCommand("sorvane_office_host powerpoint [--library PATH] FILE.pptx [CONTROL]",
                              args, [&](const std::string& path, const std::string& control) {
                                  return Walk(libraryPath, path, control);
                              });
}

}  // namespace testkit
