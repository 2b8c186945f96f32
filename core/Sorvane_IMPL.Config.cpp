// Fetching the administrator's configuration and deciding whether to trust it: the
// machine's two sources, the download, the syntax, completeness and signature tests, the
// per-user accepted copy, and what the user is told when a source fails.

#include <memory>
#include <mutex>

#include "core/DebugTrace.h"
#include "core/JsonUtils.h"
#include "core/Sorvane_IMPL.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Http.h"
#include "platform/rtl/Strings.h"
#include "platform/vcl/Dialogs.h"
#include "platform/win/ProcessIdentity.h"
#include "platform/win/Registry.h"
#include "platform/win/Resources.h"
#include "protection/Crypto.OpenSSL.Certificates.h"
#include "protection/Crypto.OpenSSL.Primitives.h"

namespace sorvane {

using rtl::TJSONObject;

namespace {

// A download larger than this is no configuration.
constexpr std::int64_t MaxConfigDownload = 2097152;
constexpr std::int32_t DownloadTimeoutMs = 10000;

const char* const SourceLabels[] = {"", "PRIMARY", "SECONDARY"};

const char* const SectionObjects[] = {
    "sorvane_control", "classification_formatting", "outlook_control", "word_document_control",
    "excel_control",   "powerPoint_control",        "version_control", "crypto_control"};
const char* const SectionArrays[] = {"classifications", "quickSelect", "release_markings",
                                     "release_groups"};

const char* const NotReached = "could not be reached";
const char* const NotValid = "is not a valid configuration file";
const char* const NotComplete = "is not complete (a section or the classifications are missing)";
const char* const NotTrusted =
    "failed its integrity check (its signature does not match - it is not signed, or was changed)";

bool IsWebAddress(const std::string& name) {
    return rtl::SameTextAscii(name.substr(0, 4), "HTTP");
}

// A source as logs and messages show it: a web address without its user-info and query,
// which may hold credentials.
std::string Shown(const std::string& name) {
    return IsWebAddress(name) ? rtl::UrlForDisplay(name) : name;
}

// ---- the signer ----

std::mutex SignerMutex;
// Owned by KeepSigner's holder; null until a signer loaded.
const TOpenSSLCert* Signer = nullptr;
// Tests only: a signer installed in place of the library's own.
bool SignerReplaced = false;

// Takes over the signer for the rest of the process. The holder is made on the first
// call, after OpenSSL has started, so that at exit it is freed before OpenSSL cleans up.
void KeepSigner(std::unique_ptr<TOpenSSLCert> cert) {
    static std::unique_ptr<TOpenSSLCert> holder;
    holder = std::move(cert);
    Signer = holder.get();
}

std::unique_ptr<TOpenSSLCert> LoadLibrarySigner() {
    const auto pem =
        win::FindResource(win::GetModuleHandleOf(reinterpret_cast<const void*>(&LoadLibrarySigner)),
                          "ConfigSignerCert");
    if (!pem) return nullptr;
    return TCertLoader::LoadCertificate(
        std::string(reinterpret_cast<const char*>(pem->data()), pem->size()));
}

// ---- the tests of a loaded configuration ----

// Reads the file once into bytes and loads them; nullptr after logging why they do not
// load.
std::unique_ptr<TJSONObject> LoadLogged(TAddInModule& module, const std::string& f,
                                        std::string& bytes) {
    try {
        bytes = rtl::ReadFileBytes(f);
        return ParseConfigBytes(bytes, f);
    } catch (const std::exception& e) {
        module.AddToLog("WARNING - configuration file " + f + ": " + rtl::ExceptionText(e));
    }
    return nullptr;
}

bool IsComplete(TAddInModule& module, const TJSONObject& config) {
    auto missing = [&module](const char* section) {
        module.AddToLog(std::string("WARNING - new configuration without the \"") + section +
                        "\" section");
        return false;
    };
    for (const char* section : SectionObjects)
        if (JsonGetObject(&config, section) == nullptr) return missing(section);
    for (const char* section : SectionArrays)
        if (JsonGetArray(&config, section) == nullptr) return missing(section);
    const rtl::TJSONArray* classifications = JsonGetArray(&config, "classifications");
    for (int i = 0; i < JsonArrayCount(classifications); ++i) {
        const TJSONObject* c = JsonArrayObject(classifications, i);
        if (c != nullptr && !JsonGetStr(c, "real", "").empty()) return true;
    }
    module.AddToLog("WARNING - new configuration without classifications");
    return false;
}

bool IsSignedBy(const TJSONObject& config, const TOpenSSLCert* cert) {
    try {
        std::string signature;
        const std::unique_ptr<rtl::TJSONValue> unsigned_ = SplitConfigSignature(&config, signature);
        if (signature.empty() || cert == nullptr) return false;
        // The canonical form is built from the parsed text, so layout, member order and
        // escapes of the file do not count.
        return TTDFCryptoEngine::VerifyManifest(unsigned_->ToJSON(), signature, cert);
    } catch (const std::exception&) {
        TraceMsg("Sorvane_IMPL.VerifyConfigFile");
    }
    return false;
}

// The copy of a file source. The candidate is this user's own file: a read-only source
// must not make it, and so the stored copy, read-only, or no later fetch could replace it.
void CopyToCandidate(const std::string& source, const std::string& candidate) {
    rtl::CopyFile(source, candidate, false);
    rtl::FileSetAttr(candidate, rtl::faNormal);
}

// The once-a-day rule of the "not loaded" notice: true when today's notice is still due,
// which it then records.
bool DailyNoticeDue() {
    try {
        win::TRegistry reg;
        reg.SetRootKey(win::HKEY_CURRENT_USER);
        if (!reg.OpenKey(UserSettingsKey, true)) return false;
        const std::string today = rtl::DateToStr(rtl::Now());
        if (reg.ReadString("ConfigNotice") == today) return false;
        reg.WriteString("ConfigNotice", today);
        return true;
    } catch (const std::exception&) {
        TraceMsg("Sorvane_IMPL.preloadConfigFile");
    }
    return false;
}

}  // namespace

// Tests only (declared in the test kit, unreachable from outside the library): the
// configuration signer from now on is this PEM certificate; the empty text goes back to
// the library's own.
void SetConfigSignerForTests(const std::string& pem) {
    std::lock_guard<std::mutex> lock(SignerMutex);
    std::unique_ptr<TOpenSSLCert> cert = pem.empty() ? nullptr : TCertLoader::LoadCertificate(pem);
    SignerReplaced = !pem.empty();
    KeepSigner(std::move(cert));
}

const TOpenSSLCert* ConfigSignerCertificate() {
    std::lock_guard<std::mutex> lock(SignerMutex);
    if (Signer == nullptr && !SignerReplaced) {
        try {
            if (std::unique_ptr<TOpenSSLCert> cert = LoadLibrarySigner())
                KeepSigner(std::move(cert));
        } catch (const std::exception&) {
            // Nothing is kept; the next check tries again.
            TraceMsg("Sorvane_IMPL.ConfigSignerCertificate");
        }
    }
    return Signer;
}

std::string getConfigFileName(int i) {
    if (i != 1 && i != 2) return {};
    try {
        win::TRegistry reg(win::KEY_READ);
        reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
        if (!reg.OpenKeyReadOnly("\\SOFTWARE\\SOR_VANE")) return {};
        return reg.ReadString(i == 1 ? "ConfigFile" : "AlternateConfigFile");
    } catch (const std::exception&) {
        // A value of another type names no source either.
        TraceMsg("Sorvane_IMPL.getConfigFileName");
    }
    return {};
}

std::unique_ptr<TJSONObject> ParseConfigBytes(const std::string& bytes,
                                              const std::string& fileName) {
    return ParseJsonFileBytes(bytes, fileName);
}

bool VerifyConfigFile(const std::string& fileName, const TOpenSSLCert* cert) {
    try {
        return IsSignedBy(*LoadJsonFile(fileName), cert);
    } catch (const std::exception&) {
        TraceMsg("Sorvane_IMPL.VerifyConfigFile");
    }
    return false;
}

bool VerifyConfigSignature(const std::string& fileName) {
    return VerifyConfigFile(fileName, ConfigSignerCertificate());
}

bool TAddInModule::testJSONFileSyntax(const std::string& f) {
    std::string bytes;
    return LoadLogged(*this, f, bytes) != nullptr;
}

bool TAddInModule::testConfigFileComplete(const std::string& f) {
    try {
        return IsComplete(*this, *LoadJsonFile(f));
    } catch (const std::exception&) {
        TraceMsg("Sorvane_IMPL.testConfigFileComplete");
    }
    return false;
}

bool TAddInModule::GetInetFile(const std::string& fileURL, const std::string& FileName) {
    bool done = false;
    try {
        rtl::THTTPClient client;
        client.ConnectionTimeout = DownloadTimeoutMs;
        client.ResponseTimeout = DownloadTimeoutMs;
        client.MaxContentLength = MaxConfigDownload;
        const rtl::THTTPResponse response = client.Get(fileURL);
        if (response.StatusCode == 200 &&
            static_cast<std::int64_t>(response.Content.size()) <= MaxConfigDownload) {
            rtl::WriteFileAtomic(FileName, response.Content);
            done = true;
        }
    } catch (const std::exception& e) {
        AddToLog("WARNING - configuration download " + rtl::UrlForDisplay(fileURL) + ": " +
                 rtl::ExceptionText(e));
    }
    if (!done) rtl::TryDeleteFile(FileName);
    return done;
}

bool TAddInModule::preloadConfigFile(const std::string& localConfigFile,
                                     std::string& verifiedBytes) {
    verifiedBytes.clear();
    // One candidate per process, so that Office processes fetch side by side.
    const std::string candidate =
        localConfigFile + "." + std::to_string(win::GetCurrentProcessId()) + ".new";
    rtl::TryDeleteFile(candidate);

    // Both names are read now: the error box names an alternative that was not tried.
    const std::string name[3] = {{}, getConfigFileName(1), getConfigFileName(2)};
    std::string reason[3];
    int acceptedSource = 0;
    for (int i = 1; i <= 2 && acceptedSource == 0; ++i) {
        const std::string label = SourceLabels[i];
        bool accepted = false;
        try {
            if (IsWebAddress(name[i])) {
                accepted = GetInetFile(name[i], candidate);
            } else if (rtl::FileExists(name[i])) {
                CopyToCandidate(name[i], candidate);
                accepted = true;
            }
        } catch (const std::exception& e) {
            accepted = false;
            AddToLog("WARNING - " + label + " CONFIG FILE: " + rtl::ExceptionText(e));
        }
        if (!accepted) {
            reason[i] = NotReached;
            AddToLog("WARNING - " + label + " CONFIG FILE NOT REACHABLE - " + Shown(name[i]));
            continue;
        }
        std::string bytes;
        const std::unique_ptr<TJSONObject> config = LoadLogged(*this, candidate, bytes);
        if (!config) {
            reason[i] = NotValid;
            AddToLog("WARNING - " + label + " CONFIG FILE CORRUPT - " + Shown(name[i]));
        } else if (!IsComplete(*this, *config)) {
            reason[i] = NotComplete;
            AddToLog("WARNING - " + label + " CONFIG FILE INCOMPLETE - " + Shown(name[i]));
        } else if (!IsSignedBy(*config, ConfigSignerCertificate())) {
            reason[i] = NotTrusted;
            AddToLog("WARNING - " + label + " CONFIG FILE INTEGRITY CORRUPT - " + Shown(name[i]));
        } else {
            acceptedSource = i;
        }
    }

    if (acceptedSource != 0) {
        try {
            rtl::MoveFileReplacing(candidate, localConfigFile);
        } catch (const std::exception& e) {
            const auto* os = dynamic_cast<const rtl::EOSError*>(&e);
            AddToLog("WARNING - the configuration could not be stored locally (" +
                     (os != nullptr ? rtl::SysErrorMessage(os->Code()) : rtl::ExceptionText(e)) +
                     ") - the last one saved is used");
        }
    }
    rtl::TryDeleteFile(candidate);

    // The stored copy is read once: the bytes that pass the checks are the bytes the load
    // gets, whatever happens to the file afterwards. Only complete copies are ever stored.
    std::string bytes;
    const std::unique_ptr<TJSONObject> stored = LoadLogged(*this, localConfigFile, bytes);
    const bool result = stored && IsSignedBy(*stored, ConfigSignerCertificate());

    if (result && acceptedSource != 1) {
        bool show = true;
        std::string title = "Configuration not trusted";
        // A primary that failed its signature is told every time; any other failure once a day.
        if (!reason[1].starts_with("failed")) {
            title = "Configuration not loaded";
            show = DailyNoticeDue();
        }
        if (show) {
            const std::string used =
                acceptedSource == 2 ? "the alternative configuration (" + Shown(name[2]) + ")"
                                    : std::string("the last configuration saved on this computer");
            Notify(1, title,
                   "The configuration " + Shown(name[1]) + " " + reason[1] + ". Sorvane uses " +
                       used + ". Contact your administrator if this continues.");
        }
    }
    if (!result) {
        AddToLog("ERROR - NO CONFIGURATION FILE AVAILABLE");
        win::Beep(600, 600);
        std::string text = "Sorvane: Error - No usable configuration.\rThe configuration " +
                           Shown(name[1]) + " " + reason[1] + "." + "\r";
        if (!name[2].empty())
            text += "The alternative configuration " + Shown(name[2]) + " " +
                    (reason[2].empty() ? std::string("was not tried") : reason[2]) + "." + "\r";
        text += "Sorvane will not work properly. Please contact directly your administrator";
        vcl::MessageDlg(text, vcl::mtError, {vcl::mbOK});
    }
    if (result) verifiedBytes = std::move(bytes);
    return result;
}

}  // namespace sorvane
