#pragma once
// The tool's agent: the one long-lived instance of the desktop tool in a user's session.
// The first launch with a file command that finds no agent becomes it; later launches
// hand their requests to its hidden window (tool/AgentRendezvous.h) and end. It owns its
// own add-in module, attached with no host application, runs the requests in batches
// and watches the working copies it opened.
//
// A launch from a terminal runs its request through an agent of its own that nobody
// else can reach (no mutex, no published window): it returns once its batch is done and
// nothing is watched.

#include <cstdint>
#include <memory>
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

// How an agent runs: published (the single instance other launches find) or for the
// launch's own terminal only.
enum class TAgentMode { amPublished, amTerminal };

class TToolAgent {
  public:
    // One working copy the agent opened from a container.
    struct TWatch {
        std::string doc;  // full path of the working copy
        std::string tdf;  // full path of its container, as expanded when opened
        bool addIn = false;
        rtl::TDateTime docAge = 0;
        rtl::TDateTime seenAge = 0;
        rtl::TDateTime tdfAge = 0;
        rtl::TDateTime used = 0;
    };

    TToolAgent();
    ~TToolAgent();
    TToolAgent(const TToolAgent&) = delete;
    TToolAgent& operator=(const TToolAgent&) = delete;

    // Runs the agent with the launch's own request until it ends. False when a batch
    // raised (its error was shown), so that a terminal run can report it.
    bool Run(const std::string& request, TAgentMode mode = TAgentMode::amPublished);

  private:
    vcl::LRESULT WndProc(vcl::UINT msg, vcl::WPARAM wParam, vcl::LPARAM lParam);
    void TimerTick();
    void ProcessRequests(const std::vector<std::string>& batch);
    void Quit();
    // Tells the loop to end; requests that arrive from then on are refused.
    void End();

    TAgentMode FMode = TAgentMode::amPublished;
    vcl::HWND FWnd = 0;
    std::unique_ptr<win::TTimer> FTimer;
    std::vector<std::string> FRequests;
    std::vector<TWatch> FWatches;
    // Times on the monotonic clock, in milliseconds.
    std::int64_t FStarted = 0;
    std::int64_t FLastRequest = 0;
    std::int64_t FLastCheck = 0;
    std::int64_t FLastCleanup = 0;
    std::int64_t FPasswordSince = 0;
    bool FBusy = false;
    // The configuration load has returned: requests may run.
    bool FAttached = false;
    bool FEnding = false;
    bool FBatchRaised = false;
    // A terminal run ends once its first batch is done and nothing is watched.
    bool FFirstBatchDone = false;
};

}  // namespace sorvane
