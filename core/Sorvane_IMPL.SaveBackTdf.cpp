// Saving a working copy back into its container: one attempt under the container's
// update lock, the choices after a failed one (retry, a new container, keep, discard),
// writing the copy into a new container, and offering kept changes again at start-up.
//
// What a crash may leave is decided by three rules. The working copy is only read
// (hashed, copied, encrypted). The container changes only by one rename of a complete
// new file, and only while its SHA-256 is still the one read when the lock was taken.
// The note is rewritten, whole, only after that rename. So a process that dies at any
// moment leaves the old container or the complete new one, and a note that either still
// counts the copy as modified (the next start offers it again) or matches the new
// container. What can stay behind is read by nothing: the lock's side file, a ".new"
// file beside the container (removed by the next save back of that container), a staged
// folder in the working folder, the PIN test file in the private temporary folder.
//
// The container comes from outside: its root signature is proven before its mode,
// recipients, signer or marking are used for anything.

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/EventAudit.h"
#include "core/JsonUtils.h"
#include "core/MarkingRules.h"
#include "core/Sorvane_IMPL.h"
#include "dialogs/SorvaneDialogs.h"
#include "labels/LabelReader.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/TempFiles.h"
#include "platform/rtl/Zip.h"
#include "platform/vcl/Dialogs.h"
#include "platform/win/ShellCalls.h"
#include "protection/Crypto.OpenSSL.Certificates.h"
#include "protection/FingerprintWords.h"
#include "protection/TDF.Container.h"
#include "protection/TDF.Manifest.h"
#include "protection/TDF.Orchestrator.h"
#include "protection/TDF.PayloadProcessor.h"
#include "protection/TdfWorkingCopy.h"
#include "protection/zelCrypt.h"

namespace sorvane {

namespace {

// Status of one attempt.
constexpr std::int32_t sbSaved = 0;
constexpr std::int32_t sbDeclined = 1;
constexpr std::int32_t sbNewContainerOnly = 2;
constexpr std::int32_t sbFailed = 3;

// What the choice after a failed attempt gives.
constexpr std::int32_t chRetry = 4;
constexpr std::int32_t chNewContainer = 100;
constexpr std::int32_t chKeep = 101;
constexpr std::int32_t chDiscard = 102;

constexpr const char* ModeNone = "None";
constexpr const char* ModePin = "PIN";
constexpr const char* ModeCertificate = "Certificate";
constexpr const char* ModeGeneric = "Generic";

constexpr const char* RecoveryReason =
    "They were saved into the working copy, but not into the container - Office, Sorvane or "
    "Windows was closed first, or you chose to keep them for later.";

// A file removed when the scope ends, however it ends; a missing one is fine.
class TRemovedFile {
  public:
    explicit TRemovedFile(std::string path) : FPath(std::move(path)) {}
    ~TRemovedFile() { rtl::TryDeleteFile(FPath); }
    TRemovedFile(const TRemovedFile&) = delete;
    TRemovedFile& operator=(const TRemovedFile&) = delete;
    const std::string& Path() const { return FPath; }

  private:
    std::string FPath;
};

// A folder removed with its content when the scope ends.
class TRemovedFolder {
  public:
    explicit TRemovedFolder(std::string path) : FPath(std::move(path)) {}
    ~TRemovedFolder() {
        try {
            rtl::DeleteTree(FPath);
        } catch (const std::exception&) {
            // Read by nothing; the working folder is private.
        }
    }
    TRemovedFolder(const TRemovedFolder&) = delete;
    TRemovedFolder& operator=(const TRemovedFolder&) = delete;

  private:
    std::string FPath;
};

// What an attempt takes from the container's manifest, once its root signature holds.
struct TContainerFacts {
    std::string mode;  // "None", "PIN", "Certificate" or "Generic"
    // Certificate ids of the entries that are neither the generic recipient's nor a
    // password's, each once (without regard to case), in manifest order.
    std::vector<std::string> recipientIds;
    std::string signerKid;
    std::string signerText;  // '' when the root signature carries no certificate
    std::string marking;
    std::string objectId;
    std::string originator;
    // The name the payload keeps: the manifest's when a working copy may carry it, else
    // the container's name without its extension.
    std::string payloadName;
};

std::string ManifestText(const std::string& tdf) {
    rtl::TZipReader zip;
    OpenTdfZip(zip, tdf);
    std::vector<std::uint8_t> bytes;
    ReadTdfZipEntry(zip, TdfManifestEntry, bytes);
    return std::string(bytes.begin(), bytes.end());
}

bool HasPasswordEntry(const TZTDFManifest& m) {
    if (!m.encryptionInformation) return false;
    return std::any_of(m.encryptionInformation->keyAccess.begin(),
                       m.encryptionInformation->keyAccess.end(), [](const TRecipientKeyAccess& e) {
                           return rtl::SameText(e.accessMode, KeyAccessModePass);
                       });
}

// The mode and recipients. Without a generic recipient in this installation every entry
// counts as a certificate holder's: the new container is still made only for ids the old
// one named, and only for those whose certificates the identity folder holds.
void TakeModeAndRecipients(const TZTDFManifest& m, TContainerFacts& facts) {
    if (!m.payload || !m.payload->isEncrypted) {
        facts.mode = ModeNone;
        return;
    }
    if (HasPasswordEntry(m)) {
        facts.mode = ModePin;
        return;
    }
    std::string genericId;
    try {
        genericId = GenericRecipientId();
    } catch (const std::exception&) {
    }
    if (m.encryptionInformation)
        for (const TRecipientKeyAccess& e : m.encryptionInformation->keyAccess) {
            if (!genericId.empty() && rtl::SameText(e.kid, genericId)) continue;
            const bool known =
                std::any_of(facts.recipientIds.begin(), facts.recipientIds.end(),
                            [&](const std::string& id) { return rtl::SameText(id, e.kid); });
            if (!known) facts.recipientIds.push_back(e.kid);
        }
    facts.mode = facts.recipientIds.empty() ? ModeGeneric : ModeCertificate;
}

// Reads the manifest and proves it before anything of it is used. A certificate root
// signature is checked here; an HMAC root only proves itself with the content key, which
// the PIN test of a PIN container opens (with the full integrity check). An HMAC root
// without a password entry cannot be proven by anyone here.
TContainerFacts ReadProvenFacts(const std::string& tdf) {
    const std::string json = ManifestText(tdf);
    const std::unique_ptr<TZTDFManifest> m = TZTDFManifest::FromJson(json);
    if (!m->rootSignature) throw ETdfIntegrityError("The container carries no root signature.");
    const TRootSignature& root = *m->rootSignature;
    const bool hmac = rtl::SameTextAscii(root.alg, RootSignatureHmacAlg);
    if (hmac) {
        if (!HasPasswordEntry(*m) || !m->payload || !m->payload->isEncrypted)
            throw ETdfIntegrityError(
                "The container's root signature is an HMAC and it has no PIN: its recipients, "
                "sender and classification cannot be verified.");
    } else {
        VerifyRootSignature(*m, json, TBytes(), TBytes());
    }

    TContainerFacts facts;
    facts.signerKid = root.kid;
    if (!root.x5c.empty()) {
        const std::unique_ptr<TOpenSSLCert> signer = TCertLoader::LoadFromBase64(root.x5c);
        if (signer->HasCertificate()) {
            if (facts.signerKid.empty()) facts.signerKid = signer->GetCertificateID();
            facts.signerText =
                signer->GetDisplayName() + " (" + FingerprintToWords(facts.signerKid) + ")";
        }
    }
    TakeModeAndRecipients(*m, facts);
    facts.marking = m->oRIVA->ToMarking();
    facts.originator = m->oRIVA->org;
    facts.objectId = m->objectId;

    facts.payloadName = rtl::ChangeFileExt(rtl::ExtractFileName(tdf), "");
    if (m->payload && m->payload->source && IsSafeFileName(m->payload->source->fileName) &&
        !rtl::EndsText(".svtdf", m->payload->source->fileName))
        facts.payloadName = m->payload->source->fileName;
    return facts;
}

// The certificate id of the own identity; '' when there is none or it does not load.
std::string OwnCertificateId() {
    try {
        if (TECCCert.myECCCertName.empty()) return {};
        const std::string path = CertificateFilePath(TECCCert.myECCCertName, true);
        if (path.empty()) return {};
        return LoadCertificateFile(path)->GetCertificateID();
    } catch (const std::exception&) {
        return {};
    }
}

// The PIN opens the container, every check included. The plaintext goes to the private
// temporary folder and is gone again before this returns, whatever happened.
bool PinOpensContainer(const std::string& tdf, const rtl::SecretString& pin) {
    const TRemovedFile plain(rtl::PathJoin(rtl::PrivateTempFolder(), rtl::NewGuidText()));
    try {
        TTDFManager::DecryptFile(tdf, plain.Path(), nullptr, pin, false);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Asks for the container's PIN until it opens the container; false when the person
// gives up.
bool ProveContainerPin(const std::string& tdf, rtl::SecretString& pin) {
    for (;;) {
        rtl::SecretString typed;
        if (!PromptSecret(
                "Sorvane - PIN",
                "Enter the PIN of " + rtl::ExtractFileName(tdf) + " to save your changes into it:",
                typed) ||
            typed.Empty())
            return false;
        if (PinOpensContainer(tdf, typed)) {
            pin = std::move(typed);
            return true;
        }
        if (vcl::MessageDlg("This is not the PIN of the container.", vcl::mtWarning,
                            {vcl::mbRetry, vcl::mbCancel}) != vcl::mrRetry)
            return false;
    }
}

// Names (certificate file names without extension) of the identity folder's
// certificates that are recipients, one per recipient id; missing counts the ids no
// file has.
std::vector<std::string> RecipientNames(const std::vector<std::string>& ids, int& missing) {
    std::vector<std::string> names;
    std::vector<bool> found(ids.size(), false);
    const std::string folder = IdentityFolder();
    std::vector<std::string> files;
    if (!folder.empty() && rtl::DirectoryExists(folder)) {
        try {
            files = rtl::ListFiles(folder, "*.crt");
        } catch (const std::exception&) {
        }
    }
    for (const std::string& file : files) {
        std::string id;
        try {
            id = LoadCertificateFile(folder + file)->GetCertificateID();
        } catch (const std::exception&) {
            continue;
        }
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (!found[i] && rtl::SameText(ids[i], id)) {
                found[i] = true;
                names.push_back(rtl::ChangeFileExt(file, ""));
            }
    }
    missing = static_cast<int>(std::count(found.begin(), found.end(), false));
    return names;
}

// New files of earlier save backs of this container that ended before their rename:
// under the container's lock nobody else is writing one.
void RemoveStaleNewFiles(const std::string& tdf) {
    try {
        const std::string folder = rtl::ExtractFilePath(tdf);
        const std::string prefix = rtl::ExtractFileName(tdf) + ".{";
        for (const std::string& name : rtl::ListFiles(folder, "*.new"))
            if (name.starts_with(prefix) && name.size() == prefix.size() + 41 &&
                name[name.size() - 5] == '}')
                rtl::TryDeleteFile(folder + name);
    } catch (const std::exception&) {
        // Only tidying.
    }
}

// The same file: the same path, or the same device and inode.
bool SameFile(const std::string& a, const std::string& b) {
    if (rtl::ExpandFileName(a) == rtl::ExpandFileName(b)) return true;
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::string WithoutTdfExtension(std::string name) {
    if (rtl::EndsText(".tdf", name)) name.resize(name.size() - 4);
    return name;
}

}  // namespace

std::string FileSha256Hex(const std::string& fileName) {
    rtl::TFileStream file(fileName, rtl::TFileMode::fmOpenRead);
    TSha256 hash;
    std::array<std::uint8_t, 4096> block{};
    for (;;) {
        const std::size_t n = file.Read(block.data(), block.size());
        if (n == 0) break;
        hash.Update(block.data(), n);
    }
    const TSHA256Digest digest = hash.Final();
    std::string hex;
    hex.reserve(64);
    for (const std::uint8_t b : digest) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", b);
        hex += pair;
    }
    return hex;
}

void TAddInModule::SaveBack(const std::string& docPath, const std::string& marking) {
    for (;;) {
        std::string reason;
        std::int32_t status = sbFailed;
        try {
            status = SaveBackToTdf(docPath, marking, reason);
        } catch (const std::exception& e) {
            status = sbFailed;
            reason = "Error: " + rtl::ExceptionText(e);
        }
        if (status == sbSaved) return;
        if (!OfferUnsavedChanges(docPath, marking, status, reason)) return;
    }
}

std::int32_t TAddInModule::SaveBackToTdf(const std::string& docPath, const std::string& marking,
                                         std::string& reason) {
    // The copy's time before anything is asked: a save made during the questions is not
    // counted as saved into the container.
    const rtl::TDateTime docTime = FileTimeOf(docPath);
    TWorkingCopyNote note;
    const bool hasNote = ReadWorkingCopyNote(docPath, note);
    const std::string tdf = hasNote ? note.container : std::string();

    if (hasNote && !note.integrityWarning.empty()) {
        reason =
            "The original integrity was not validated. Use Save as new container to keep your "
            "changes separately.";
        return sbNewContainerOnly;
    }
    if (tdf.empty()) {
        reason = "The document is not a working copy of a container.";
        return sbFailed;
    }
    if (!rtl::FileExists(tdf)) {
        reason = "The container is no longer there - it was moved, renamed or deleted.";
        return sbFailed;
    }

    // Raises at once when another writer holds it.
    const TFileUpdateLock lock(tdf);
    RemoveStaleNewFiles(tdf);
    const std::string hashBefore = FileSha256Hex(tdf);
    const TContainerFacts facts = ReadProvenFacts(tdf);

    const std::string ownId = OwnCertificateId();
    const std::string ownOrg = ClassificationFormat.originator.empty()
                                   ? std::string("Sorvane")
                                   : ClassificationFormat.originator;
    const std::string newMarking =
        marking.empty() || SameMarking(marking, facts.marking) ? facts.marking : marking;

    const bool changed = ContainerChanged(docPath);
    reason = changed
                 ? "The container was changed elsewhere after you opened the document; you chose "
                   "not to overwrite it."
                 : "You chose not to overwrite the container.";
    std::string question = "Save your changes back into the SV-TDF container?\r" + tdf + "\r\r";
    if (changed)
        question +=
            "The container was changed elsewhere after you opened the document - overwriting it "
            "loses those changes.\r\r";
    question += "The container is overwritten with this document.";
    if (!facts.originator.empty() && !rtl::SameText(facts.originator, ownOrg))
        question += "\rIt comes from " + facts.originator + ".";
    if (ownId.empty() || !rtl::SameText(ownId, facts.signerKid))
        question += "\rIt was created by " +
                    (facts.signerText.empty() ? std::string("someone else") : facts.signerText) +
                    "; the new container is signed by you.";
    if (vcl::MessageDlg(question, vcl::mtWarning, {vcl::mbYes, vcl::mbNo},
                        changed ? vcl::mbNo : vcl::mbYes) != vcl::mrYes)
        return sbDeclined;

    reason = "The container's PIN was not entered.";
    rtl::SecretString pin;
    if (facts.mode == ModePin && !ProveContainerPin(tdf, pin)) return sbDeclined;

    std::vector<std::string> names;
    if (facts.mode == ModeCertificate) {
        int missing = 0;
        names = RecipientNames(facts.recipientIds, missing);
        reason =
            "Recipients of the container are not in your trusted certificates; you chose not to "
            "save.";
        if (missing > 0 &&
            vcl::MessageDlg(std::to_string(missing) +
                                " recipient(s) of the container are not in your trusted "
                                "certificates and would lose access." +
                                "\r" + "Save anyway?",
                            vcl::mtWarning, {vcl::mbYes, vcl::mbNo}) != vcl::mrYes)
            return sbDeclined;
        if (names.empty()) {
            reason = "None of the container's recipients is in your trusted certificates.";
            return sbFailed;
        }
    }

    reason = "The new container could not be written.";
    const TRemovedFile newFile(tdf + "." + rtl::NewGuidText() + ".new");
    if (!ExportWorkingCopy(docPath, tdf, newMarking, facts.mode, pin,
                           facts.mode == ModeCertificate ? &names : nullptr, newFile.Path(), false,
                           facts.objectId, facts.payloadName))
        return sbFailed;

    if (FileSha256Hex(tdf) != hashBefore) {
        reason =
            "The container changed during this save. Your working copy is retained; retry or "
            "save a new container.";
        return sbFailed;
    }
    // The new file takes the container's mode and owner before it takes its place.
    if (!rtl::TryReplaceFile(tdf, newFile.Path())) {
        reason = "The container could not be replaced - is it open elsewhere?";
        return sbFailed;
    }

    CreateWorkingCopyNote(docPath, tdf, docTime, {});
    GetAudit().Write("tdf:" + tdf, "Save", tdf, newMarking, false, facts.marking, "");
    reason.clear();
    win::SHChangeNotify(win::SHCNE_UPDATEITEM, win::SHCNF_PATH, tdf);
    Notify(0, "Saved into the SV-TDF container", rtl::ExtractFileName(tdf));
    return sbSaved;
}

bool TAddInModule::ExportWorkingCopy(const std::string& docPath, const std::string& AContainer,
                                     const std::string& marking, const std::string& mode,
                                     const rtl::SecretString& pin,
                                     const std::vector<std::string>* ARecipients,
                                     const std::string& ADest, bool ANotify,
                                     const std::string& AObjectId,
                                     const std::string& APayloadName) {
    const std::string dest = ADest.empty() ? AContainer : ADest;
    // Names that differ in case are different names here.
    if (APayloadName.empty() || APayloadName == rtl::ExtractFileName(docPath))
        return KelvaroExportFile(docPath, marking, "", mode, pin, ARecipients, dest, ANotify,
                                 AObjectId);

    // The container carries the name the person expects, not the working copy's
    // time-stamped one.
    const std::string folder = WorkingFolder() + rtl::NewGuidText();
    const std::string staged = rtl::PathJoin(folder, APayloadName);
    const TRemovedFolder removed(folder);
    try {
        rtl::ForceDirectories(folder, true);
        rtl::CopyFile(docPath, staged, false);
    } catch (const rtl::EOSError& e) {
        vcl::MessageDlg("The document could not be prepared for the container " +
                            rtl::ExtractFileName(AContainer) + "." + "\r" +
                            rtl::SysErrorMessage(e.Code()),
                        vcl::mtError, {vcl::mbOK});
        return false;
    }
    return KelvaroExportFile(staged, marking, "", mode, pin, ARecipients, dest, ANotify, AObjectId);
}

bool TAddInModule::OfferUnsavedChanges(const std::string& docPath, const std::string& marking,
                                       std::int32_t status, const std::string& reason) {
    const std::string tdf = TdfOriginOf(docPath);
    const std::int32_t proposed =
        status == sbNewContainerOnly || !rtl::FileExists(tdf) || ContainerChanged(docPath)
            ? chNewContainer
        : status == sbFailed ? chRetry
                             : chKeep;

    std::vector<std::pair<std::int32_t, std::string>> choices;
    if (status != sbNewContainerOnly) choices.emplace_back(chRetry, "&Retry");
    choices.emplace_back(chNewContainer, "Save as &new container...");
    choices.emplace_back(chKeep, "&Keep for later");
    choices.emplace_back(chDiscard, "&Discard changes");
    std::vector<std::string> captions;
    std::int32_t defaultIndex = 0;
    std::int32_t keepIndex = 0;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        captions.push_back(choices[i].second);
        if (choices[i].first == proposed) defaultIndex = static_cast<std::int32_t>(i);
        if (choices[i].first == chKeep) keepIndex = static_cast<std::int32_t>(i);
    }

    const std::string name = rtl::ExtractFileName(docPath);
    for (;;) {
        const std::int32_t index =
            ShowChoice("Sorvane", "Your changes to " + name + " are not in the SV-TDF container",
                       tdf + "\r\n\r\n" + reason, captions, defaultIndex, keepIndex, 0);
        const std::int32_t choice = index >= 0 && index < static_cast<std::int32_t>(choices.size())
                                        ? choices[static_cast<std::size_t>(index)].first
                                        : chKeep;
        if (choice == chRetry) return true;
        if (choice == chNewContainer) {
            if (SaveAsNewContainer(docPath, marking)) return false;
            continue;
        }
        if (choice == chDiscard) {
            if (vcl::MessageDlg("Discard your changes to " + name + "?" + "\r\r" +
                                    "They are not saved into the container, and are deleted with "
                                    "the working copy. " +
                                    "This cannot be undone.",
                                vcl::mtWarning, {vcl::mbYes, vcl::mbNo}, vcl::mbNo) != vcl::mrYes)
                continue;
            // An application that still has the copy open keeps it; its changes are no
            // longer offered.
            if (FileInUse(docPath))
                MarkWorkingCopyDiscarded(docPath);
            else
                DeleteWorkingCopy(docPath, true);
            return false;
        }
        return false;
    }
}

std::string TAddInModule::ChooseNewContainer(const std::string& tdf) {
    const std::string base = WithoutTdfExtension(rtl::ExtractFileName(tdf));
    const std::string proposal =
        rtl::ChangeFileExt(base, "") + " (changed)" + rtl::ExtractFileExt(base) + ".tdf";
    const std::string folder = rtl::ExtractFileDir(tdf);
    for (;;) {
        vcl::TSaveDialog dialog(nullptr);
        dialog.SetTitle("Sorvane - Save as a new SV-TDF container");
        dialog.SetFilter("SV-TDF files (*.tdf)|*.tdf");
        dialog.SetDefaultExt("tdf");
        if (!folder.empty() && rtl::DirectoryExists(folder)) dialog.SetInitialDir(folder);
        dialog.SetFileName(proposal);
        dialog.SetOptions(vcl::ofOverwritePrompt | vcl::ofPathMustExist);
        if (!dialog.Execute()) return {};

        std::string path = rtl::ExpandFileName(dialog.FileName());
        if (!rtl::SameText(rtl::ExtractFileExt(path), ".tdf")) {
            path += ".tdf";
            // The dialog asked about the name typed, not about this one.
            if (!ConfirmReplaceFile(path)) continue;
        }
        if (!tdf.empty() && SameFile(path, tdf)) {
            vcl::MessageDlg("This is the container the document came from - choose another name.",
                            vcl::mtWarning, {vcl::mbOK});
            continue;
        }
        return path;
    }
}

bool TAddInModule::SaveAsNewContainer(const std::string& docPath, const std::string& marking) {
    const std::string tdf = TdfOriginOf(docPath);
    const std::string newTdf = ChooseNewContainer(tdf);
    if (newTdf.empty()) return false;

    const std::string m = marking.empty() ? ContainerMarking(tdf) : marking;
    if (m.empty()) {
        vcl::MessageDlg(
            "The document has no classification, and the container's cannot be read.\rClassify "
            "the document, save it, and choose \"Save as new container\" again.",
            vcl::mtWarning, {vcl::mbOK});
        return false;
    }

    std::string mode;
    rtl::SecretString pin;
    if (!PromptKelvaroExportMode(mode, pin)) return false;

    // Taken before the copy is read: a save during the export still counts as not in
    // the container.
    const rtl::TDateTime saved = FileTimeOf(docPath);
    if (!ExportWorkingCopy(docPath, newTdf, m, mode, pin, nullptr, "", true, "",
                           WithoutTdfExtension(rtl::ExtractFileName(newTdf))))
        return false;
    // The copy belongs to the new container now, as an ordinary working copy.
    CreateWorkingCopyNote(docPath, newTdf, saved, {});
    return true;
}

void TAddInModule::RecoverWorkingCopies(const std::string& types, bool others) {
    std::string folder;
    try {
        folder = WorkingFolder();
    } catch (const std::exception&) {
        return;
    }
    if (!rtl::DirectoryExists(folder)) return;
    std::vector<std::string> notes;
    try {
        notes = rtl::ListFiles(folder, "*.svtdf");
    } catch (const std::exception&) {
        return;
    }
    const std::vector<std::string> listed = rtl::SplitString(types, ';');
    for (const std::string& note : notes) {
        const std::string doc = folder + note.substr(0, note.size() - 6);
        try {
            const std::string ext = rtl::ExtractFileExt(doc);
            const bool member =
                !ext.empty() &&
                std::any_of(listed.begin(), listed.end(), [&](const std::string& t) {
                    return !t.empty() && rtl::SameText(t, ext);
                });
            if (member == others) continue;
            if (!WorkingCopyModified(doc) || FileInUse(doc)) continue;
            const std::string marking = MarkingPropertyName.empty()
                                            ? std::string()
                                            : ReadClassificationProperty(doc, MarkingPropertyName);
            if (OfferUnsavedChanges(doc, marking, sbFailed, RecoveryReason)) SaveBack(doc, marking);
        } catch (const std::exception& e) {
            AddToLog("ERROR - offering the changes of a working copy failed: " +
                     rtl::ExceptionText(e));
        }
    }
}

}  // namespace sorvane
