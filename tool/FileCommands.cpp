// The classify, sign, clear and export commands, and the two routines about a file's
// marking that the other tool commands share.

#include "tool/FileCommands.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/DebugTrace.h"
#include "core/JsonUtils.h"
#include "core/Sorvane_IMPL.h"
#include "dialogs/ReleaseForm.h"
#include "dialogs/SorvaneDialogs.h"
#include "labels/LabelClear.h"
#include "labels/LabelReader.h"
#include "labels/LabelWriter.h"
#include "labels/OoxmlBinding.h"
#include "labels/OoxmlPackage.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/TempFiles.h"
#include "platform/vcl/Dialogs.h"
#include "platform/win/ShellCalls.h"
#include "protection/zelCrypt.h"
#include "tool/AgentModule.h"

namespace sorvane {

namespace {

// Both suffixes are added to the whole file name, so the copies lie beside the file: "report.docx"
// gives "report.docx.sorvane" and "report.docx.sorvane-signed".
const char* const ClassifiedCopySuffix = ".sorvane";
const char* const SignedCopySuffix = ".sorvane-signed";

void InformationBox(const std::string& text) {
    vcl::MessageDlg(text, vcl::mtInformation, {vcl::mbOK});
}
void WarningBox(const std::string& text) {
    vcl::MessageDlg(text, vcl::mtWarning, {vcl::mbOK});
}

// Removes a temporary copy by its name; a symbolic link planted under that name is
// removed itself, never the file it names. A name that is not there is fine.
void RemoveCopy(const std::string& path) noexcept {
    rtl::TryDeleteFile(path);
}

// The date band of the dialog, hidden again however the command leaves.
class TDatesShown {
  public:
    explicit TDatesShown(TRelForm& form) : FForm(form) { FForm.ShowDates(true); }
    // An exception leaving a destructor would end the program, so a failure to hide the band is
    // only traced.
    ~TDatesShown() {
        try {
            FForm.ShowDates(false);
        } catch (const std::exception&) {
            TraceMsg("FileCommands.ShowDates");
        }
    }
    // A copy would hide the band a second time, and too early if it went first.
    TDatesShown(const TDatesShown&) = delete;
    TDatesShown& operator=(const TDatesShown&) = delete;

  private:
    TRelForm& FForm;
};

// The classification the person chooses in the dialog, which starts on the default
// marking; '' when the person did not choose one.
std::string ChooseClassification() {
    TAddInModule& module = RequireAgentModule();
    if (!RelForm) throw rtl::Exception("The classification dialog is not available.");
    // The marking is set before the dialog opens, so a choice left from an earlier command does
    // not carry over.
    module.setRelForm(DefaultMarking);
    // Lives until the function returns. The returned string is built before this object goes, so
    // hiding the band comes after the marking has been read.
    TDatesShown dates(*RelForm);
    if (RelForm->ShowModal() != vcl::mrOk) return {};
    return RelForm->xMarkingStr;
}

// A name of eight and three characters, each a digit or an ASCII letter, from the
// system's random source.
std::string RandomCopyName() {
    static constexpr char Alphabet[] =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // The subtraction drops the terminating null character, leaving 62: 10 digits and twice 26
    // letters.
    constexpr unsigned AlphabetSize = sizeof Alphabet - 1;
    std::string name;
    // Twelve is 8 characters, the dot and 3 more. The outer loop draws again when a batch yields
    // too few usable bytes.
    while (name.size() < 12) {
        std::uint8_t bytes[32];
        const ssize_t n = ::getrandom(bytes, sizeof bytes, 0);
        if (n < 0) {
            // A signal may interrupt the call before any byte arrives; that is no failure, so it
            // is tried again.
            if (errno == EINTR) continue;
            rtl::RaiseLastOSError("getrandom");
        }
        // Only the n bytes really delivered are used. As 256 % 62 is 8, the values 248 to 255 are
        // skipped, and the 248 that remain map to each character exactly four times.
        for (ssize_t i = 0; i < n && name.size() < 12; ++i) {
            // Values past the last whole round of the alphabet would favour its start.
            if (bytes[i] >= 256 - 256 % AlphabetSize) continue;
            // The dot is added just before the ninth character, so it counts towards the length of
            // 12.
            if (name.size() == 8) name += '.';
            name += Alphabet[bytes[i] % AlphabetSize];
        }
    }
    return name;
}

// Signs the classified copy into signedCopy. The binder takes a package by its file
// type, which the copy's name hides, so it reads the copy through a second name that ends
// in the file's own extension; that name is a hard link made exclusively in the same
// folder and gone again before this returns.
bool BindCopy(const std::string& file, const std::string& copy, const std::string& signedCopy,
              const TOpenSSLCert& signer) {
    // For "report.docx" the copy is "report.docx.sorvane" and this name
    // "report.docx.sorvane.docx". ClassifyFiles builds the same name again in its cleanup, so the
    // two must change together.
    const std::string typed = copy + rtl::ExtractFileExt(file);
    // link fails when the name exists, so one left by an interrupted run has to go first.
    RemoveCopy(typed);
    // A file system without hard links ends here too. The caller then goes on with the unsigned
    // copy.
    if (::link(copy.c_str(), typed.c_str()) != 0) return false;
    bool bound = false;
    try {
        bound = CreateBinding(typed, signedCopy, &signer);
    } catch (...) {
        // Removes only the second name; the copy itself keeps its data under its first name and
        // stays the caller's to delete.
        RemoveCopy(typed);
        throw;
    }
    RemoveCopy(typed);
    return bound;
}

std::string FileCountText(std::size_t count) {
    return std::to_string(count) + " file(s)";
}

// The folder of an export's classified copies: a new folder of the user's private
// temporary folder (0700), made when the first copy needs it and deleted with its
// contents when this goes, also when an exception ends the command.
class TExportFolder {
  public:
    TExportFolder() = default;
    ~TExportFolder() {
        // An empty path means Path was never called or never succeeded, so there is nothing to
        // delete.
        if (FPath.empty()) return;
        try {
            rtl::DeleteTree(FPath);
        } catch (const std::exception&) {
            // Nothing can be done about it here; the folder is private and holds copies.
            TraceMsg("FileCommands.ExportFolder");
        }
    }
    TExportFolder(const TExportFolder&) = delete;
    TExportFolder& operator=(const TExportFolder&) = delete;

    // The folder, with a trailing delimiter; created on the first call.
    const std::string& Path() {
        if (FPath.empty()) {
            const std::string parent = rtl::PathJoin(rtl::PrivateTempFolder(), "SorvaneExport");
            rtl::ForceDirectories(parent, true);
            const std::string folder = rtl::PathJoin(parent, rtl::NewGuidText());
            // A new name: a folder found under it is no folder of this export.
            if (::mkdir(folder.c_str(), 0700) != 0)
                rtl::RaiseLastOSError("Cannot create the folder \"" + folder + "\"");
            // Set only after mkdir has succeeded. The destructor deletes whatever FPath names, so
            // it must never name a folder this object did not create.
            FPath = rtl::IncludeTrailingPathDelimiter(folder);
        }
        return FPath;
    }

  private:
    std::string FPath;
};

bool IsContainerFile(const std::string& path) {
    return rtl::SameText(rtl::ExtractFileExt(path), ".tdf");
}

}  // namespace

// Decides by the extension alone, without regard to case; the file is not opened and need not
// exist.
bool IsMarkableFile(std::string_view path) {
    const std::string ext = rtl::ExtractFileExt(path);
    for (std::string_view type : MarkableFileTypes)
        if (rtl::SameText(ext, type)) return true;
    return false;
}

// Returns the stored JSON text unchanged, not its class. No property, text that does not parse, a
// missing class and a failed read all give '', which the commands treat as unclassified.
std::string FileMarking(const std::string& path) {
    try {
        // Without a configured name nothing counts as stored.
        if (MarkingPropertyName.empty()) return {};
        const std::string marking = ReadClassificationProperty(path, MarkingPropertyName);
        if (marking.empty()) return {};
        const std::unique_ptr<rtl::TJSONObject> obj = ParseJsonObject(marking, "oRIVA marking");
        if (JsonGetStr(obj.get(), "class", "").empty()) return {};
        return marking;
    } catch (const std::exception&) {
        return {};
    }
}

std::string MarkingSummary(const std::string& marking) {
    // Starting with the raw text means that a marking that does not parse is still shown as it is
    // stored.
    std::string text = marking;
    try {
        const std::unique_ptr<rtl::TJSONObject> obj = ParseJsonObject(marking, "oRIVA marking");
        text = JsonGetStr(obj.get(), "class", "");
        if (RelForm && RelForm->xHeaderClassStr && RelForm->realStr) {
            // The two lists are read in parallel: the position of the class in xHeaderClassStr
            // selects its display name in realStr. An unknown class, a shorter realStr or a blank
            // name leaves the class itself as the text.
            const int at = RelForm->xHeaderClassStr->IndexOf(text);
            if (at >= 0 && at < RelForm->realStr->Count()) {
                const std::string name = rtl::Trim(RelForm->realStr->Strings(at));
                if (!name.empty()) text = name;
            }
        }
        const rtl::TJSONArray* rel = JsonGetArray(obj.get(), "rel");
        // Only the first entry brings the words: class "X" with rel ["A", "B"] becomes "X,
        // released to A, B". An empty list adds nothing.
        for (int i = 0; i < JsonArrayCount(rel); ++i)
            text += (i == 0 ? ", released to " : ", ") + JsonArrayStr(rel, i, "");
        const std::string org = JsonGetStr(obj.get(), "org", "");
        // The originator is named only when it differs from the configured one, so the user's own
        // markings stay short.
        if (!org.empty() && !rtl::SameText(org, ClassificationFormat.originator))
            text += " (classified by " + org + ")";
    } catch (const std::exception&) {
        // What was built so far stands.
    }
    return text;
}

// ---- classify ----

void ClassifyFiles(const std::vector<std::string>& files) {
    // Comes before any file is read; the returned module is not needed here, as
    // ChooseClassification fetches it itself.
    RequireAgentModule();
    std::vector<std::string> empty, todo;
    std::vector<std::pair<std::string, std::string>> classified;  // file, summary
    for (const std::string& file : files) {
        if (!IsMarkableFile(file)) continue;
        // The size is tested before the marking, so an empty file is reported as empty and not
        // offered for classification.
        if (rtl::FileSize(file) == 0) {
            empty.push_back(file);
        } else if (const std::string marking = FileMarking(file); !marking.empty()) {
            classified.emplace_back(file, MarkingSummary(marking));
        } else {
            todo.push_back(file);
        }
    }

    if (!classified.empty()) {
        std::string text =
            "These files are classified already. To change their classification, open their "
            "source documents in Office and choose Sor Vane. For PDFs, export a new PDF from the "
            "updated source:";
        for (const auto& [file, summary] : classified)
            text += "\r" + rtl::ExtractFileName(file) + ":  " + summary;
        InformationBox(text);
    }
    if (!empty.empty()) {
        std::string text =
            "These files are still empty, as Explorer's New creates them - their program writes "
            "their content when it first saves them. Open them there and classify them there:";
        for (const std::string& file : empty) text += "\r" + rtl::ExtractFileName(file);
        InformationBox(text);
    }
    if (todo.empty()) return;

    const std::string marking = ChooseClassification();
    if (marking.empty()) return;
    const std::string label = Lbl(marking);

    std::unique_ptr<TOpenSSLCert> signer;
    if (!label.empty()) {
        // The key is unlocked at most once, and only if the marking has a label and at least one
        // Office package is waiting. Without a signer the files are still classified, just not
        // signed.
        for (const std::string& file : todo) {
            if (!IsOfficePackageFile(file)) continue;
            signer = UnlockOwnSigningKey();
            break;
        }
    }

    std::size_t count = 0;
    for (const std::string& file : todo) {
        const std::string temp = file + ClassifiedCopySuffix;
        const std::string signedCopy = file + SignedCopySuffix;
        try {
            // A signed copy left from an earlier run is removed before BindCopy writes to that
            // name.
            RemoveCopy(signedCopy);
            const bool ok =
                WriteClassificationProperty(file, temp, MarkingPropertyName, marking, label);
            // Names the copy that will take the file's place: the classified one, or the signed
            // one once BindCopy has succeeded. The file itself stays unchanged until
            // TryReplaceFile.
            std::string replacement = temp;
            if (ok && signer && IsOfficePackageFile(file) &&
                BindCopy(file, temp, signedCopy, *signer)) {
                RemoveCopy(temp);
                replacement = signedCopy;
            }
            if (ok && rtl::TryReplaceFile(file, replacement)) {
                ++count;
                // Tells Explorer that the item has changed, so it can show the new state.
                win::SHChangeNotify(win::SHCNE_UPDATEITEM, win::SHCNF_PATH, file);
            } else {
                // A failure reported by return value costs only this file; the loop goes on with
                // the next one.
                RemoveCopy(replacement);
                WarningBox("\"" + rtl::ExtractFileName(file) + "\" could not be classified.\r" +
                           "(is it open in its program, or read-only?)");
            }
            // Also needed after a binding that returned false, since the signed copy was then not
            // chosen as the replacement and nothing else would remove it.
            RemoveCopy(signedCopy);
        } catch (...) {
            // A copy left behind would make every later classify of the file fail.
            RemoveCopy(temp);
            RemoveCopy(temp + rtl::ExtractFileExt(file));
            RemoveCopy(signedCopy);
            // An exception ends the whole command. Files replaced in earlier rounds keep their new
            // classification.
            throw;
        }
    }
    // Lets go of the signing key as soon as the last file is done, before the notification is
    // shown.
    signer.reset();
    if (count > 0) Notify(0, "Classified", FileCountText(count) + ": " + MarkingSummary(marking));
}

// ---- sign ----

void SignFiles(const std::vector<std::string>& files) {
    RequireAgentModule();
    std::vector<std::string> signable, nothingToSign;
    for (const std::string& file : files) {
        // The label is read only from Office packages; other types go straight to the list of
        // files with nothing to sign.
        if (IsOfficePackageFile(file) && !ReadStanagLabel(file).empty())
            signable.push_back(file);
        else
            nothingToSign.push_back(file);
    }
    if (!nothingToSign.empty()) {
        std::string text =
            "These files carry no STANAG 4774 label, so there is nothing to sign. Classify them "
            "first (the configuration must have \"stanag4774\" switched on):";
        for (const std::string& file : nothingToSign) text += "\r" + rtl::ExtractFileName(file);
        InformationBox(text);
    }
    if (signable.empty()) return;

    // Unlocked only after the sorting, so nobody is asked for a key when no file can be signed.
    std::unique_ptr<TOpenSSLCert> signer = UnlockOwnSigningKey();
    if (!signer) {
        InformationBox(
            "Signing needs your own certificate. Create it in Certificate Management (Sorvane in "
            "the Start menu), then sign again.");
        return;
    }

    std::size_t count = 0;
    std::string failed;
    for (const std::string& file : signable) {
        const std::string temp = file + ClassifiedCopySuffix;
        try {
            RemoveCopy(temp);
            // The binder reads the file under its own name here, so its type is visible and no
            // second name as in BindCopy is needed.
            if (CreateBinding(file, temp, signer.get()) && rtl::TryReplaceFile(file, temp)) {
                ++count;
            } else {
                RemoveCopy(temp);
                failed += "\r" + rtl::ExtractFileName(file);
            }
        } catch (...) {
            RemoveCopy(temp);
            throw;
        }
    }
    signer.reset();
    if (!failed.empty())
        WarningBox("These files could not be signed (open in their program, or read-only?):" +
                   failed);
    if (count > 0) Notify(0, "Classification signed", FileCountText(count));
}

// ---- clear ----

void ClearFiles(const std::vector<std::string>& files) {
    RequireAgentModule();
    std::vector<std::string> kept;
    // Chosen by type only: a file without a stored marking is listed and processed as well.
    for (const std::string& file : files)
        if (IsMarkableFile(file)) kept.push_back(file);
    if (kept.empty()) return;

    std::string question = "Clear the stored classification metadata from " +
                           std::to_string(kept.size()) + " file(s)?" + "\r\r" +
                           "This removes the Explorer classification stamp. Visible headers, "
                           "footers and markings " +
                           "inside the documents remain." + "\r\r";
    for (const std::string& file : kept) question += file + "\r\n";
    if (vcl::MessageDlg(question, vcl::mtConfirmation, {vcl::mbYes, vcl::mbNo}, vcl::mbNo) !=
        vcl::mrYes)
        return;

    std::size_t count = 0;
    std::string failed;
    for (const std::string& file : kept) {
        // Declared outside the try so that the removal below also runs after an exception. It is
        // still empty if making the name itself failed.
        std::string temp;
        try {
            // The copy lies in the file's own folder under a hidden name such as
            // ".Ab3dE6gH.x9Z.sorvane", which does not depend on the file's name.
            temp = rtl::ExtractFilePath(file) + "." + RandomCopyName() + ClassifiedCopySuffix;
            if (ClearClassificationFile(file, temp, MarkingPropertyName) &&
                rtl::TryReplaceFile(file, temp)) {
                ++count;
                win::SHChangeNotify(win::SHCNE_UPDATEITEM, win::SHCNF_PATH, file);
            } else {
                failed += "\r" + rtl::ExtractFileName(file);
            }
        } catch (const std::exception& e) {
            // Unlike in ClassifyFiles and SignFiles, an exception is noted with its message and
            // the remaining files are still cleared.
            failed += "\r" + rtl::ExtractFileName(file) + ": " + e.what();
        }
        if (!temp.empty()) RemoveCopy(temp);
    }
    if (!failed.empty())
        WarningBox("Classification metadata cleared from " + FileCountText(count) + "." + "\r\r" +
                   "These files could not be updated (they may be open or read-only):" + failed);
    else
        Notify(0, "Classification cleared", FileCountText(count) + ".");
}

// ---- export ----

void ExportFiles(const std::vector<std::string>& allFiles) {
    TAddInModule& module = RequireAgentModule();
    std::vector<std::string> files;
    // Containers are left out, so an export does not pack a ".tdf" into another one.
    for (const std::string& file : allFiles)
        if (!IsContainerFile(file)) files.push_back(file);
    if (files.empty()) return;

    std::vector<std::string> markings;
    std::size_t classified = 0;
    for (const std::string& file : files) {
        // One entry per file, '' included, so markings[i] belongs to files[i] for the rest of the
        // command. Skipping an entry would give later files a wrong classification.
        markings.push_back(FileMarking(file));
        if (!markings.back().empty()) ++classified;
    }
    const bool someUnclassified = classified < files.size();

    if (classified > 0) {
        std::string text = "Each SV-TDF container is classified as its file already is:\r\n";
        for (std::size_t i = 0; i < files.size(); ++i)
            if (!markings[i].empty())
                text +=
                    "\r\n" + rtl::ExtractFileName(files[i]) + ":  " + MarkingSummary(markings[i]);
        if (someUnclassified)
            text += "\r\n\r\nFor the other files you choose a classification next.";
        const std::int32_t answer =
            ShowChoice("Sorvane - Export to TDF",
                       someUnclassified ? "Classified files keep their classification"
                                        : "The containers get the files' classification",
                       text, {"&Export", "Cancel"}, 0, 1, 2);
        if (answer != 0) return;
    }

    // Stays empty only when every file has its own marking, in which case the loop never uses it.
    std::string chosen;
    if (someUnclassified) {
        chosen = ChooseClassification();
        if (chosen.empty()) return;
    }

    // Mode, key and recipients are asked for once and hold for all files. Recipients stay null
    // unless the mode is Certificate; cancelling any of these prompts ends the command before a
    // container is written.
    std::string mode;
    rtl::SecretString key;
    if (!module.PromptKelvaroExportMode(mode, key)) return;
    std::unique_ptr<std::vector<std::string>> recipients;
    if (rtl::SameText(mode, "Certificate")) {
        recipients = module.PromptForCertificateRecipients();
        if (!recipients) return;
    }

    // Declared outside the loop so that all files share one folder. It goes when the function
    // returns.
    TExportFolder exportFolder;
    std::size_t count = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& file = files[i];
        // The full name is kept, so "plan.docx" and "plan.pdf" become "plan.docx.tdf" and
        // "plan.pdf.tdf" and do not collide.
        const std::string dest = file + ".tdf";
        if (rtl::FileExists(dest)) {
            const int answer = vcl::MessageDlg(
                "\"" + rtl::ExtractFileName(dest) + "\" exists already. Overwrite it?",
                vcl::mtConfirmation, {vcl::mbYes, vcl::mbNo, vcl::mbCancel});
            // Cancel stops the remaining files but still reaches the closing message; No skips
            // only this one.
            if (answer == vcl::mrCancel) break;
            if (answer != vcl::mrYes) continue;
        }

        std::string src = file;
        std::string marking = markings[i];
        if (marking.empty()) {
            marking = chosen;
            // Only files without a marking need a copy, because the chosen one is written there
            // and the user's file stays as it is. The first such file creates the folder.
            const std::string copy = exportFolder.Path() + rtl::ExtractFileName(file);
            // A type that stores no marking is packed as it is; its container still
            // carries the chosen one.
            if (WriteClassificationProperty(file, copy, MarkingPropertyName, chosen, Lbl(chosen)))
                src = copy;
        }
        const bool exported =
            module.KelvaroExportFile(src, marking, "", mode, key, recipients.get(), dest, true, "");
        // Deletes the copy right after its export, so copies do not pile up during a long run. The
        // comparison protects the user's own file when it was packed directly.
        if (src != file) RemoveCopy(src);
        if (exported) ++count;
    }

    // The total counts skipped and failed files too, but not the containers left out at the start:
    // with 5 files and one overwrite declined it reads "4 of 5".
    if (files.size() > 1)
        InformationBox(std::to_string(count) + " of " + std::to_string(files.size()) +
                       " files exported as SV-TDF.");
}

}  // namespace sorvane
