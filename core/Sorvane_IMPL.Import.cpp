// Opening containers: into a working copy in the shared working folder (with the sweep
// of stale copies that precedes every open, the sender confirmation and the note that
// ties the copy to its container), or as the packed file next to the container. Also the
// look-ups from a working copy to its container and the Office file dialog.
//
// A container comes from outside: its payload name becomes a path only after the safe
// file-name test, and a working copy never takes the place of an existing file, so a
// second process opening the same container gets a name of its own.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "core/DebugTrace.h"
#include "core/EventAudit.h"
#include "core/Sorvane_IMPL.h"
#include "dialogs/SorvaneDialogs.h"
#include "platform/com/LateBound.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/Zip.h"
#include "platform/vcl/Dialogs.h"
#include "platform/win/InternetMark.h"
#include "platform/win/KnownFolders.h"
#include "protection/Crypto.OpenSSL.Certificates.h"
#include "protection/FingerprintWords.h"
#include "protection/TDF.Container.h"
#include "protection/TDF.Manifest.h"
#include "protection/TDF.Orchestrator.h"
#include "protection/TdfWorkingCopy.h"
#include "protection/zelCrypt.h"

namespace sorvane {

namespace {

constexpr const char* ConfirmSenderTitle = "Sorvane - Confirm Sender";
constexpr const char* OpenThisFile = "Open this file";
constexpr const char* IntegrityWarningText =
    "The user chose to open this file after integrity validation failed.";

void ErrorBox(const std::string& text) {
    vcl::MessageDlg(text, vcl::mtError, {vcl::mbOK});
}

// A name a working copy or an extracted file may carry. A name ending in the note's
// extension would make the copy look like another copy's note.
bool IsWorkingCopyName(const std::string& name) {
    return IsSafeFileName(name) && !rtl::EndsText(".svtdf", name);
}

std::unique_ptr<TZTDFManifest> ReadManifest(const std::string& tdfPath) {
    rtl::TZipReader zip;
    OpenTdfZip(zip, tdfPath);
    std::vector<std::uint8_t> bytes;
    ReadTdfZipEntry(zip, TdfManifestEntry, bytes);
    // The strict reader refuses text that is not well-formed UTF-8.
    return TZTDFManifest::FromJson(std::string(bytes.begin(), bytes.end()));
}

// The working copy of a payload name in the working folder, created empty (0600) under a
// name no file had: the name itself, else the name with the local time of day, else the
// time of the following milliseconds. The descriptor stays open while the copy is being
// decrypted, so that the sweep of another process sees the name in use.
class TReservedCopy {
  public:
    TReservedCopy(const std::string& folder, const std::string& payloadName) {
        if (TryCreate(folder + payloadName)) return;
        const std::string base = rtl::ChangeFileExt(payloadName, "");
        const std::string ext = rtl::ExtractFileExt(payloadName);
        int h = 0, n = 0, s = 0, z = 0;
        rtl::DecodeTime(rtl::Now(), h, n, s, z);
        std::int64_t ms = ((static_cast<std::int64_t>(h) * 60 + n) * 60 + s) * 1000 + z;
        // A day's worth of names is far more than any folder holds.
        for (int tries = 0; tries < 86400000; ++tries, ms = (ms + 1) % 86400000) {
            const auto part = [ms](std::int64_t unit, std::int64_t range) {
                return int(ms / unit % range);
            };
            char stamp[16];
            std::snprintf(stamp, sizeof stamp, "%02d%02d%02d%03d", part(3600000, 24),
                          part(60000, 60), part(1000, 60), part(1, 1000));
            if (TryCreate(folder + base + "_" + stamp + ext)) return;
        }
        throw rtl::EOSError(EEXIST, "No free name for a working copy of " + payloadName);
    }
    ~TReservedCopy() { Release(); }
    TReservedCopy(const TReservedCopy&) = delete;
    TReservedCopy& operator=(const TReservedCopy&) = delete;

    const std::string& Path() const { return FPath; }
    void Release() {
        if (FFd >= 0) ::close(FFd);
        FFd = -1;
    }

  private:
    bool TryCreate(const std::string& path) {
        FFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (FFd >= 0) {
            FPath = path;
            return true;
        }
        if (errno == EEXIST) return false;
        const int err = errno;
        throw rtl::EOSError(err, "Cannot create file \"" + path + "\". " + std::strerror(err));
    }

    std::string FPath;
    int FFd = -1;
};

// Deletes what an earlier open left behind in the working folder: copies that are
// neither in use, nor changed, nor kept by the caller, then notes whose copy is gone. A
// file that cannot be deleted stays for the next open.
void SweepWorkingFolder(const std::string& folder,
                        const std::function<bool(const std::string&)>& keep) {
    std::vector<std::string> names;
    try {
        names = rtl::ListFiles(folder, "*");
    } catch (const std::exception&) {
        return;
    }
    for (const std::string& name : names) {
        const std::string path = folder + name;
        if (rtl::SameText(rtl::ExtractFileExt(name), ".svtdf")) continue;
        try {
            if (FileInUse(path) || WorkingCopyModified(path)) continue;
            if (keep && keep(path)) continue;
            rtl::FileSetAttr(path, rtl::faNormal);
            rtl::DeleteFile(path);
        } catch (const std::exception&) {
        }
    }
    try {
        names = rtl::ListFiles(folder, "*.svtdf");
    } catch (const std::exception&) {
        return;
    }
    for (const std::string& name : names) {
        const std::string note = folder + name;
        if (rtl::FileExists(rtl::ChangeFileExt(note, ""))) continue;
        try {
            rtl::FileSetAttr(note, rtl::faNormal);
            rtl::DeleteFile(note);
        } catch (const std::exception&) {
        }
    }
}

std::string ImportFilter(const std::string& appName, const std::string& extensions) {
    std::string patterns;
    for (const std::string& ext : rtl::SplitString(extensions, ';')) {
        if (ext.empty()) continue;
        if (!patterns.empty()) patterns += ";";
        patterns += "*" + ext + ".tdf";
    }
    return appName + " SV-TDF files|" + patterns + "|All SV-TDF files (*.tdf)|*.tdf";
}

bool HasExtension(const std::string& name, const std::string& extensions) {
    const std::string ext = rtl::ExtractFileExt(name);
    for (const std::string& entry : rtl::SplitString(extensions, ';'))
        if (!entry.empty() && rtl::SameText(ext, entry)) return true;
    return false;
}

bool AskSender(const std::string& text, const std::string& fingerprint) {
    return ShowCertificateChoice(ConfirmSenderTitle, text, fingerprint, true, false, OpenThisFile,
                                 "Cancel") == vcl::mrYes;
}

}  // namespace

// ---- reading containers -------------------------------------------------------------

bool ReadContainerInfo(const std::string& tdfPath, std::string& payloadName, std::string& marking,
                       std::string& alg, std::string& kid, std::string& x5c, bool& passwordOnly) {
    payloadName = rtl::ChangeFileExt(rtl::ExtractFileName(tdfPath), "");
    marking.clear();
    alg.clear();
    kid.clear();
    x5c.clear();
    passwordOnly = false;
    try {
        const std::unique_ptr<TZTDFManifest> manifest = ReadManifest(tdfPath);
        if (manifest->payload && manifest->payload->source &&
            IsWorkingCopyName(manifest->payload->source->fileName))
            payloadName = manifest->payload->source->fileName;
        else if (!IsWorkingCopyName(payloadName))
            throw rtl::Exception("The file name cannot be used for a working copy.");
        if (manifest->rootSignature) {
            alg = manifest->rootSignature->alg;
            kid = manifest->rootSignature->kid;
            x5c = manifest->rootSignature->x5c;
        }
        if (manifest->encryptionInformation &&
            !manifest->encryptionInformation->keyAccess.empty()) {
            passwordOnly = true;
            for (const TRecipientKeyAccess& entry : manifest->encryptionInformation->keyAccess)
                passwordOnly = passwordOnly && rtl::SameText(entry.accessMode, KeyAccessModePass);
        }
        marking = manifest->oRIVA->ToMarking();
        return true;
    } catch (const std::exception& e) {
        payloadName.clear();
        marking.clear();
        alg.clear();
        kid.clear();
        x5c.clear();
        passwordOnly = false;
        ErrorBox(std::string("This is not a valid SV-TDF file.\r") + e.what());
        return false;
    }
}

std::string ContainerMarking(const std::string& tdfPath) {
    try {
        return ReadManifest(tdfPath)->oRIVA->ToMarking();
    } catch (const std::exception&) {
        return {};
    }
}

bool ConfirmTdfSigner(const std::string& alg, const std::string& kid, const std::string& x5c,
                      bool passwordOnly) {
    if (rtl::SameText(alg, RootSignatureHmacAlg)) {
        // The HMAC is keyed from the content key: whoever could open the file could have
        // rewritten it. Only a password entry limits that to those who know the password.
        if (passwordOnly) return true;
        return AskSender(
            "This file is not signed by a certificate: anyone who could open it may have changed "
            "its content and "
            "classification.\r\rConfirm with the sender that they sent you this file before you "
            "open it.\r\rOpen "
            "the file? This does not remember the sender for future files.",
            {});
    }

    std::unique_ptr<TOpenSSLCert> signer;
    const auto loadSigner = [&] {
        if (signer) return;
        signer = TCertLoader::LoadFromBase64(x5c);
        if (!signer->HasCertificate())
            throw rtl::Exception("The signer's certificate in the file cannot be read.");
    };
    std::string id = kid;
    if (id.empty()) {
        loadSigner();
        id = signer->GetCertificateID();
    }

    std::string genericId;
    try {
        genericId = GenericRecipientId();
    } catch (const std::exception&) {
        // Without the generic recipient its key signs nothing here; the signer is then
        // asked about as any unknown one.
    }
    if (!genericId.empty() && rtl::SameText(id, genericId))
        return AskSender(
            "This file is signed with the Sorvane Generic key, which every Sorvane installation "
            "has.\rThe sender "
            "cannot be identified, and anyone with Sorvane could have changed the file's "
            "classification.\r\rConfirm "
            "with the sender that they sent you this file before you open it.\r\rOpen the file? "
            "This does not "
            "remember the sender for future files.",
            {});

    const std::string folder = IdentityFolder();
    if (!folder.empty() && rtl::DirectoryExists(folder)) {
        std::vector<std::string> files;
        try {
            files = rtl::ListFiles(folder, "*.crt");
        } catch (const std::exception&) {
        }
        for (const std::string& name : files) {
            try {
                if (rtl::SameText(LoadCertificateFile(folder + name)->GetCertificateID(), id))
                    return true;
            } catch (const std::exception&) {
                // A file that does not load trusts nobody.
            }
        }
    }

    loadSigner();
    return AskSender(
        "This file is signed by a certificate that is not in your trusted certificates:\r\r" +
            CertificateSummaryText(*signer) + "\r\r" +
            "Confirm the fingerprint, its words or its safety number with the sender (by phone or "
            "in "
            "person) before you open the file." +
            "\r\r" + "Opening this file does not add this sender to your trusted certificates." +
            "\r\r" + "Fingerprint (SHA-256):",
        FingerprintBlock(id));
}

void CopyZoneIdentifier(const std::string& source, const std::string& target) {
    const std::optional<std::string> mark = win::ReadInternetMark(source);
    if (!mark) return;
    try {
        win::WriteInternetMark(target, *mark);
    } catch (const std::exception&) {
        if (AddInModule != nullptr)
            AddInModule->AddToLog("WARNING - the internet mark could not be given to " + target);
    }
}

bool ShowOfficeFileDialog(com::IDispatch* dialog) {
    com::DispPut(dialog, "InitialFileName",
                 com::TVariant(GetSpecialFolder(win::CSIDL_PERSONAL) + "/"));
    if (com::DispCall(dialog, "Show").AsInteger() != -1) return false;
    com::DispCall(dialog, "Execute");
    return true;
}

bool ConfirmReplaceFile(const std::string& fileName) {
    if (!rtl::FileExists(fileName)) return true;
    const std::string text = "\"" + rtl::ExtractFileName(fileName) + "\" already exists in" + "\r" +
                             rtl::ExtractFileDir(fileName) + "." + "\r" + "\r" + "Replace it?";
    return vcl::MessageDlg(text, vcl::mtWarning, {vcl::mbYes, vcl::mbNo}, vcl::mbNo) == vcl::mrYes;
}

// ---- working copies -----------------------------------------------------------------

std::string TAddInModule::TdfOriginOf(const std::string& docPath) const {
    TWorkingCopyNote note;
    return ReadWorkingCopyNote(docPath, note) ? note.container : std::string();
}

void TAddInModule::RememberTdfOrigin(const std::string& docPath, const std::string& tdfPath) {
    // Two paths that differ in case are two files here.
    TWorkingCopyNote note;
    if (ReadWorkingCopyNote(docPath, note) && note.container == tdfPath) return;
    CreateWorkingCopyNote(docPath, tdfPath, FileTimeOf(docPath), {});
}

bool TAddInModule::PrepareTDFImport(const std::string& kind, const std::string& appName,
                                    const std::string& extensions, std::string& docPath,
                                    std::string& markingJSON, bool& readOnly,
                                    const std::string& ATdfPath, bool AAskReadOnly) {
    docPath.clear();
    markingJSON.clear();
    readOnly = false;

    std::string tdfPath = ATdfPath;
    if (tdfPath.empty()) {
        vcl::TOpenDialog dialog(nullptr);
        dialog.SetTitle("Import SV-TDF Container");
        dialog.SetFilter(ImportFilter(appName, extensions));
        dialog.SetOptions(vcl::ofFileMustExist);
        if (!dialog.Execute()) return false;
        tdfPath = dialog.FileName();
    }

    const std::string folder = WorkingFolder();
    rtl::ForceDirectories(folder, true);
    SweepWorkingFolder(folder, FKeepWorkingCopy);

    std::string payloadName, marking, alg, kid, x5c;
    bool passwordOnly = false;
    if (!ReadContainerInfo(tdfPath, payloadName, marking, alg, kid, x5c, passwordOnly))
        return false;

    if (!extensions.empty() && !HasExtension(payloadName, extensions)) {
        ErrorBox("This SV-TDF file contains \"" + payloadName + "\", which " + appName +
                 " does not open." + "\r" + "(import it in the application for that file type)");
        return false;
    }

    bool asReadOnly = false;
    if (AAskReadOnly) {
        const std::int32_t answer = ShowChoice(
            "Sorvane - Open protected file", "How would you like to open this " + kind + "?",
            rtl::ExtractFileName(tdfPath), {"Open &read-only", "Open for &editing", "Cancel"}, 0, 2,
            3);
        if (answer == 0)
            asReadOnly = true;
        else if (answer != 1)
            return false;
    }

    // The name is taken before anything is decrypted: no existing file is written over.
    // A failed decryption leaves the empty or partial copy, without note, to the next
    // sweep.
    TReservedCopy copy(folder, payloadName);
    const std::string path = copy.Path();
    bool verified = false;
    const std::int32_t code = OpenProtectedFileLenient(tdfPath, path, verified);
    copy.Release();
    if (code == crCancelled) return false;
    if (code != crDone) {
        ErrorBox("Import from SV-TDF failed.\r" + CryptResultText(code));
        return false;
    }

    if (verified) {
        bool confirmed = false;
        try {
            confirmed = ConfirmTdfSigner(alg, kid, x5c, passwordOnly);
        } catch (...) {
            rtl::TryDeleteFile(path);
            throw;
        }
        if (!confirmed) {
            rtl::TryDeleteFile(path);
            return false;
        }
    }

    CopyZoneIdentifier(tdfPath, path);
    CreateWorkingCopyNote(path, tdfPath, FileTimeOf(path),
                          verified ? std::string() : IntegrityWarningText);
    if (asReadOnly)
        rtl::FileSetAttr(path, (rtl::FileGetAttr(path) & rtl::faHidden) | rtl::faReadOnly);

    GetAudit().Read("tdf:" + path, tdfPath, marking, "");

    docPath = path;
    markingJSON = marking;
    readOnly = asReadOnly;
    return true;
}

bool TAddInModule::ExportTdfPayload(const std::string& tdfPath) {
    std::string payloadName, marking, alg, kid, x5c;
    bool passwordOnly = false;
    if (!ReadContainerInfo(tdfPath, payloadName, marking, alg, kid, x5c, passwordOnly))
        return false;

    const std::string target = rtl::ExtractFilePath(tdfPath) + payloadName;
    if (!ConfirmReplaceFile(target)) return false;

    // The plaintext is written beside the target into a file without a name, which goes
    // with this object on every way out and takes the target's place only once the
    // signer is confirmed.
    rtl::TTempFile temp(target);
    const std::int32_t code = OpenProtectedFileStrict(tdfPath, temp.Path());
    if (code != crDone) {
        ErrorBox("The original file could not be exported.\r" + CryptResultText(code));
        return false;
    }
    if (!ConfirmTdfSigner(alg, kid, x5c, passwordOnly)) return false;

    rtl::TPlaceOptions place;
    place.NewMode = 0600;
    place.PrivateMode = true;
    if (temp.TryCommit(place) != 0) {
        ErrorBox(target + " could not be written - is it open in a program?");
        return false;
    }

    CopyZoneIdentifier(tdfPath, target);
    GetAudit().Write("extract:" + target, "ExportOriginal", target, marking, false, "", tdfPath);
    Notify(0, "Original file exported", target);
    return true;
}

}  // namespace sorvane
