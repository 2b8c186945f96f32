/*
 * Builds the text of two reports and hands each to one ShowTextWindow call. ShowFiles takes a
 * marking from a container's manifest or from the file itself and turns it into sentences with
 * DateText, which draws on ClassText, CodeListText and MarkingDateText. ShowAssertions collects
 * the stored JSON instead, adding the binding report for files that carry a label. Class and
 * category names come from the lists held by the global RelForm and the date format from
 * ReviewControl; without them the stored letters, codes and a default format are used. ShowFiles
 * builds one string with CR as line separator, ShowAssertions a list of lines.
 */
#include "tool/ShowCommands.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/DebugTrace.h"
#include "core/JsonUtils.h"
#include "core/ORivaDates.h"
#include "core/Sorvane_IMPL.h"
#include "dialogs/ReleaseForm.h"
#include "labels/LabelReader.h"
#include "labels/OoxmlBinding.h"
#include "labels/OoxmlPackage.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/Zip.h"
#include "protection/Crypto.OpenSSL.Certificates.h"
#include "protection/FingerprintWords.h"
#include "protection/TDF.Container.h"
#include "protection/TDF.Manifest.h"
#include "protection/zelCrypt.h"
#include "tool/FileCommands.h"
#include "tool/ToolWindow.h"

namespace sorvane {

namespace {

// Decided by the extension alone, in any letter case: "A.TDF" counts as a container, and the
// content is not looked at.
bool IsContainer(const std::string& path) {
    return rtl::SameText(rtl::ExtractFileExt(path), ".tdf");
}

// The manifest entry of a container, read under the container limits.
std::string ReadManifestText(const std::string& path) {
    // Raises when the archive or its manifest entry cannot be read. The bytes are returned as they
    // are, so a caller that needs valid UTF-8 has to check for it, as ContainerClassification
    // does.
    rtl::TZipReader zip;
    OpenTdfZip(zip, path);
    std::vector<std::uint8_t> bytes;
    ReadTdfZipEntry(zip, TdfManifestEntry, bytes);
    return std::string(bytes.begin(), bytes.end());
}

// The value's display form split into lines.
void AddFormatted(std::vector<std::string>& lines, const rtl::TJSONValue& value) {
    // Empty lines are dropped, so blank lines in a report come only from the explicit empty
    // entries its callers add.
    for (const std::string& line : rtl::SplitString(value.Format(), '\n'))
        if (!line.empty()) lines.push_back(line);
}

// Empty when the check names no signer, which lets the caller leave out the whole line. Trust is
// looked up by SignerId, the same value that is shown as words, and not by the displayed name.
std::string SignerText(const TBindingCheck& check) {
    if (check.Signer.empty()) return {};
    return check.Signer + " (" + FingerprintToWords(check.SignerId) + ")" +
           (TrustedSigner(check.SignerId) ? " - in your trusted certificates"
                                          : " - NOT in your trusted certificates");
}

void AddAssertionsOfFile(std::vector<std::string>& lines, const std::string& path) {
    // With no property name configured there is nothing to look up, and the file is reported as
    // having no assertion.
    const std::string marking = MarkingPropertyName.empty()
                                    ? std::string()
                                    : ReadClassificationProperty(path, MarkingPropertyName);
    if (!marking.empty()) {
        lines.push_back("oRIVA (classification assertion)");
        lines.push_back("");
        // A marking that is no JSON object raises here. ShowAssertions then adds the reason below
        // the heading already written, and the label and binding of this file are not reached.
        AddFormatted(lines, *ParseJsonObject(marking, "oRIVA assertion"));
    } else {
        lines.push_back("No classification assertion is stored in this file.");
    }
    const std::string label = ReadStanagLabel(path);
    // The binding report belongs to a label, so a file without one ends here.
    if (label.empty()) return;
    lines.push_back("");
    lines.push_back("STANAG 4774 (confidentiality label)");
    lines.push_back("");
    // A label that does not parse is still shown, as its raw text. Only the parse is guarded:
    // parsed stays null after a failure, and that selects the raw form below.
    std::unique_ptr<rtl::TJSONValue> parsed;
    try {
        parsed = ParseJsonStrict(label, "STANAG 4774 label");
    } catch (const std::exception&) {
        TraceMsg("ShowCommands.ShowAssertions");
    }
    if (parsed)
        AddFormatted(lines, *parsed);
    else
        lines.push_back(label);
    AddBindingReport(lines, path);
}

void AddAssertionsOfContainer(std::vector<std::string>& lines, const std::string& path) {
    const std::unique_ptr<rtl::TJSONValue> manifest =
        ParseJsonStrict(ReadManifestText(path), "container manifest");
    // Valid JSON may also be an array or a plain value, so the type is checked before AsObject is
    // used.
    if (!manifest->IsObject()) throw rtl::Exception("The container manifest is not a JSON object.");
    const rtl::TJSONObject* assertions = JsonGetObject(manifest->AsObject(), "assertions");
    // A missing "assertions" member and an empty one are reported alike.
    if (assertions && assertions->Count() > 0) {
        lines.push_back("Stored assertions (verification occurs when the container is opened):");
        lines.push_back("");
        AddFormatted(lines, *assertions);
    } else {
        lines.push_back("No assertions are stored in this container.");
    }
}

}  // namespace

std::string ContainerClassification(const std::string& path) {
    try {
        const std::string text = ReadManifestText(path);
        // Bytes that are not valid UTF-8 give the same empty result as a manifest that cannot be
        // read or that has no marking.
        if (!rtl::IsValidUtf8(text)) return {};
        const std::unique_ptr<TZTDFManifest> manifest = TZTDFManifest::FromJson(text);
        return manifest->oRIVA ? manifest->oRIVA->ToMarking() : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

std::string ClassText(const std::string& letter) {
    if (RelForm && RelForm->xHeaderClassStr && RelForm->realStr) {
        // The two lists are matched by position: if "R" is entry 2 of xHeaderClassStr, entry 2 of
        // realStr is its name. A position beyond the end of realStr, or a blank name, falls
        // through to the bare letter.
        const int at = RelForm->xHeaderClassStr->IndexOf(letter);
        if (at >= 0 && at < RelForm->realStr->Count()) {
            const std::string name = rtl::Trim(RelForm->realStr->Strings(at));
            if (!name.empty()) return name + " (" + letter + ")";
        }
    }
    return letter;
}

std::string CodeListText(const rtl::TJSONArray* codes, bool translate) {
    std::string text;
    for (int i = 0; i < JsonArrayCount(codes); ++i) {
        std::string code = JsonArrayStr(codes, i, "");
        // A code that is not configured stays as stored, so a list can mix both forms: codes A and
        // B with only A configured as "Alpha" give "Alpha, B".
        if (translate && RelForm && RelForm->xHeaderCatStr && RelForm->Categories) {
            const int at = RelForm->xHeaderCatStr->IndexOf(code);
            if (at >= 0 && at < RelForm->Categories->Count())
                code = RelForm->Categories->GetItem(at);
        }
        if (i > 0) text += ", ";
        text += code;
    }
    return text;
}

std::string MarkingDateText(const std::string& date) {
    rtl::TDateTime value = 0;
    try {
        value = ParseIsoDate(date);
    } catch (const std::exception&) {
        return date;
    }
    // The format applies to the output only; the input is parsed as an ISO date whatever format is
    // configured.
    return ReviewControl.dateFormat.empty() ? rtl::DateToStr(value)
                                            : rtl::FormatDateTime(ReviewControl.dateFormat, value);
}

std::string DateText(const std::string& marking) {
    std::unique_ptr<rtl::TJSONObject> obj;
    // This failure is kept apart from the one below: text that is no JSON object is returned
    // whole, while a later failure keeps the lines finished so far.
    try {
        obj = ParseJsonObject(marking, "oRIVA marking");
    } catch (const std::exception&) {
        return marking;
    }
    std::vector<std::string> lines;
    try {
        lines.push_back("  Classification: " + ClassText(JsonGetStr(obj.get(), "class", "")));
        if (const std::string org = JsonGetStr(obj.get(), "org", ""); !org.empty())
            lines.push_back("  Originator: " + org);
        if (const rtl::TJSONArray* rel = JsonGetArray(obj.get(), "rel"); JsonArrayCount(rel) > 0)
            lines.push_back("  Release: " + CodeListText(rel, false));
        // ONLY follows the complete list and applies to all of it: A and B with "only" set give
        // "A, B ONLY".
        if (const rtl::TJSONArray* cat = JsonGetArray(obj.get(), "cat"); JsonArrayCount(cat) > 0)
            lines.push_back("  Categories: " + CodeListText(cat, true) +
                            (JsonGetBool(obj.get(), "only", false) ? " ONLY" : ""));
        if (const std::string rev = JsonGetStr(obj.get(), "rev", ""); !rev.empty())
            lines.push_back("  Review on: " + MarkingDateText(rev));
        // "suc" holds the marking that takes over on its own date, with its own class and release
        // list; the line is added only once it is complete.
        if (const rtl::TJSONObject* suc = JsonGetObject(obj.get(), "suc")) {
            std::string line = "  Downgrade on " + MarkingDateText(JsonGetStr(suc, "dat", "")) +
                               " to " + ClassText(JsonGetStr(suc, "class", ""));
            if (const rtl::TJSONArray* rel = JsonGetArray(suc, "rel"); JsonArrayCount(rel) > 0)
                line += ", release " + CodeListText(rel, false);
            lines.push_back(line);
        }
        if (const std::string dat = JsonGetStr(obj.get(), "dat", ""); !dat.empty())
            lines.push_back("  Classified on: " + MarkingDateText(dat));
    } catch (const std::exception&) {
        TraceMsg("ShowCommands.DateText");
    }
    std::string text;
    // CR stands between lines and not after the last, so ShowFiles can append its own separators
    // without creating extra blank lines.
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i > 0 ? "\r" : "") + lines[i];
    return text;
}

void ShowFiles(const std::vector<std::string>& files) {
    std::string report;
    bool containerDescribed = false;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& file = files[i];
        const bool container = IsContainer(file);
        const std::string marking = container ? ContainerClassification(file) : FileMarking(file);
        // The closing note is added once, and only if at least one container showed a marking; a
        // container reported as not classified does not call for it.
        if (container && !marking.empty()) containerDescribed = true;
        // Two CRs become one blank line between files when the report is split below.
        if (i > 0) report += "\r\r";
        report += rtl::ExtractFileName(file) + "\r" +
                  (marking.empty() ? std::string("  not classified") : DateText(marking));
    }
    if (containerDescribed)
        report += "\r\r(a container's classification is verified when it is opened)";
    ShowTextWindow("Sorvane - Classification", rtl::SplitString(report, '\r'), 560, 360, false);
}

void ShowAssertions(const std::vector<std::string>& files) {
    std::vector<std::string> lines;
    for (const std::string& file : files) {
        // Each file adds its path first, so a non-empty list means that an earlier file precedes
        // this one and needs the rule between them.
        if (!lines.empty()) {
            lines.push_back("");
            lines.push_back(std::string(72, '-'));
            lines.push_back("");
        }
        lines.push_back(file);
        lines.push_back("");
        // Guarded per file. Lines added before a failure stay in the report, with the reason after
        // them.
        try {
            if (IsContainer(file))
                AddAssertionsOfContainer(lines, file);
            else
                AddAssertionsOfFile(lines, file);
        } catch (const std::exception& e) {
            lines.push_back(std::string("Could not read assertions: ") + e.what());
        }
    }
    ShowTextWindow("Sorvane - Assertions", lines, 900, 650, true);
}

void AddBindingReport(std::vector<std::string>& lines, const std::string& path) {
    if (!IsOfficePackageFile(path)) return;
    const TBindingCheck check = VerifyBinding(path);
    lines.push_back("");
    lines.push_back("STANAG 4778 (binding)");
    lines.push_back("");
    // Made once for all states; it can be empty, which the invalid case below tests for.
    const std::string signer = SignerText(check);
    switch (check.State) {
        case TBindingState::bsNone:
            lines.push_back(
                "Not signed - the label is not bound to the document. Sign it with Sorvane > Sign "
                "Classification.");
            break;
        case TBindingState::bsValid:
            lines.push_back(
                "VALID - the label is bound to the document, which is unchanged since it was "
                "signed.");
            lines.push_back("Signed by " + signer);
            // The line is left out when there is no signing time. The stored time is UTC and is
            // shown in local time; in this format "nn" means minutes, since "mm" is the month.
            if (check.SignedAt > 0)
                lines.push_back(
                    "Signed on " +
                    rtl::FormatDateTime("yyyy-mm-dd hh:nn", rtl::UtcToLocal(check.SignedAt)));
            break;
        case TBindingState::bsChanged:
            lines.push_back("CHANGED - the document was changed after it was signed (" +
                            check.Detail + ").");
            lines.push_back("Signed by " + signer);
            break;
        case TBindingState::bsInvalid:
            lines.push_back("INVALID - " + check.Detail + ".");
            // An invalid binding may still name a signer. The wording differs from "Signed by"
            // because the signature did not hold.
            if (!signer.empty()) lines.push_back("Signer named in it: " + signer);
            break;
    }
}

}  // namespace sorvane
