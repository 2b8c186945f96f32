#include "tool/ToolAgent.h"

#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <utility>

#include "core/Sorvane_IMPL.h"
#include "labels/LabelReader.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "platform/win/MessageLoop.h"
#include "protection/TdfWorkingCopy.h"
#include "protection/zelCrypt.h"
#include "tool/AgentModule.h"
#include "tool/AgentRendezvous.h"
#include "tool/FileCommands.h"
#include "tool/ShowCommands.h"

namespace sorvane {

namespace {

constexpr std::uint32_t TickMs = 250;
// A batch runs once this long has passed without a new request.
constexpr std::int64_t BatchQuietMs = 500;
constexpr std::int64_t CheckEveryMs = 1000;
constexpr std::int64_t CleanupEveryMs = 60 * 1000;
// A copy unused this long is stale; an agent idle this long ends; a cached identity
// password is forgotten after this long.
constexpr std::int64_t StaleMs = 15 * 60 * 1000;
constexpr std::int64_t IdleEndMs = 15 * 60 * 1000;
constexpr std::int64_t PasswordKeptMs = 15 * 60 * 1000;
// Between Quit's two checks, so that a change seen once is seen twice and saved back.
constexpr std::int64_t QuitSettleMs = 1100;

const char* const QuitWarningHead =
    "Sorvane is being updated. These documents from SV-TDF containers are still open:";
const char* const QuitWarningTail =
    "Save and close them, then choose OK - their changes are saved into their containers.";
const char* const QuitWarningCancel = "Cancel keeps Sorvane running.";

std::optional<rtl::TDateTime> WriteTime(const std::string& path) {
    return rtl::FileLastWriteUtc(path);
}

// A request names files by path: one holding NUL or half of a surrogate pair cannot
// name any, and is refused whole rather than turned into other names.
bool AcceptableRequest(const std::u16string& units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u == 0) return false;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)
                return false;
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

// The files of one command in a batch. Two paths are the same file when they name the
// same device and inode: names that differ only in case are two files here, and two
// links to one file are one.
class TPathGroup {
  public:
    // Appends the path when it names an existing file (not a folder) not yet in the group.
    void Add(const std::string& path) {
        struct stat st {};
        if (path.empty() || ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
        for (const auto& id : FIds)
            if (id.first == st.st_dev && id.second == st.st_ino) return;
        FIds.emplace_back(st.st_dev, st.st_ino);
        FFiles.push_back(path);
    }
    const std::vector<std::string>& Files() const { return FFiles; }
    bool Empty() const { return FFiles.empty(); }

  private:
    std::vector<std::string> FFiles;
    std::vector<std::pair<dev_t, ino_t>> FIds;
};

void SaveCopyBack(const std::string& doc, const std::string& marking) {
    const TAgentSeams& seams = AgentSeams();
    if (seams.SaveBack) {
        seams.SaveBack(doc, marking);
        return;
    }
    RequireAgentModule().SaveBack(doc, marking);
}

void RecoverCopies() {
    // Nothing else saves working copies back here, whatever their type: every kept
    // change is offered.
    const TAgentSeams& seams = AgentSeams();
    if (seams.RecoverWorkingCopies)
        seams.RecoverWorkingCopies("", true);
    else
        RequireAgentModule().RecoverWorkingCopies("", true);
}

// Sets the flag for a scope and puts back what it was, so that a scope nested in a
// batch never clears the batch's guard.
class TBusyScope {
  public:
    explicit TBusyScope(bool& flag) : FFlag(flag), FWas(flag) { FFlag = true; }
    ~TBusyScope() { FFlag = FWas; }
    TBusyScope(const TBusyScope&) = delete;
    TBusyScope& operator=(const TBusyScope&) = delete;

  private:
    bool& FFlag;
    bool FWas;
};

}  // namespace

bool IsOfficeDocument(const std::string& fileName) {
    const std::string ext = rtl::ExtractFileExt(fileName);
    if (ext.empty()) return false;
    std::string_view types = OfficeDocumentTypes;
    while (!types.empty()) {
        const std::size_t end = types.find(';');
        if (rtl::SameText(types.substr(0, end), ext)) return true;
        types = end == std::string_view::npos ? std::string_view() : types.substr(end + 1);
    }
    return false;
}

TAgentSeams& AgentSeams() {
    static TAgentSeams seams;
    return seams;
}

TToolAgent::TToolAgent() = default;

TToolAgent::~TToolAgent() {
    if (FWnd != 0) vcl::Windows().DestroyWindow(FWnd);
}

bool TToolAgent::Run(const std::string& request, TAgentMode mode) {
    FMode = mode;
    win::TMessageLoop& loop = win::MessageLoop();
    if (mode == TAgentMode::amPublished) {
        FWnd = vcl::Windows().AllocateHWnd(
            [this](vcl::UINT msg, vcl::WPARAM wParam, vcl::LPARAM lParam) {
                return WndProc(msg, wParam, lParam);
            });
        // The caption publishes the window: later launches find it from now on.
        vcl::Windows().SetCaption(FWnd, AgentWindowCaption);
    }
    FTimer = std::make_unique<win::TTimer>(loop);
    FRequests = {"recover", request};
    FStarted = FLastRequest = rtl::MonotonicMs();
    FTimer->SetInterval(TickMs);
    FTimer->OnTimer = [this](win::TTimer&) { TimerTick(); };

    const std::function<void()> previousInterrupt = loop.OnInterrupt;
    const std::function<void()> previousEndSession = loop.OnEndSession;
    if (mode == TAgentMode::amTerminal) {
        loop.OnInterrupt = [this] { Interrupt(); };
        // No window hears of the session's end; the loop tells the agent itself.
        loop.OnEndSession = [this] { EndSession(); };
    }

    std::unique_ptr<TAddInModule> module;
    struct TCleanUp {
        TToolAgent& Agent;
        std::unique_ptr<TAddInModule>& Module;
        win::TMessageLoop& Loop;
        std::function<void()> Interrupt;
        std::function<void()> EndSession;
        ~TCleanUp() {
            SetAgentModule(nullptr);
            Module.reset();
            Agent.FTimer.reset();
            if (Agent.FWnd != 0) vcl::Windows().DestroyWindow(Agent.FWnd);
            Agent.FWnd = 0;
            Agent.FWatches.clear();
            Agent.FRequests.clear();
            Loop.OnInterrupt = Interrupt;
            Loop.OnEndSession = EndSession;
        }
    } cleanUp{*this, module, loop, previousInterrupt, previousEndSession};

    module = std::make_unique<TAddInModule>(nullptr);
    // An editor that holds no lock leaves a watched copy looking stale: the sweep before
    // a later open must not take it from the person.
    module->SetWorkingCopyKeeper([this](const std::string& path) { return Watched(path); });
    SetAgentModule(module.get());
    module->AttachStandalone();
    FAttached = true;
    loop.Run();
    module->DetachNativeHost();
    return !FRaised;
}

vcl::LRESULT TToolAgent::WndProc(vcl::UINT msg, vcl::WPARAM wParam, vcl::LPARAM lParam) {
    switch (msg) {
        case vcl::WM_COPYDATA: {
            // An agent that is ending refuses, so that the sender knows to try again.
            if (FEnding || lParam == 0) return 0;
            const auto* data = reinterpret_cast<const vcl::COPYDATASTRUCT*>(lParam);
            std::u16string units(data->cbData / 2, u'\0');
            if (!units.empty() && data->lpData == nullptr) return 0;
            if (!units.empty())
                std::copy_n(static_cast<const char16_t*>(data->lpData), units.size(), units.data());
            if (!AcceptableRequest(units)) return 0;
            FRequests.push_back(rtl::Utf16ToUtf8(units));
            FLastRequest = rtl::MonotonicMs();
            return 1;
        }
        case vcl::WM_QUERYENDSESSION:
            return 1;
        case vcl::WM_ENDSESSION:
            if (wParam != 0) EndSession();
            return 0;
        default:
            return 0;
    }
}

void TToolAgent::TimerTick() {
    // Ticks inside the configuration load's own boxes come before the agent may work.
    if (FBusy || !FAttached || FEnding) return;
    const std::int64_t now = rtl::MonotonicMs();

    if (FQuitPending) {
        FQuitPending = false;
        Interrupt();
        if (FEnding) return;
    }

    // The identity password is forgotten 15 minutes after it was first seen, however
    // often it was used meanwhile.
    if (TECCCert.myECCCertPasswd.Empty()) {
        FPasswordSince.reset();
    } else if (!FPasswordSince) {
        FPasswordSince = now;
    } else if (now - *FPasswordSince > PasswordKeptMs) {
        ClearIdentityPassword();
        FPasswordSince.reset();
    }

    if (!FRequests.empty()) {
        if (now - FLastRequest < BatchQuietMs) return;
        std::vector<std::string> batch;
        batch.swap(FRequests);
        {
            TBusyScope busy(FBusy);
            try {
                ProcessRequests(batch);
            } catch (const std::exception& e) {
                FRaised = true;
                vcl::Application().ShowException(e);
            }
        }
        FFirstBatchDone = true;
        if (FEnding) End();
        return;
    }

    if (!FLastCheck || now - *FLastCheck >= CheckEveryMs) {
        FLastCheck = now;
        try {
            CheckWatches();
        } catch (const std::exception& e) {
            FRaised = true;
            vcl::Application().ShowException(e);
        }
        if (FEnding) return;
    }
    if (FMode == TAgentMode::amTerminal && FFirstBatchDone && FWatches.empty()) {
        End();
        return;
    }
    if (FWatches.empty() && rtl::MonotonicMs() - FStarted > IdleEndMs) End();
}

void TToolAgent::ProcessRequests(const std::vector<std::string>& batch) {
    TPathGroup classify, clear, exportGroup, show, assertions, extract, sign;
    bool certificates = false;

    for (const std::string& request : batch) {
        const std::vector<std::string_view> lines = rtl::SplitLines(request, false);
        if (request.empty() || lines.empty()) continue;
        const std::string_view word = lines.front();

        TPathGroup* group = nullptr;
        if (word == "classify")
            group = &classify;
        else if (word == "show")
            group = &show;
        else if (word == "clear")
            group = &clear;
        else if (word == "assertions")
            group = &assertions;
        else if (word == "export")
            group = &exportGroup;
        else if (word == "sign")
            group = &sign;
        else if (word == "extract")
            group = &extract;

        if (group != nullptr) {
            for (std::size_t i = 1; i < lines.size(); ++i) group->Add(std::string(lines[i]));
        } else if (word == "open") {
            if (lines.size() > 1 && !lines[1].empty()) OpenTdf(std::string(lines[1]));
        } else if (word == "/quit") {
            Quit();
        } else if (word == "recover") {
            RecoverCopies();
        } else if (word == "certificates") {
            certificates = true;
        }
        // Any other word is ignored.
    }

    if (!classify.Empty()) ClassifyFiles(classify.Files());
    if (!clear.Empty()) ClearFiles(clear.Files());
    if (!exportGroup.Empty()) ExportFiles(exportGroup.Files());
    if (!show.Empty()) ShowFiles(show.Files());
    if (!assertions.Empty()) ShowAssertions(assertions.Files());
    for (const std::string& path : extract.Files()) RequireAgentModule().ExportTdfPayload(path);
    if (!sign.Empty()) SignFiles(sign.Files());
    if (certificates) RequireAgentModule().ShowCertificateManagement();
}

void TToolAgent::OpenTdf(const std::string& tdfPath) {
    const std::string path = rtl::ExpandFileName(tdfPath);

    for (std::size_t i = FWatches.size(); i-- > 0;) {
        if (FWatches[i].tdf != path) continue;
        const TWatch& watch = FWatches[i];
        if (rtl::FileExists(watch.doc) && WriteTime(path) == watch.tdfAge) {
            // The copy is still what the container holds: it is opened again.
            if (OpenWithProgram(watch.doc)) FWatches[i].used = rtl::MonotonicMs();
            return;
        }
        // The copy is gone or the container was written since; the copy stays as it is.
        FWatches.erase(FWatches.begin() + static_cast<std::ptrdiff_t>(i));
    }

    std::string doc;
    if (!DecryptForOpen(path, doc)) return;
    TWatch watch;
    watch.doc = doc;
    watch.tdf = path;
    // Nothing but the agent saves working copies back here, whatever their type.
    watch.addIn = false;
    watch.docAge = watch.seenAge = WriteTime(doc).value_or(0);
    watch.tdfAge = WriteTime(path).value_or(0);
    watch.used = rtl::MonotonicMs();
    FWatches.push_back(watch);
    if (FMode == TAgentMode::amTerminal) {
        const std::string line = "Sorvane: " + doc + " is open from " + path +
                                 ". Saved changes go back into the container; keep this "
                                 "running until you have closed it (Ctrl+C ends).\n";
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }
}

bool TToolAgent::DecryptForOpen(const std::string& tdfPath, std::string& docPath) {
    TAddInModule& module = RequireAgentModule();
    std::string marking;
    bool readOnly = false;
    if (!module.PrepareTDFImport("file", "Sorvane", "", docPath, marking, readOnly, tdfPath, false))
        return false;
    module.RememberTdfOrigin(docPath, tdfPath);
    // A copy that was not opened is not watched; it stays with its note.
    return OpenWithProgram(docPath);
}

void TToolAgent::CheckWatches() {
    const std::int64_t now = rtl::MonotonicMs();
    const bool cleanup = !FLastCleanup || now - *FLastCleanup >= CleanupEveryMs;
    if (cleanup) FLastCleanup = now;

    for (std::size_t i = FWatches.size(); i-- > 0;) {
        TWatch watch = FWatches[i];
        const std::optional<rtl::TDateTime> written = WriteTime(watch.doc);
        if (written && *written != watch.docAge) {
            std::exception_ptr failure;
            if (*written == watch.seenAge) {
                // The time held since the previous check: the save has finished.
                if (!watch.addIn) {
                    TBusyScope busy(FBusy);
                    try {
                        SaveCopyBack(watch.doc,
                                     ReadClassificationProperty(watch.doc, MarkingPropertyName));
                    } catch (...) {
                        failure = std::current_exception();
                    }
                }
                // Whatever the outcome, the same change is not offered again.
                watch.docAge = *written;
                watch.tdfAge = WriteTime(watch.tdf).value_or(0);
                watch.used = rtl::MonotonicMs();
            }
            watch.seenAge = *written;
            if (i < FWatches.size() && FWatches[i].doc == watch.doc) FWatches[i] = watch;
            if (failure) std::rethrow_exception(failure);
        } else if (cleanup && now - watch.used >= StaleMs && !FileInUse(watch.doc)) {
            // A copy with changes not in its container stays on disk.
            DeleteWorkingCopy(watch.doc, false);
            FWatches.erase(FWatches.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

bool TToolAgent::Watched(const std::string& path) const {
    for (const TWatch& watch : FWatches)
        if (watch.doc == path) return true;
    return false;
}

void TToolAgent::Quit() {
    for (;;) {
        std::vector<std::string> open;
        for (const TWatch& watch : FWatches)
            if (!watch.addIn && FileInUse(watch.doc))
                open.push_back(rtl::ExtractFileName(watch.doc));
        if (open.empty()) break;
        std::string text = QuitWarningHead;
        for (const std::string& name : open) text += "\r" + name;
        text += std::string("\r\r") + QuitWarningTail + "\r" + QuitWarningCancel;
        if (vcl::MessageDlg(text, vcl::mtWarning, {vcl::mbOK, vcl::mbCancel}) != vcl::mrOk) return;
    }
    CheckWatches();
    rtl::SleepMs(QuitSettleMs);
    CheckWatches();
    End();
}

void TToolAgent::Interrupt() {
    if (FEnding) return;
    // Inside a batch or a save-back the watches are in use: Quit follows at the next
    // tick that finds the agent free.
    if (FBusy || !FAttached) {
        FQuitPending = true;
        return;
    }
    // Its boxes run nested loops: no batch may start under them.
    {
        TBusyScope busy(FBusy);
        try {
            Quit();
        } catch (const std::exception& e) {
            FRaised = true;
            vcl::Application().ShowException(e);
        }
    }
    if (FEnding) End();
}

void TToolAgent::EndSession() {
    FEnding = true;
    for (const TWatch& watch : FWatches) DeleteWorkingCopy(watch.doc, false);
}

void TToolAgent::End() {
    FEnding = true;
    // The rest of a batch still runs, dialogs included: the loop ends after it.
    if (!FBusy) win::MessageLoop().Terminate();
}

}  // namespace sorvane
