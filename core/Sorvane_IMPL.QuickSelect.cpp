// Quick select: the ten ready-made markings of the ribbon (and Word's popup), filled
// from the user's own list in the user-data file when it has any entry, else from the
// administrator's; the manager dialog that edits the user's list; and applying an
// entry's level and release list to the current document without the dialog.

#include <memory>
#include <string>

#include "core/JsonUtils.h"
#include "core/MarkingRules.h"
#include "core/Sorvane_IMPL.h"
#include "dialogs/QuickSelectManager.h"
#include "dialogs/ReleaseForm.h"
#include "dialogs/WordProperties.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"
#include "platform/win/Resources.h"

namespace sorvane {

namespace {

constexpr const char* QuickSelectMember = "quickSelect";
constexpr const char* ApplyFailedLine = "ERROR - Quick Select: the marking could not be applied: ";

// The class of a marking read strictly; raises for text that is no JSON object.
std::string MarkingClass(const std::string& marking, const std::string& source) {
    const std::unique_ptr<rtl::TJSONObject> obj = ParseJsonObject(marking, source);
    return JsonGetStr(obj.get(), "class", "");
}

// Why the dialog's marking may not be applied for merged; '' when it may. The dialog
// falls back to a classification of its own for a class it does not know, so the two
// classes must agree.
std::string ApplyRefusal(const std::string& merged, std::string& dialogMarking) {
    std::string wanted;
    try {
        wanted = MarkingClass(merged, "quick select marking");
    } catch (const std::exception& e) {
        return rtl::ExceptionText(e);
    }
    if (wanted.empty()) return "the marking names no classification";
    std::string chosen;
    try {
        dialogMarking = RelForm->getXJSONStrFromRelForm();
        chosen = MarkingClass(dialogMarking, "classification dialog marking");
    } catch (const std::exception& e) {
        return rtl::ExceptionText(e);
    }
    if (!rtl::SameText(wanted, chosen))
        return "the classification \"" + wanted + "\" is not configured";
    return {};
}

}  // namespace

std::unique_ptr<rtl::TJSONArray> TAddInModule::ReadUserQuickSelect() {
    const std::unique_ptr<rtl::TJSONObject> data = LoadUserData();
    const rtl::TJSONArray* list = JsonGetArray(data.get(), QuickSelectMember);
    if (list == nullptr) return nullptr;
    std::unique_ptr<rtl::TJSONValue> copy = CloneJsonValue(list);
    return std::unique_ptr<rtl::TJSONArray>(static_cast<rtl::TJSONArray*>(copy.release()));
}

void TAddInModule::WriteUserQuickSelect(const rtl::TJSONArray* entries) {
    const std::unique_ptr<rtl::TJSONObject> data = LoadUserData();
    const std::unique_ptr<rtl::TJSONValue> base = CloneJsonValue(data.get());
    std::unique_ptr<rtl::TJSONValue> copy =
        entries ? CloneJsonValue(entries) : std::make_unique<rtl::TJSONArray>();
    JsonSetValue(*data, QuickSelectMember, std::move(copy));
    SaveUserData(data.get(), base->AsObject());
}

void TAddInModule::SetQuickSelectButtonRow(int idx, const rtl::TJSONObject& c) {
    const std::string display = JsonGetStr(&c, "display", "");
    const rtl::TJSONValue* markingValue = JsonGetValue(&c, "marking");
    const rtl::TJSONObject* markingObject = markingValue ? markingValue->AsObject() : nullptr;
    std::string marking = markingObject ? markingObject->ToJSON() : JsonGetStr(&c, "marking", "");
    if (DropInvalidRelease(marking))
        AddToLog("WARNING - Quick Select \"" + display +
                 "\": the release of a P/U marking is ignored");

    std::string icon = JsonGetStr(&c, "icon", "");
    if (icon.empty() && markingObject != nullptr)
        icon = getIconForClass(JsonGetStr(markingObject, "class", ""));

    TQuickSelectSlot& slot = QuickSelectSlots[idx];
    slot.Visible = true;
    slot.Caption = display;
    slot.Marking = marking;
    slot.ScreenTip = JsonGetStr(&c, "title", "");
    slot.SuperTip = JsonGetStr(&c, "descr", "");
    // Only the library's own resource table is searched: an icon name is never a path.
    const std::string resource = "Stamp_" + icon;
    slot.IconRes = !icon.empty() && win::FindResource(StampModule(), resource) ? resource : "";
}

void TAddInModule::LoadQuickSelectButtons() {
    for (TQuickSelectSlot& slot : QuickSelectSlots.Slots) slot = TQuickSelectSlot{};

    // Fills the free slots from the list's objects in order; an entry that fails ends the
    // walk and the slots filled before it stay.
    const auto walk = [this](const rtl::TJSONArray& list, const char* errorLine) {
        int next = 1;
        try {
            for (int i = 0; i < list.Count() && next <= 10; ++i) {
                const rtl::TJSONValue* element = list.Items(i);
                if (element == nullptr || !element->IsObject()) continue;
                SetQuickSelectButtonRow(next, *element->AsObject());
                ++next;
            }
        } catch (const std::exception&) {
            AddToLog(errorLine);
        }
    };

    const std::unique_ptr<rtl::TJSONArray> user = ReadUserQuickSelect();
    if (user && user->Count() > 0)
        walk(*user, "ERROR - could not populate user Quick Select entries");
    else if (AdminQuickSelect)
        walk(*AdminQuickSelect, "ERROR - could not populate admin Quick Select entries");

    if (FHost) FHost->QuickSelectLoaded();
    NotifyNativeRibbon();
}

void TAddInModule::ManageQuickSelectClick(vcl::TObject* Sender) {
    (void)Sender;
    TQuickSelectManagerForm form;
    form.SetPopupMode(vcl::pmExplicit);
    form.SetPopupParent(RelForm);

    std::unique_ptr<rtl::TJSONArray> entries = ReadUserQuickSelect();
    if (!entries || entries->Count() == 0) {
        if (AdminQuickSelect) {
            std::unique_ptr<rtl::TJSONValue> copy = CloneJsonValue(AdminQuickSelect.get());
            entries.reset(static_cast<rtl::TJSONArray*>(copy.release()));
        } else {
            entries = std::make_unique<rtl::TJSONArray>();
        }
    }
    form.SetEntries(std::move(entries));

    form.DefaultDisplay.clear();
    form.DefaultIcon = "grey";
    if (RelForm != nullptr) {
        const int level = RelForm->rgClassifications->ItemIndex();
        if (level >= 0) {
            form.DefaultDisplay = RelForm->rgClassifications->Items().Strings(level);
            form.DefaultIcon =
                level < RelForm->iconStr->Count() ? RelForm->iconStr->Strings(level) : "";
        }
        // Without a selected level the dialog builds no marking; the list can still be
        // edited, and "Add Current" then reports that there is no marking to add.
        try {
            form.DefaultMarkingJSON = RelForm->getXJSONStrFromRelForm();
        } catch (const std::exception&) {
            form.DefaultMarkingJSON.clear();
        }
    }

    if (form.ShowModal() != vcl::mrOk) return;
    WriteUserQuickSelect(form.Entries());
    LoadQuickSelectButtons();
}

void TAddInModule::ApplyQuickSelectMarking(const std::string& marking) {
    if (!FHost || !FHost->ReadyForMarking() || RelForm == nullptr) return;
    std::string merged;
    try {
        merged = ORivaWithClassRel(FHost->CurrentMarking(), marking);
    } catch (const std::exception&) {
        merged = marking;
    }
    setRelForm(merged);
    ClassificationFormat.app = FHost->AppName();

    std::string dialogMarking;
    const std::string refusal = ApplyRefusal(merged, dialogMarking);
    if (!refusal.empty()) {
        AddToLog(ApplyFailedLine + refusal);
        return;
    }
    // The dialog writes the marking in its layout, with the configured originator the
    // merge dropped.
    FHost->ApplyMarking(dialogMarking);
}

}  // namespace sorvane
