#pragma once
// The tool's agent: the one long-lived instance of the desktop tool in a user's session.
// The first launch with a file command that finds no agent becomes it; later launches
// hand their requests to its hidden window (tool/AgentRendezvous.h) and end. It owns its
// own add-in module, attached with no host application (AgentModule.h), runs the
// requests in batches once half a second passed without a new one, and watches the
// working copies it opened: changed copies are saved back into their containers, copies
// unused for 15 minutes are deleted, and the agent stays while any copy is watched.
//
// A launch from a terminal runs its request through an agent of its own that nobody
// else can reach (no mutex, no published window): it returns once its batch is done and
// nothing is watched, and tells the terminal about each copy it keeps watching.
//
// Intervals are measured on the loop's monotonic clock, so a change of the local clock
// neither delays a batch nor ends the agent early; file times are compared in UTC.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/rtl/DateTime.h"
#include "platform/vcl/Desktop.h"
#include "platform/win/Timers.h"

namespace sorvane {

// The types whose working copies an Office add-in saves back, ";"-separated.
inline constexpr const char* OfficeDocumentTypes =
    ".docx;.docm;.doc;.dotx;.dotm;.dot;.rtf;.odt;.xlsx;.xlsm;.xlsb;.xls;.xltx;.xltm;.xlt;.csv;"
    ".ods;.pptx;.pptm;.ppt;.potx;.potm;.pot;.ppsx;.ppsm;.pps;.odp";

// The file's extension is one of OfficeDocumentTypes (without regard to case).
bool IsOfficeDocument(const std::string& fileName);

// How an agent runs: published (the single instance other launches find) or for the
// launch's own terminal only.
enum class TAgentMode { amPublished, amTerminal };

// What the agent uses of the module that a test may stand in for. Empty members use
// the module (AgentModule()).
struct TAgentSeams {
    // Writes a changed working copy back into its container, asking the person when
    // that fails.
    std::function<void(const std::string& doc, const std::string& marking)> SaveBack;
    // Offers the kept changes of working copies again.
    std::function<void(const std::string& types, bool others)> RecoverWorkingCopies;
};
TAgentSeams& AgentSeams();

class TToolAgent {
  public:
    // One working copy the agent opened from a container.
    struct TWatch {
        std::string doc;  // full path of the working copy
        std::string tdf;  // full path of its container, as expanded when opened
        // An Office add-in saves the copy back; never on Linux, where none watches files.
        bool addIn = false;
        rtl::TDateTime docAge = 0;   // UTC write time when watched or last saved back
        rtl::TDateTime seenAge = 0;  // UTC write time the previous check saw
        rtl::TDateTime tdfAge = 0;   // the container's UTC write time then
        std::int64_t used = 0;       // monotonic ms of the last open or save-back
    };

    TToolAgent();
    ~TToolAgent();
    TToolAgent(const TToolAgent&) = delete;
    TToolAgent& operator=(const TToolAgent&) = delete;

    // Runs the agent with the launch's own request until it ends. False when a batch
    // or a check of the working copies raised (its error was shown), so that a terminal
    // run can report it.
    bool Run(const std::string& request, TAgentMode mode = TAgentMode::amPublished);

  private:
    vcl::LRESULT WndProc(vcl::UINT msg, vcl::WPARAM wParam, vcl::LPARAM lParam);
    void TimerTick();
    void ProcessRequests(const std::vector<std::string>& batch);
    void OpenTdf(const std::string& tdfPath);
    bool DecryptForOpen(const std::string& tdfPath, std::string& docPath);
    void CheckWatches();
    // A watch names the working copy (by its exact path).
    bool Watched(const std::string& path) const;
    void Quit();
    // Ctrl+C on the terminal: Quit, or once the work in hand is done.
    void Interrupt();
    // The session ends: unchanged copies go, changed ones stay for the next start.
    void EndSession();
    // Tells the loop to end; requests that arrive from then on are refused.
    void End();

    TAgentMode FMode = TAgentMode::amPublished;
    vcl::HWND FWnd = 0;
    std::unique_ptr<win::TTimer> FTimer;
    std::vector<std::string> FRequests;
    std::vector<TWatch> FWatches;
    // Times on the monotonic clock, in milliseconds; empty for never.
    std::int64_t FStarted = 0;
    std::int64_t FLastRequest = 0;
    std::optional<std::int64_t> FLastCheck;
    std::optional<std::int64_t> FLastCleanup;
    std::optional<std::int64_t> FPasswordSince;
    bool FBusy = false;
    // The configuration load has returned: requests may run.
    bool FAttached = false;
    bool FEnding = false;
    bool FRaised = false;
    // A terminal run ends once its first batch is done and nothing is watched.
    bool FFirstBatchDone = false;
    // Ctrl+C came while work was in hand.
    bool FQuitPending = false;
};

}  // namespace sorvane
