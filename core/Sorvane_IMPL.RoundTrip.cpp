// Classifying a document: the host's marking through the classification dialog and back
// to the host, and the small services the hosts use for the same round trip (a marking
// loaded or formatted without showing the dialog, the boxes shown when a document opens
// with a pending or cleared label, the level's text, custom document properties and PDF
// metadata).

#include <string>

#include "core/DebugTrace.h"
#include "core/JsonUtils.h"
#include "core/Sorvane_IMPL.h"
#include "dialogs/ReleaseForm.h"
#include "labels/PdfMetadata.h"
#include "platform/com/LateBound.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"
#include "platform/vcl/Dialogs.h"

namespace sorvane {

namespace {

// msoPropertyTypeString: custom properties the system adds hold text.
constexpr std::int32_t TextPropertyType = 4;

TRelForm& Dialog() {
    if (RelForm == nullptr) throw rtl::Exception("The classification dialog does not exist.");
    return *RelForm;
}

// Hides the date band when ClassifyDocument ends, however it ends: also when showing
// the band raised (its rebuild), which is why it is made before the band is shown.
class THideDatesOnExit {
  public:
    explicit THideDatesOnExit(TRelForm& form) : FForm(form) {}
    ~THideDatesOnExit() {
        try {
            FForm.ShowDates(false);
        } catch (...) {
            TraceMsg("Sorvane_IMPL.ClassifyDocument");
        }
    }
    THideDatesOnExit(const THideDatesOnExit&) = delete;
    THideDatesOnExit& operator=(const THideDatesOnExit&) = delete;

  private:
    TRelForm& FForm;
};

}  // namespace

void TAddInModule::ClassifyButtonClick(vcl::TObject* Sender, com::IRibbonControl* RibbonControl) {
    (void)Sender;
    (void)RibbonControl;
    if (FHost) ClassifyDocument(FHost->CurrentMarking(), false);
}

void TAddInModule::ClassifyDocument(const std::string& marking, bool renewReview) {
    // Excel refuses while a cell is being edited.
    if (!FHost || !FHost->ReadyForMarking()) return;
    setRelForm(marking);
    TRelForm& form = Dialog();
    ClassificationFormat.app = FHost->AppName();
    const THideDatesOnExit hide(form);
    form.ShowDates(true);
    if (renewReview) form.RenewReview();
    if (form.ShowModal() != vcl::mrOk) return;
    LastMarkingStr = form.markingStr;
    LastXMarkingStr = form.xMarkingStr;
    FHost->ApplyMarking(LastXMarkingStr);
}

void TAddInModule::setRelForm(const std::string& JSONStr) {
    Dialog().setRelFormFromXJSONStr(JSONStr);
}

std::string TAddInModule::buildMarking(const std::string& JSONStr) {
    TRelForm& form = Dialog();
    form.setRelFormFromXJSONStr(JSONStr);
    const std::string text = form.buildMarking();
    LastMarkingStr = text;
    // The caller's JSON, not the dialog's rewrite of it: the hosts compare and store it.
    LastXMarkingStr = JSONStr;
    return text;
}

std::string MarkingClassText(const std::string& marking) {
    std::string result = "(classification unavailable)";
    try {
        const std::unique_ptr<rtl::TJSONObject> obj = ParseJsonObject(marking, "oRIVA marking");
        const std::string cls = JsonGetStr(obj.get(), "class", "");
        result = "Unknown classification (" + cls + ")";
        if (RelForm != nullptr) {
            const int i = RelForm->xHeaderClassStr->IndexOf(cls);
            if (i >= 0 && i < RelForm->realStr->Count())
                result = rtl::Trim(RelForm->realStr->Strings(i));
        }
        const std::string org = JsonGetStr(obj.get(), "org", "");
        if (!org.empty()) result += ", org " + org;
    } catch (const std::exception&) {
        TraceMsg("Sorvane_IMPL.MarkingClassText");
    }
    return result;
}

bool TAddInModule::ConfirmPendingLabel(const std::string& marking) {
    const std::string text = "This document is classified as " + MarkingClassText(marking) +
                             ", but its visible classification marking has not yet been added." +
                             "\r\r" + "Apply the Sorvane marking now?";
    return vcl::MessageDlg(text, vcl::mtConfirmation, {vcl::mbYes, vcl::mbNo}) == vcl::mrYes;
}

bool TAddInModule::ConfirmClearedLabel(bool AReadOnly) {
    if (AReadOnly) {
        vcl::MessageDlg(
            "The stored classification was cleared, but visible Sorvane markings may "
            "remain.\r\rThis "
            "document is read-only. Open it for editing to be offered removal of those markings.",
            vcl::mtInformation, {vcl::mbOK});
        return false;
    }
    return vcl::MessageDlg(
               "The stored classification of this document was cleared.\r\rRemove its "
               "remaining whole-document Sorvane markings too?\r\rOnly Sorvane headers, "
               "footers or slide labels are removed. Paragraph markings and manually typed "
               "text remain. Save the document to keep your choice.",
               vcl::mtConfirmation, {vcl::mbYes, vcl::mbNo}, vcl::mbNo) == vcl::mrYes;
}

std::string ReadCustomDocProperty(com::IDispatch* doc, const std::string& name) {
    try {
        const com::TComPtr<com::IDispatch> props =
            com::DispGetObject(doc, "CustomDocumentProperties");
        const com::TComPtr<com::IDispatch> prop =
            com::DispGetObject(props.get(), "Item", {com::TVariant(name)});
        return com::DispGet(prop.get(), "Value").AsString();
    } catch (const std::exception&) {
        TraceMsg("Sorvane_IMPL.ReadCustomDocProperty");
        return {};
    }
}

void WriteCustomDocProperty(com::IDispatch* doc, const std::string& name,
                            const std::string& value) {
    // An empty name would make a property no reader can ask for.
    if (name.empty()) throw rtl::Exception("A document property needs a name.");
    const com::TComPtr<com::IDispatch> props = com::DispGetObject(doc, "CustomDocumentProperties");
    try {
        const com::TComPtr<com::IDispatch> prop =
            com::DispGetObject(props.get(), "Item", {com::TVariant(name)});
        com::DispPut(prop.get(), "Value", com::TVariant(value));
        return;
    } catch (const std::exception&) {
        // Typically the property does not exist yet.
        TraceMsg("Sorvane_IMPL.WriteCustomDocProperty");
    }
    // Add(Name, LinkToContent, Type, Value); the link source is left out.
    com::DispCall(props.get(), "Add",
                  {com::TVariant(name), com::TVariant(false), com::TVariant(TextPropertyType),
                   com::TVariant(value)});
}

std::string TAddInModule::getCustomPdfProp(const std::string& name, const std::string& filename) {
    try {
        return GetPdfMetadataValue(filename, name);
    } catch (const std::exception&) {
        TraceMsg("Sorvane_IMPL.getCustomPdfProp");
        return {};
    }
}

}  // namespace sorvane
