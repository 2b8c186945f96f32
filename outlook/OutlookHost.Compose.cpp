// Composing: what an unsent item inherits from the original it answers or forwards, how
// every item open for editing gets its marking state prepared (by the debounced
// activation tick and the compose scan of every window), and the two host operations
// the core calls to read and apply the classification of the item being composed.
//
// An item's state lives in its working user properties, saved with a draft:
//   unprepared   "X-SorvanePrepared" empty
//   pending      prepared; "X-SorvaneNextMark" holds the inherited or default marking
//   marked       the marking written into body and subject; "X-SorvaneHandled" = "yes"
// An item counts as handled only once nothing waits in "X-SorvaneNextMark": an editor
// that wrote nothing (protected, not there yet) leaves the choice pending for the next
// tick, and the send gate's forced preparation writes it into the plain body.

#include <algorithm>
#include <limits>

#include "core/DebugTrace.h"
#include "core/JsonUtils.h"
#include "core/MarkingRules.h"
#include "dialogs/ReleaseForm.h"
#include "outlook/OutlookBanner.h"
#include "outlook/OutlookHost.h"
#include "platform/com/LateBound.h"
#include "platform/rtl/Strings.h"
#include "platform/vcl/Dialogs.h"
#include "platform/win/Registry.h"

namespace sorvane {

namespace {

using com::DispCall;
using com::DispGet;
using com::TVariant;

constexpr std::uint32_t ActivateInterval = 200;
constexpr std::uint32_t ComposeInterval = 1000;

// The version keys of Outlook's message settings, newest first.
constexpr const char* ReadingPaneKeys[] = {
    "Software\\Microsoft\\Office\\16.0\\Outlook\\Message",
    "Software\\Microsoft\\Office\\15.0\\Outlook\\Message",
};
constexpr const char* ReadingPaneValue = "disablereadingpanecompose";

constexpr const char* OriginalSourceName = "original email oRIVA header";

const std::string Yes = "yes";

TDispatchRef Obj(com::IDispatch* owner, std::string_view name) {
    return DispGet(owner, name).AsDispatch();
}

TDispatchRef ItemAt(com::IDispatch* collection, std::int32_t index) {
    return DispCall(collection, "Item", {TVariant(index)}).AsDispatch();
}

bool IsMeetingResponseClass(std::int32_t cls) {
    return cls == om::outlook::olMeetingResponseNegative ||
           cls == om::outlook::olMeetingResponsePositive ||
           cls == om::outlook::olMeetingResponseTentative;
}

// The marking a meeting item's quoted original shows.
std::string QuotedMarkingOf(com::IDispatch* item) {
    return QuotedClassification(NormalizeLineBreaks(DispGet(item, "Body").AsString()));
}

TDispatchRef AssociatedAppointment(com::IDispatch* meeting) {
    try {
        return DispCall(meeting, "GetAssociatedAppointment", {TVariant(false)}).AsDispatch();
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

// ---- the host's life ------------------------------------------------------------------

TOutlookHost::TOutlookHost(TAddInModule* AModule, om::outlook::TOutlookApplication* AApp)
    : TSorvaneHost(AModule),
      FApp(AApp),
      FMailEvents(std::make_unique<om::outlook::TMailItem>()),
      FActivateTimer(std::make_unique<win::TTimer>()),
      FComposeTimer(std::make_unique<win::TTimer>()) {
    FActivateTimer->SetEnabled(false);
    FActivateTimer->SetInterval(ActivateInterval);
    FActivateTimer->OnTimer = [this](win::TTimer& t) { ActivateTimerTick(t); };
    FComposeTimer->SetEnabled(false);
    FComposeTimer->SetInterval(ComposeInterval);
    FComposeTimer->OnTimer = [this](win::TTimer& t) { ComposeTimerTick(t); };
    SetKelvaroMenu("", "");
}

TOutlookHost::~TOutlookHost() {
    FComposeTimer.reset();
    FActivateTimer.reset();
    FResponseSources.Clear();
    FInitializedMeetingForwards.Clear();
    if (FMailEvents) FMailEvents->Disconnect();
    FMailEvents.reset();
}

void TOutlookHost::ConfigLoaded() {
    DisableReadingPaneCompose();
    FComposeTimer->SetEnabled(true);
}

bool TOutlookHost::DisableReadingPaneCompose() {
    bool written = false;
    for (const char* key : ReadingPaneKeys) {
        try {
            win::TRegistry reg;
            reg.SetRootKey(win::HKEY_CURRENT_USER);
            if (!reg.OpenKey(key, false)) continue;
            reg.WriteInteger(ReadingPaneValue, 1);
            written = true;
        } catch (const std::exception&) {
            // A key that refuses the value keeps Outlook's own choice.
            TraceMsg("OutlookHost.DisableReadingPaneCompose");
        }
    }
    return written;
}

bool TOutlookHost::ClassificationDialogVisible() const {
    return RelForm != nullptr && RelForm->Visible();
}

// ---- events the add-in routes here ----------------------------------------------------

void TOutlookHost::InspectorActivated() {
    FActivateTimer->SetEnabled(false);
    FActivateTimer->SetEnabled(true);
}

void TOutlookHost::ResponseCreated(com::IDispatch* Original, com::IDispatch* Response) {
    if (Response == nullptr) return;
    const std::string m = GetItemMarking(Original);
    // Only a check: a response the configuration cannot classify at or above its
    // original is refused here, before it opens.
    if (!m.empty()) DeriveResponseMarking(m);
    FResponseSources.Set(Response, m);
}

void TOutlookHost::ResponseClosed(com::IDispatch* Item) {
    if (Item == nullptr) return;
    FResponseSources.Remove(Item);
    FInitializedMeetingForwards.Remove(Item);
}

// ---- the timers -----------------------------------------------------------------------

void TOutlookHost::ActivateTimerTick(win::TTimer& Sender) {
    Sender.SetEnabled(false);
    // Under the dialog or the send gate the tick comes again: nothing may change the
    // item they work on, and the dialog must not be reloaded under the person.
    if (SendGateBusy() || ClassificationDialogVisible()) {
        Sender.SetEnabled(true);
        return;
    }
    try {
        const TDispatchRef item = CurrentItem(Application());
        if (!item) return;
        const bool mail = IsMailItem(item.get());
        if (mail) {
            FMailEvents->Disconnect();
            FMailEvents->ConnectTo(item.get());
            FMailEvents->OnAttachmentAdd = [this](om::outlook::TMailItem&,
                                                  com::IDispatch* attachment) {
                try {
                    DoAttachmentAdd(attachment);
                } catch (...) {
                    TraceMsg("OutlookHost.DoAttachmentAdd");
                }
            };
            SetKelvaroMenu(GetItemProperty(item.get(), KelvaroModeProperty),
                           HasProtectedAttachment(item.get()) ? "enabled" : "");
        }
        ProtectBodyMarking();
        PrepareItem(item.get(), false);
        if (mail && !IsUnsentItem(item.get())) OfferCertificateImport(item.get());
    } catch (...) {
        if (FModule != nullptr)
            FModule->AddToLog("WARNING - preparing the active window failed: " +
                              ExceptionText(std::current_exception()));
    }
}

void TOutlookHost::ComposeTimerTick(win::TTimer& Sender) {
    Sender.SetEnabled(false);
    if (SendGateBusy() || ClassificationDialogVisible()) {
        Sender.SetEnabled(true);
        return;
    }
    com::IDispatch* app = Application();
    try {
        const TDispatchRef inspectors = Obj(app, "Inspectors");
        const std::int32_t count = DispGet(inspectors.get(), "Count").AsInteger();
        for (std::int32_t i = 1; i <= count; ++i) {
            try {
                PrepareItem(Obj(ItemAt(inspectors.get(), i).get(), "CurrentItem").get(), false);
            } catch (...) {
                TraceMsg("OutlookHost.ComposeTimerTick.Inspector");
            }
        }
    } catch (...) {
        TraceMsg("OutlookHost.ComposeTimerTick.Inspectors");
    }
    try {
        const TDispatchRef explorers = Obj(app, "Explorers");
        const std::int32_t count = DispGet(explorers.get(), "Count").AsInteger();
        for (std::int32_t i = 1; i <= count; ++i) {
            try {
                const TDispatchRef response =
                    Obj(ItemAt(explorers.get(), i).get(), "ActiveInlineResponse");
                if (response) PrepareItem(response.get(), false);
            } catch (...) {
                TraceMsg("OutlookHost.ComposeTimerTick.Explorer");
            }
        }
    } catch (...) {
        TraceMsg("OutlookHost.ComposeTimerTick.Explorers");
    }
    Sender.SetEnabled(true);
}

// ---- the host bridge ------------------------------------------------------------------

std::string TOutlookHost::CurrentMarking() {
    const TDispatchRef item = CurrentItem(Application());
    if (!item) return {};
    const std::string current = GetItemProperty(item.get(), CurrentMarkProperty);
    return !current.empty() ? current : GetItemProperty(item.get(), LastMarkProperty);
}

void TOutlookHost::ApplyMarking(const std::string& markingJSON) {
    const TDispatchRef item = CurrentItem(Application());
    if (!item) return;
    const std::string last = GetItemProperty(item.get(), LastMarkProperty);
    if (FModule != nullptr && FModule->getClassLevel(markingJSON) < FModule->getClassLevel(last)) {
        vcl::MessageDlg(
            "The selected classification is lower than the classification of the original "
            "item.\r(choose an equal or higher classification)",
            vcl::mtError, {vcl::mbOK});
        return;
    }
    if (!CategoriesCompatible(last, markingJSON)) {
        vcl::MessageDlg(
            "The categories of the original item must be kept.\r(select them again, with ONLY "
            "if the original has it)",
            vcl::mtError, {vcl::mbOK});
        return;
    }
    SetItemProperty(item.get(), NextMarkProperty, markingJSON);
    WriteBodyMarking(item.get());
    // An editor that wrote nothing leaves the choice pending: were the item called
    // handled now, no tick and no send would write it, and the old marking would leave.
    SetItemProperty(item.get(), HandledProperty,
                    GetItemProperty(item.get(), NextMarkProperty).empty() ? Yes : std::string());
}

// ---- preparation ----------------------------------------------------------------------

void TOutlookHost::PrepareItem(com::IDispatch* item, bool force) {
    if (!IsUnsentItem(item)) return;

    const std::string* source = FResponseSources.Find(item);
    bool hasSource = source != nullptr;
    std::string original = hasSource ? *source : std::string();
    const bool meeting = IsMeetingItem(item);
    if (!hasSource && meeting && FInitializedMeetingForwards.Find(item) == nullptr &&
        DispGet(item, "EntryID").AsString().empty()) {
        // A forwarded meeting request announces no response: its quoted text names the
        // original's marking.
        original = QuotedMarkingOf(item);
        hasSource = !original.empty();
    }

    if (!hasSource && GetItemProperty(item, HandledProperty) == Yes) return;
    if (!force && !MailWordDocument(item)) return;  // the editor is not there yet

    if (hasSource) {
        PrepareResponse(item, original);
        FResponseSources.Remove(item);
        if (meeting) FInitializedMeetingForwards.Set(item, true);
    }

    if (GetItemProperty(item, PreparedProperty) != Yes) {
        if (meeting && IsMeetingResponseClass(DispGet(item, "Class").AsInteger())) {
            const TDispatchRef appointment = AssociatedAppointment(item);
            original = GetItemMarking(appointment.get());
            if (original.empty()) original = GetItemMarking(item);
        } else {
            original = GetItemMarking(item);
            if (original.empty() && meeting) original = QuotedMarkingOf(item);
        }
        PrepareResponse(item, original);
    }

    const auto pending = [&] { return !GetItemProperty(item, NextMarkProperty).empty(); };
    if (pending()) {
        if (MailWordDocument(item)) WriteBodyMarking(item);
        // The send cannot wait for an editor that writes nothing.
        if (pending() && force) ApplyNextMarkPlain(item);
        if (pending()) return;
    }
    SetItemProperty(item, HandledProperty, Yes);
}

void TOutlookHost::PrepareResponse(com::IDispatch* item, const std::string& original) {
    const std::string next =
        !original.empty() || UseDefaultMarking ? DeriveResponseMarking(original) : std::string();
    SetItemProperty(item, NextMarkProperty, next);
    SetItemProperty(item, LastMarkProperty, !original.empty() ? next : std::string());
    SetItemProperty(item, CurrentMarkProperty, "");
    SetItemProperty(item, HandledProperty, "");
    SetItemProperty(item, MarkingIdProperty, "");
    SetItemProperty(item, PreparedProperty, Yes);
}

std::string TOutlookHost::DeriveResponseMarking(const std::string& original) {
    // The dialog's form of the default; an empty default stays empty, or every response
    // would get the class the dialog happens to list first.
    const std::string defaultMarking =
        DefaultMarking.empty() ? std::string() : NormalisedDefaultMarking[1];
    if (rtl::Trim(original).empty()) return defaultMarking;

    std::unique_ptr<rtl::TJSONObject> obj;
    try {
        obj = ParseJsonObject(original, OriginalSourceName);
    } catch (const std::exception&) {
        if (FModule != nullptr)
            FModule->AddToLog(
                "WARNING - original email has malformed oRIVA JSON; using the default marking");
        return defaultMarking;
    }
    const std::string cls = rtl::Trim(JsonGetStr(obj.get(), "class", ""));
    if (cls.empty()) return defaultMarking;

    std::vector<std::string> classes;
    std::vector<bool> enabled;
    if (RelForm != nullptr) {
        const vcl::TRadioGroup& group = *RelForm->rgClassifications;
        for (int i = 0; i < RelForm->xHeaderClassStr->Count(); ++i) {
            classes.push_back(RelForm->xHeaderClassStr->Strings(i));
            if (i < group.ButtonCount()) enabled.push_back(group.Buttons(i).Enabled());
        }
    }
    std::int32_t idx = -1;
    try {
        idx = NextEnabledClassIndex(cls, classes, enabled);
    } catch (const std::exception&) {
        if (FModule != nullptr)
            FModule->AddToLog(
                "WARNING - original email has an unrecognized oRIVA class; using the default "
                "marking");
        return defaultMarking;
    }
    if (idx < 0)
        throw rtl::Exception(
            "No enabled classification is equal to or higher than the original email's class \"" +
            cls + "\".");

    JsonSetStr(*obj, "class", classes[static_cast<std::size_t>(idx)]);
    JsonSetStr(*obj, "org",
               !ClassificationFormat.originator.empty() ? ClassificationFormat.originator
                                                        : std::string("Sorvane"));
    for (const char* dated : {"rev", "suc", "dat"}) JsonRemoveKey(*obj, dated);
    return obj->ToJSON();
}

std::int32_t TOutlookHost::NextEnabledClassIndex(const std::string& classText,
                                                 const std::vector<std::string>& classes,
                                                 const std::vector<bool>& enabled) {
    const std::size_t usable = std::min(classes.size(), enabled.size());
    const std::string wanted = rtl::Trim(classText);
    for (std::size_t i = 0; i < usable; ++i)
        if (enabled[i] && rtl::SameText(rtl::Trim(classes[i]), wanted))
            return static_cast<std::int32_t>(i);

    const std::int32_t r = ClassificationRank(classText);
    std::int32_t best = -1;
    std::int32_t bestRank = std::numeric_limits<std::int32_t>::max();
    for (std::size_t i = 0; i < usable; ++i) {
        if (!enabled[i]) continue;
        std::int32_t rank = 0;
        try {
            rank = ClassificationRank(classes[i]);
        } catch (const std::exception&) {
            continue;  // a configured code that is no level has no place on the scale
        }
        if (rank >= r && rank < bestRank) {
            best = static_cast<std::int32_t>(i);
            bestRank = rank;
        }
    }
    return best;
}

}  // namespace sorvane
