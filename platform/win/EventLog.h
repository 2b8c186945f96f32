#pragma once
// The event log. A registered source reports events (type, category, id, user SID,
// insert strings); each event is appended as one JSON line, with the text its message
// renders to, to $SORVANE_EVENTLOG, else $XDG_STATE_HOME/sorvane/eventlog.jsonl
// (~/.local/state/sorvane/eventlog.jsonl), under an exclusive lock; a failed append
// leaves the file as it was, and a file without write bits refuses every report.
// Whether a source counts as installed is for its caller to decide from the registry;
// the log only writes. scripts/eventlog shows the file.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/DebugOutput.h"

namespace win {

enum TEventType : std::uint16_t {
    EVENTLOG_SUCCESS = 0,
    EVENTLOG_ERROR_TYPE = 1,
    EVENTLOG_WARNING_TYPE = 2,
    EVENTLOG_INFORMATION_TYPE = 4,
};

// A registered event source; destroying it deregisters the source.
class TEventSource {
public:
    explicit TEventSource(std::string name);
    ~TEventSource();
    TEventSource(const TEventSource&) = delete;
    TEventSource& operator=(const TEventSource&) = delete;
    const std::string& Name() const { return FName; }

private:
    std::string FName;
};

// Registers a source on the local computer; nullptr when that is refused.
std::unique_ptr<TEventSource> RegisterEventSource(std::string_view sourceName);
void DeregisterEventSource(std::unique_ptr<TEventSource> source);

// Reports one event; false when it could not be written.
bool ReportEvent(const TEventSource& source, TEventType type, std::uint16_t category, std::uint32_t eventId,
                 const std::string& userSid, const std::vector<std::string>& inserts);

// The message texts of a source by event id (its message table). An event whose id
// has no message gets a text that says so.
void SetEventMessageTable(const std::string& sourceName, std::map<std::uint32_t, std::string> messages);

// Renders a message: %1 to %99 become the inserts with those numbers (two digits at
// most), in one pass, so a "%2" inside an insert stays as it is. A number without an
// insert stays as written.
std::string FormatEventMessage(std::string_view message, const std::vector<std::string>& inserts);

struct TEventRecord {
    std::string Source;
    TEventType Type = EVENTLOG_INFORMATION_TYPE;
    std::uint16_t Category = 0;
    std::uint32_t EventId = 0;
    std::string UserSid;
    std::vector<std::string> Inserts;
    std::string Text;  // the rendered message
};

// Tests: while it lives, events are collected here instead of written, and
// registering or reporting can be refused.
class TEventLogRecorder : public TRecorderChain<TEventLogRecorder> {
public:
    std::vector<TEventRecord> Events() const;
    void RefuseRegistration(bool refuse);
    void RefuseReports(bool refuse);

private:
    friend std::unique_ptr<TEventSource> RegisterEventSource(std::string_view sourceName);
    friend bool ReportEvent(const TEventSource&, TEventType, std::uint16_t, std::uint32_t, const std::string&,
                            const std::vector<std::string>&);
    std::vector<TEventRecord> FEvents;
    bool FRefuseRegistration = false;
    bool FRefuseReports = false;
};

// The sources registered and not yet deregistered in this process.
int OpenEventSources();

}  // namespace win
