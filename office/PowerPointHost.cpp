// The PowerPoint host itself: its creation with the default-marking timer, the
// presentation it works on, the marking it reads and applies, and the stored values
// (slide tags, custom properties) its other sources share.

#include "office/PowerPointHost.h"

#include "core/DebugTrace.h"
#include "dialogs/ReleaseForm.h"
#include "platform/com/LateBound.h"
#include "platform/rtl/Numbers.h"
#include "platform/rtl/Strings.h"

namespace sorvane {

using com::TVariant;

// A const at namespace scope is local to its source by default; the extern declaration in the
// header is what lets the other sources use it.
const char* const NoMarkingPropertyText =
    "The marking cannot be stored: the configuration names no marking property.";

// The timer is set up switched off and starts only when PresentationNewSlide queues a slide. Its
// handler captures this, so the timer must not outlive the host.
TPowerPointHost::TPowerPointHost(TAddInModule* AModule) : TSorvaneHost(AModule) {
    win::TTimer& timer = CreateTimer();
    timer.SetEnabled(false);
    timer.SetInterval(100);
    timer.OnTimer = [this](win::TTimer& t) {
        try {
            TimerPptDefaultMarkingTimer(t);
        } catch (...) {
            // Errors end here as a trace, because an exception must not pass into the code that
            // delivers the timer message.
            TraceMsg("PowerPointHost.TPowerPointHost.TimerPptDefaultMarkingTimer");
        }
    };
    TimerPptDefaultMarking = &timer;
}

// The member is cleared before the timer is freed, so nothing that tests it can reach a timer on
// its way out.
TPowerPointHost::~TPowerPointHost() {
    if (win::TTimer* t = TimerPptDefaultMarking) {
        TimerPptDefaultMarking = nullptr;
        FreeTimer(*t);
    }
}

std::string TPowerPointHost::AppName() {
    return "PowerPoint";
}

// The event's presentation comes first because a presentation being saved or printed need not be
// the active one. Callers must expect an empty pointer when there is no module or no application.
com::TComPtr<com::IDispatch> TPowerPointHost::TargetPresentation() {
    if (FEventDoc) return FEventDoc;
    if (FModule == nullptr || !FModule->PPApp()) return {};
    return com::DispGet(FModule->PPApp().get(), "ActivePresentation").AsDispatch();
}

std::string TPowerPointHost::CurrentMarking() {
    std::string result;
    try {
        if (FModule != nullptr && FModule->PPApp()) {
            const auto window = com::DispGetObject(FModule->PPApp().get(), "ActiveWindow");
            const auto view = com::DispGetObject(window.get(), "View");
            const std::int32_t index =
                com::DispGet(com::DispGetObject(view.get(), "Slide").get(), "SlideIndex")
                    .AsInteger();
            result = PptSlideTag(PptSlide(TargetPresentation().get(), index).get());
        }
    } catch (...) {
        // No window, or a view without a slide, can end up here; the result is then still empty
        // and the default below is used.
        TraceMsg("PowerPointHost.TPowerPointHost.CurrentMarking");
    }
    // Serves both cases, a slide that could not be read and one that has no tag.
    if (result.empty()) result = getCustomPowerPointProp("defaultMarking");
    return result;
}

// The steps depend on each other: the dialog is loaded, then builds, then its strings are copied,
// and only then are the slides written, as MarkSlide takes the tag from LastXMarkingStr.
void TPowerPointHost::ApplyMarking(const std::string& markingJSON) {
    if (FModule == nullptr) throw rtl::Exception("The PowerPoint host has no module.");
    if (RelForm == nullptr) throw rtl::Exception("The classification dialog does not exist.");
    FModule->setRelForm(markingJSON);
    RelForm->buildMarking();
    LastMarkingStr = RelForm->markingStr;
    LastXMarkingStr = RelForm->xMarkingStr;
    addMarker2PowerPoint(LastXMarkingStr);
}

void TPowerPointHost::setCustomPowerPointProp(const std::string& name, const std::string& value) {
    if (name.empty()) throw rtl::Exception(NoMarkingPropertyText);
    const auto pres = TargetPresentation();
    if (!pres) throw rtl::Exception("There is no presentation to mark.");
    WriteCustomDocProperty(pres.get(), name, value);
}

// An empty result can mean an empty name, no presentation, a failed read or an empty value;
// callers cannot tell these apart.
std::string TPowerPointHost::getCustomPowerPointProp(const std::string& name) {
    if (name.empty()) return "";
    try {
        const auto pres = TargetPresentation();
        return pres ? ReadCustomDocProperty(pres.get(), name) : std::string();
    } catch (...) {
        TraceMsg("PowerPointHost.TPowerPointHost.getCustomPowerPointProp");
        return "";
    }
}

// Does nothing for a null or empty presentation, so the scan and save paths can call it without
// testing first.
void TPowerPointHost::CopyFirstSlideTag(com::IDispatch* pres) {
    if (pres == nullptr || PptSlideCount(pres) < 1) return;
    const std::string tag = PptSlideTag(PptSlide(pres, 1).get());
    // A slide 1 without tag (a pending label declined, a file marked outside PowerPoint)
    // must not wipe the presentation's stored marking.
    if (tag.empty()) return;
    WriteCustomDocProperty(pres, MarkingPropertyName, tag);
}

// The two lists run in parallel: with levels 0, 2, 1, level 1 is found at position 2 and gives the
// name at position 2. A level that is not listed gives an empty name.
std::string TPowerPointHost::ClassNameOfLevel(std::int32_t level) {
    if (RelForm == nullptr) throw rtl::Exception("The classification dialog does not exist.");
    // Levels are configured values, not positions in the list: the list need not be in
    // level order.
    for (int i = 0; i < RelForm->classLevel->Count() && i < RelForm->realStr->Count(); ++i)
        if (rtl::TryStrToInt(RelForm->classLevel->Strings(i)) == level)
            return RelForm->realStr->Strings(i);
    return "";
}

// ---- shared helpers ----

std::int32_t PptSlideCount(com::IDispatch* pres) {
    return com::DispGet(com::DispGetObject(pres, "Slides").get(), "Count").AsInteger();
}

// Raises on an empty result, so callers can use the slide without a null test.
com::TComPtr<com::IDispatch> PptSlide(com::IDispatch* pres, std::int32_t index) {
    auto slide = com::DispCall(com::DispGetObject(pres, "Slides").get(), "Item", {TVariant(index)})
                     .AsDispatch();
    if (!slide) throw rtl::Exception("The requested member of the collection does not exist.");
    return slide;
}

// PowerPoint answers an empty string for a tag that was never set, so callers treat an empty
// result as an unmarked slide.
std::string PptSlideTag(com::IDispatch* slide) {
    if (MarkingPropertyName.empty()) return "";
    return com::DispCall(com::DispGetObject(slide, "Tags").get(), "Item",
                         {TVariant(MarkingPropertyName)})
        .AsString();
}

// Adding a tag under a name already present replaces its value, so marking a slide again leaves
// one tag.
void PptSetSlideTag(com::IDispatch* slide, const std::string& value) {
    if (MarkingPropertyName.empty()) throw rtl::Exception(NoMarkingPropertyText);
    com::DispCall(com::DispGetObject(slide, "Tags").get(), "Add",
                  {TVariant(MarkingPropertyName), TVariant(value)});
}

// Each code is followed by a blank and the last blank is trimmed: A and B give "A B".
std::string ReleaseListText(const std::vector<std::string>& list) {
    std::string joined;
    for (const std::string& line : list) joined += line + " ";
    joined = rtl::Trim(joined);
    return joined.empty() ? "(none)" : joined;
}

// For A, B, C against b the result is "A C". An empty other returns all the codes, a code listed
// twice is reported twice, and an empty result means that nothing is missing.
std::string MissingCodes(const std::vector<std::string>& codes,
                         const std::vector<std::string>& other) {
    std::string out;
    for (const std::string& code : codes) {
        bool found = false;
        for (const std::string& o : other) found = found || rtl::SameText(code, o);
        if (!found) out += code + " ";
    }
    return rtl::Trim(out);
}

}  // namespace sorvane
