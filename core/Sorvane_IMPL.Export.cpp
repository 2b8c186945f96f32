// Exporting documents: the protection mode and PIN, the container written for it, where
// exports land (next to a working copy's container, never in the hidden working folder),
// the document properties a container carries as metadata, the PDF's name and what is
// written into it afterwards, and the document's label part kept in step with its marking.
//
// The PIN stays in a SecretString from the prompt to the container layer.

#include <memory>
#include <string>
#include <vector>

#include "core/EventAudit.h"
#include "core/Sorvane_IMPL.h"
#include "dialogs/SorvaneDialogs.h"
#include "dialogs/WordProperties.h"
#include "labels/LabelReader.h"
#include "labels/LabelWriter.h"
#include "labels/PdfMetadata.h"
#include "platform/com/LateBound.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/Strings.h"
#include "platform/vcl/Dialogs.h"
#include "protection/zelCrypt.h"

namespace sorvane {

namespace {

constexpr std::size_t MinPinLength = 8;

// The container layer's mode text and password for a protection mode.
struct TModeArguments {
    std::string modeText;
    bool withPin = false;
    bool withRecipients = false;
};

TModeArguments ModeArguments(const std::string& mode) {
    if (rtl::SameText(mode, "PIN")) return {"SessionKeyConfidential", true, false};
    if (rtl::SameText(mode, "Certificate")) return {"ECC", false, true};
    if (rtl::SameText(mode, "None")) return {"None", false, false};
    // "Generic", and any other text, which the container layer protects for the generic
    // recipient.
    return {mode, false, false};
}

// The built-in properties of the metadata, in the order they are written.
struct TMetadataMember {
    const char* name;
    std::int32_t property;
};
constexpr TMetadataMember MetadataMembers[] = {
    {"title", wdPropertyTitle},           {"subject", wdPropertySubject},
    {"category", wdPropertyCategory},     {"keywords", wdPropertyKeywords},
    {"comments", wdPropertyComments},     {"author", wdPropertyAuthor},
    {"lastAuthor", wdPropertyLastAuthor}, {"manager", wdPropertyManager},
    {"company", wdPropertyCompany},
};

}  // namespace

bool PromptPin(const std::string& prompt, rtl::SecretString& pin) {
    pin.Clear();
    for (;;) {
        rtl::SecretString typed;
        if (!PromptSecret("Sorvane - PIN", prompt, typed) || typed.Empty()) return false;
        if (rtl::Utf16Length(typed.Reveal()) >= MinPinLength) {
            pin = std::move(typed);
            return true;
        }
        const int answer = vcl::MessageDlg(
            "The PIN is shorter than 8 characters. Use it anyway?\r(Yes: use it, No: enter a "
            "longer one)",
            vcl::mtWarning, {vcl::mbYes, vcl::mbNo, vcl::mbCancel});
        if (answer == vcl::mrYes) {
            pin = std::move(typed);
            return true;
        }
        if (answer != vcl::mrNo) return false;
    }
}

bool TAddInModule::PromptKelvaroExportMode(std::string& mode, rtl::SecretString& key) {
    mode.clear();
    key.Clear();
    if (!PromptEncryptionMode("Sorvane - Export",
                              "Select an encryption mode for the SV-TDF export:", mode))
        return false;
    if (rtl::SameText(mode, "PIN")) {
        if (PromptPin("Enter a PIN to protect this file:", key)) return true;
        mode.clear();
        return false;
    }
    if (rtl::SameText(mode, "Certificate") && !ECCCertCheckOwnCert(false)) {
        vcl::MessageDlg(
            "You have not generated a Private/Public Key-Pair, therefore no encryption "
            "possible\r(generate a Public/Private Key-Pair - use the Kel Varo menu -> Generate "
            "my Certificate)",
            vcl::mtError, {vcl::mbOK});
        mode.clear();
        return false;
    }
    return true;
}

bool TAddInModule::KelvaroExportFile(const std::string& src, const std::string& marking,
                                     const std::string& metadataJSON, const std::string& mode,
                                     const rtl::SecretString& pin,
                                     const std::vector<std::string>* ARecipients,
                                     const std::string& ADest, bool ANotify,
                                     const std::string& AObjectId) {
    const TModeArguments args = ModeArguments(mode);

    std::vector<std::string> names;
    if (args.withRecipients) {
        if (ARecipients != nullptr) {
            names = *ARecipients;
        } else {
            std::unique_ptr<std::vector<std::string>> picked = PromptForCertificateRecipients();
            if (!picked) return false;
            names = std::move(*picked);
        }
    }

    std::string dest = ADest;
    if (dest.empty()) {
        dest = ExportFolderOf(src) + rtl::ExtractFileName(src) + ".tdf";
        if (!ConfirmReplaceFile(dest)) return false;
    }

    const std::int32_t code = ExportProtectedFile(
        src, dest, args.modeText, args.withPin ? pin : rtl::SecretString(),
        ClassificationFormat.originator, names, marking, metadataJSON, AObjectId);
    if (code != crDone) {
        vcl::MessageDlg("Export to SV-TDF failed.\r" + CryptResultText(code), vcl::mtError,
                        {vcl::mbOK});
        return false;
    }

    // A save back keeps its container's object id: it is no new export.
    if (AObjectId.empty())
        GetAudit().Write("export:" + dest, "ExportTDF", dest, marking, false, "", src);
    if (ANotify) Notify(0, "SV-TDF container created", dest);
    return true;
}

std::string TAddInModule::ExportFolderOf(const std::string& docPath) const {
    const std::string container = TdfOriginOf(docPath);
    return rtl::ExtractFilePath(container.empty() ? docPath : container);
}

std::string DocumentMetadataJSON(com::IDispatch* doc) {
    if (WordProp == nullptr) return {};
    std::string json;
    try {
        WordProp->activeDoc = com::TVariant(doc);
        rtl::TJSONObject metadata;
        for (const TMetadataMember& m : MetadataMembers)
            metadata.Add(m.name, std::make_unique<rtl::TJSONString>(
                                     WordProp->getBuildInDocProp(m.property)));
        json = metadata.ToJSON();
    } catch (const std::exception&) {
        // Partial metadata would pass for the document's: none at all is sent instead.
        json.clear();
    }
    WordProp->activeDoc.Clear();
    return json;
}

std::string TAddInModule::PdfExportFile(const std::string& docFullName) {
    const std::string pdf =
        ExportFolderOf(docFullName) + rtl::ChangeFileExt(rtl::ExtractFileName(docFullName), ".pdf");
    return ConfirmReplaceFile(pdf) ? pdf : std::string();
}

void TAddInModule::PdfExported(const std::string& pdf, const std::string& marking,
                               const std::string& docFullName) {
    SetPdfMetadataValue(pdf, MarkingPropertyName, marking);
    const std::string label = Lbl(marking);
    if (!label.empty()) SetPdfMetadataValue(pdf, "STANAG4774", label);
    GetAudit().Write("export:" + pdf, "ExportPDF", pdf, marking, false, "", docFullName);
    Notify(0, "PDF created", pdf);
}

void TAddInModule::SyncStanagLabel(com::IDispatch* doc, const std::string& marking) {
    try {
        std::string label = marking.empty() ? std::string() : Lbl(marking);

        const com::TComPtr<com::IDispatch> parts = com::DispGetObject(doc, "CustomXMLParts");
        const com::TComPtr<com::IDispatch> found =
            com::DispCall(parts.get(), "SelectByNamespace",
                          {com::TVariant(std::string(StanagLabelNamespace))})
                .AsDispatch();
        if (!found) throw rtl::Exception("The document's custom XML parts cannot be selected.");
        const std::int32_t count = com::DispGet(found.get(), "Count").AsInteger();

        std::string existing;
        if (count > 0) {
            const com::TComPtr<com::IDispatch> first =
                com::DispGetObject(found.get(), "Item", {com::TVariant(std::int32_t{1})});
            existing = rtl::Trim(
                com::DispGet(com::DispGetObject(first.get(), "DocumentElement").get(), "Text")
                    .AsString());
        }

        // An unchanged label keeps the creation time it was stored with.
        label = StampLabelDate(label, ExtractStatementValue(existing), NowUtc());

        if (count <= 1 && existing == label) return;
        for (std::int32_t i = count; i >= 1; --i)
            com::DispCall(com::DispGetObject(found.get(), "Item", {com::TVariant(i)}).get(),
                          "Delete");
        if (!label.empty())
            com::DispCall(parts.get(), "Add", {com::TVariant(WrapStanagXml(label))});
    } catch (const std::exception& e) {
        AddToLog("WARNING - the STANAG 4774 label could not be written into the document: " +
                 rtl::ExceptionText(e));
    }
}

}  // namespace sorvane
