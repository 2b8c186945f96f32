// The paragraph-marking settings of the Word host: whether labels are drawn and how they
// show release codes (per user in the user-data file, per document in the property
// "SorvaneParaMarkSettings", which wins because it is read second), the document's own
// default marking, the settings dialog, and the watcher that reloads them whenever the
// user moves to another document.

#include <memory>
#include <string>

#include "core/DebugTrace.h"
#include "core/JsonUtils.h"
#include "dialogs/ReleaseForm.h"
#include "dialogs/SorvaneDialogs.h"
#include "dialogs/WordProperties.h"
#include "office/WordHost.h"
#include "office/WordParaMarking.h"
#include "platform/com/LateBound.h"

namespace sorvane {

// Name of the document the watch timer last acted on. It starts empty, so the first tick that
// finds a document loads its settings; later ticks do nothing until the name differs.
std::string LastWatchedDocName;

namespace {

// Used for both reading and writing, so a changed name would leave the settings already stored in
// documents unread.
constexpr const char* SettingsProperty = "SorvaneParaMarkSettings";
constexpr const char* NoOverride = "(no document override - use the admin default)";

// These words are what gets stored, and ReadDisplaySettings has to recognise the same ones, or a
// saved choice would be ignored at the next load.
const char* ReleaseDisplayWord(TParaMarkReleaseDisplay display) {
    switch (display) {
        case prdNone:
            return "none";
        case prdGeneric:
            return "generic";
        case prdActual:
            break;
    }
    return "actual";
}

// "showLabel" and "releaseDisplay" of a settings object over the current values: a
// missing "showLabel" or an unknown word leaves its value.
void ReadDisplaySettings(const rtl::TJSONObject* settings) {
    // Without the key test, a settings object that lacks "showLabel" would take the default false
    // and turn the labels off.
    if (JsonHasKey(settings, "showLabel"))
        ParaMarkShowLabel = JsonGetBool(settings, "showLabel", false);
    // The comparison is exact. With labels on and "actual" in force, {"releaseDisplay":"generic"}
    // changes only the release codes, while "Generic" changes nothing.
    const std::string word = JsonGetStr(settings, "releaseDisplay", "");
    if (word == "none")
        ParaMarkReleaseDisplay = prdNone;
    else if (word == "generic")
        ParaMarkReleaseDisplay = prdGeneric;
    else if (word == "actual")
        ParaMarkReleaseDisplay = prdActual;
}

// Built from the values in force now and owned by the caller. The user file and the document
// property both start from it, so they share the same two keys.
std::unique_ptr<rtl::TJSONObject> DisplaySettings() {
    auto settings = std::make_unique<rtl::TJSONObject>();
    JsonSetBool(*settings, "showLabel", ParaMarkShowLabel);
    JsonSetStr(*settings, "releaseDisplay", ReleaseDisplayWord(ParaMarkReleaseDisplay));
    return settings;
}

// Turns the dialog's number back into the enum, clamping at both ends: -1 and 0 give prdNone, 1
// gives prdGeneric, 2 and above give prdActual. ParaMarkSettingsClick casts the enum to a number
// on the way in, so the round trip holds only while the enum keeps this order.
TParaMarkReleaseDisplay ReleaseDisplayOf(std::int32_t ordinal) {
    if (ordinal <= 0) return prdNone;
    return ordinal == 1 ? prdGeneric : prdActual;
}

}  // namespace

bool TWordHost::ParagraphMarkingEnabled() {
    return WordSwitches[3];
}

// Values the file does not give stay as they are, and a failure is only traced, so the watch timer
// can go on to the document's own settings.
void TWordHost::LoadParaMarkSettings() {
    try {
        const std::unique_ptr<rtl::TJSONObject> root = LoadUserData();
        const rtl::TJSONObject* settings = JsonGetObject(root.get(), "paragraphMarking");
        if (settings == nullptr) return;
        ReadDisplaySettings(settings);
    } catch (...) {
        TraceMsg("WordHost.TWordHost.LoadParaMarkSettings");
    }
}

void TWordHost::SaveParaMarkSettings() {
    const std::unique_ptr<rtl::TJSONObject> root = LoadUserData();
    // Cloned before the change: SaveUserData gets the edited tree and the state as it was read,
    // and a later clone would equal the edited tree.
    const std::unique_ptr<rtl::TJSONValue> snapshot = CloneJsonValueOrNil(root.get());
    JsonSetValue(*root, "paragraphMarking", DisplaySettings());
    // The merge keeps what other Office processes wrote since the file was read.
    SaveUserData(root.get(), snapshot->AsObject());
}

std::string TWordHost::getCustomWordProp(com::IDispatch* doc, const std::string& name) {
    return ReadCustomDocProperty(doc, name);
}

void TWordHost::setCustomWordProp(com::IDispatch* doc, const std::string& name,
                                  const std::string& value) {
    WriteCustomDocProperty(doc, name, value);
}

// An empty property leaves everything unchanged, including ParaMarkDocDefault, which is why the
// timer clears that first. The property is read outside the try, so a failure there reaches the
// caller, while one in parsing or applying the text is only traced.
void TWordHost::LoadParaMarkSettingsForDocument(com::IDispatch* doc) {
    const std::string text = getCustomWordProp(doc, SettingsProperty);
    if (text.empty()) return;
    try {
        const std::unique_ptr<rtl::TJSONObject> settings = ParseJsonObject(text, SettingsProperty);
        ReadDisplaySettings(settings.get());
        // Only an object is a marking; anything else there counts as no default.
        const rtl::TJSONObject* marking = JsonGetObject(settings.get(), "defaultMarking");
        ParaMarkDocDefault = marking != nullptr ? marking->ToJSON() : std::string();
    } catch (...) {
        TraceMsg("WordHost.TWordHost.LoadParaMarkSettingsForDocument");
    }
}

void TWordHost::SaveParaMarkSettingsForDocument(com::IDispatch* doc) {
    std::unique_ptr<rtl::TJSONObject> settings = DisplaySettings();
    // Without a default the key is left out, and loading then finds no object and sets an empty
    // default. If the parse raises, the property has not been written yet and keeps its old text.
    if (!ParaMarkDocDefault.empty())
        JsonSetValue(*settings, "defaultMarking",
                     ParseJsonObject(ParaMarkDocDefault, "paragraph default marking"));
    setCustomWordProp(doc, SettingsProperty, settings->ToJSON());
}

// The result can still be empty when neither default is set, so callers must be ready to apply no
// marking.
std::string TWordHost::EffectiveParaMarkDefault() {
    return ParaMarkDocDefault.empty() ? DefaultMarking : ParaMarkDocDefault;
}

// Builds the class and its release codes in brackets: class "C" with rel ["AAA","BBB"] gives
// "(C-AAA,BBB)", and an empty rel gives "(C)". Text that raises while being parsed shows the same
// wording as no marking.
std::string TWordHost::FormatMarkingForDisplay(const std::string& markJSON) {
    if (markJSON.empty()) return NoOverride;
    try {
        const std::unique_ptr<rtl::TJSONObject> marking =
            ParseJsonObject(markJSON, "paragraph marking");
        std::string text = "(" + JsonGetStr(marking.get(), "class", "");
        // The codes themselves, whatever the labels show: this is what will be applied.
        const rtl::TJSONArray* rel = JsonGetArray(marking.get(), "rel");
        const std::int32_t n = JsonArrayCount(rel);
        for (std::int32_t i = 0; i < n; ++i)
            text += (i == 0 ? "-" : ",") + JsonArrayStr(rel, i, "");
        return text + ")";
    } catch (...) {
        return NoOverride;
    }
}

bool TWordHost::ChooseParaMarkDefault(const std::string& ACurrentMarkingJSON,
                                      std::string& ANewMarkingJSON, std::string& ANewDisplayText) {
    // Cleared before the first return, so both outputs are empty whenever the result is false.
    ANewMarkingJSON.clear();
    ANewDisplayText.clear();
    if (RelForm == nullptr) return false;
    RelForm->setRelFormFromXJSONStr(ACurrentMarkingJSON.empty() ? DefaultMarking
                                                                : ACurrentMarkingJSON);
    if (RelForm->ShowModal() != vcl::mrOk) return false;
    ANewMarkingJSON = RelForm->getXJSONStrFromRelForm();
    ANewDisplayText = FormatMarkingForDisplay(ANewMarkingJSON);
    return true;
}

void TWordHost::ParaMarkSettingsClick(vcl::TObject* Sender, com::IRibbonControl* RibbonControl) {
    (void)Sender;
    (void)RibbonControl;
    if (!ParagraphMarkingEnabled()) return;

    // The dialog edits copies; the shared values change only after it is confirmed, so cancelling
    // leaves them untouched.
    bool show = ParaMarkShowLabel;
    std::int32_t release = static_cast<std::int32_t>(ParaMarkReleaseDisplay);
    std::string defaultMarking = ParaMarkDocDefault;
    const std::string display = !defaultMarking.empty()
                                    ? FormatMarkingForDisplay(defaultMarking)
                                    : FormatMarkingForDisplay(DefaultMarking) + " (admin default)";
    if (!EditParaMarkSettings(
            show, release, defaultMarking, display,
            [this](const std::string& current, std::string& json, std::string& text) {
                return ChooseParaMarkDefault(current, json, text);
            }))
        return;

    const bool wasShown = ParaMarkShowLabel;
    const TParaMarkReleaseDisplay newRelease = ReleaseDisplayOf(release);
    // Worked out before the assignments below, because it compares with the old values. Switching
    // the labels on or off needs a redraw; a new release display needs one only if labels were and
    // stay shown. Going from generic to actual with labels hidden gives false.
    const bool redraw =
        show != wasShown || (wasShown && show && newRelease != ParaMarkReleaseDisplay);
    ParaMarkShowLabel = show;
    ParaMarkReleaseDisplay = newRelease;
    ParaMarkDocDefault = defaultMarking;

    // Runs before Word is asked for anything and outside the try, so a failure here goes to the
    // caller and the document property is not written.
    SaveParaMarkSettings();

    TOleObject doc;
    try {
        if (FModule == nullptr || !FModule->WDApp()) return;
        doc = com::DispGet(FModule->WDApp().get(), "ActiveDocument").AsDispatch();
        if (doc) SaveParaMarkSettingsForDocument(doc.get());
    } catch (...) {
        // No document open, or one that keeps no property: the user file holds the
        // settings, and nothing is redrawn.
        TraceMsg("WordHost.TWordHost.ParaMarkSettingsClick");
        return;
    }
    // Applying each marking again redraws it with the values assigned above; false leaves out the
    // report box.
    if (redraw && doc) VerifyAndRefreshParagraphMarkings(doc.get(), false);
}

void TWordHost::ParaMarkDocWatchTimerTimer(win::TTimer& Sender) {
    (void)Sender;
    if (!ParagraphMarkingEnabled() || FModule == nullptr || !FModule->WDApp()) return;
    TOleObject doc;
    std::string name;
    // These returns leave LastWatchedDocName alone, so the next tick tries again.
    try {
        doc = com::DispGet(FModule->WDApp().get(), "ActiveDocument").AsDispatch();
        if (!doc) return;
        name = com::DispGet(doc.get(), "Name").AsString();
    } catch (...) {
        return;
    }
    if (name == LastWatchedDocName) return;
    // Recorded before loading, so a document whose settings cannot be read is logged once and not
    // at every tick.
    LastWatchedDocName = name;
    // Reading the user file again puts back the values it holds after another document's property
    // has replaced them.
    LoadParaMarkSettings();
    // A document without a default of its own falls back to the administrator's.
    ParaMarkDocDefault.clear();
    try {
        LoadParaMarkSettingsForDocument(doc.get());
    } catch (...) {
        FModule->AddToLog(
            "ERROR - ParaMarkDocWatchTimerTimer: could not load per-document paragraph-marking "
            "settings for \"" +
            name + "\": " + ExceptionText(std::current_exception()));
    }
}

}  // namespace sorvane
