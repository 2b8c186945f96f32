#pragma once
// The audit trail: reads, saves and exports of classified items and sent or blocked
// e-mails, reported to the event log under the source "Sorvane" as events 1001 to 1004.
//
// One TEventAudit lives with the module (TAddInModule::GetAudit); the configuration load
// switches it on or off. It remembers per session (an open document, workbook,
// presentation, mail item or container) whether its read was recorded and which marking
// it last saw, so that a read is recorded once per session and a save names the marking
// it replaced. Sessions are keyed by AuditSessionKey for Office objects, and by
// "tdf:", "export:" or "extract:" followed by a path for containers and files.
//
// Nothing here raises: a failure goes to the debugger output (texts beginning
// "Sorvane: ") and that event is lost, leaving the session's memory as it was, so a read
// that could not be written is tried again at the next call. Events are written only
// when the installation created the event source's two registry values. UI thread only.
//
// The message texts of events 1001 to 1004 are the library's own; they are given to the
// event log for the source "Sorvane" when the library loads.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/Com.h"
#include "platform/rtl/Json.h"
#include "platform/win/EventLog.h"

namespace sorvane {

class TEventAudit {
  public:
    explicit TEventAudit(const std::string& Application);
    virtual ~TEventAudit();
    TEventAudit(const TEventAudit&) = delete;
    TEventAudit& operator=(const TEventAudit&) = delete;

    bool Enabled() const { return FEnabled; }
    // Switches auditing and forgets every session.
    void Configure(bool Enabled);

    // Turns a marking JSON into its display text; unassigned, marking texts are "-".
    const std::function<std::string(const std::string&)>& MarkingText() const {
        return FMarkingText;
    }
    void SetMarkingText(std::function<std::string(const std::string&)> f) {
        FMarkingText = std::move(f);
    }

    // An item was opened: event 1001, once per session until Close or Configure.
    // Nothing without a marking. Path may be empty (a mail: Subject names it).
    void Read(const std::string& Session, const std::string& Path, const std::string& Marking,
              const std::string& Subject);
    // The item closed: its session is forgotten (what was seen at its path stays).
    void Close(const std::string& Session);
    // An item was saved or exported to Path: event 1002. Action is "Save", "SaveAs",
    // "ExportTDF", "ExportOriginal" or "ExportPDF". Previous names the marking the save
    // replaced; when empty, the session's last marking, else the last marking seen at
    // SourcePath. With AutoSave, a save to the same place with the same marking as the
    // session's last recorded one is not written again.
    void Write(const std::string& Session, const std::string& Action, const std::string& Path,
               const std::string& Marking, bool AutoSave, const std::string& Previous,
               const std::string& SourcePath);
    // An e-mail was sent (Allowed) or blocked: event 1003 or 1004; Marking may be empty.
    void Send(const std::string& Marking, const std::string& Subject,
              const std::vector<std::string>& To_, const std::vector<std::string>& Cc,
              const std::vector<std::string>& Bcc, const std::vector<std::string>& Attachments,
              bool Allowed, const std::string& Reason);

    // The insert strings of an event, in the order its message numbers them; none for an
    // event that has no number. Never raises.
    std::vector<std::string> WindowsInserts(const rtl::TJSONObject& Event);
    // The sink: reports the event when the source is installed; false when it was not
    // written. The default one never raises.
    virtual bool WriteEventLog(const rtl::TJSONObject& Event);

  private:
    std::string InsertMarkingText(const rtl::TJSONObject& Event, const char* member);

    bool FEnabled = false;
    std::string FApplication;
    std::map<std::string, bool> FRead;
    std::map<std::string, std::string> FMarkings;
    std::map<std::string, std::string> FLastWrites;
    std::function<std::string(const std::string&)> FMarkingText;
};

// The object's identity (its IUnknown) as 16 upper-case hexadecimal digits; zeros for
// nullptr.
std::string AuditSessionKey(com::IUnknown* obj);
// The path as the trail records it: a URL without user name and password (any
// "scheme://"), an http or https address also without query and fragment, and a file on
// a mapped network drive under its share's UNC name.
std::string SanitizeAuditPath(const std::string& path);
// "WebSite", "NetworkShare", "LocalDisk" or "Unknown". A "/" path is a network share on
// a network file system (NFS, SMB/CIFS ...), else a local disk.
std::string AuditDestinationType(const std::string& path);
// 1001 read, 1002 write, 1003 sent, 1004 blocked; 0 for anything else.
int AuditEventNumber(const rtl::TJSONObject& Event);
// Warning for a blocked e-mail, else information.
win::TEventType AuditEventType(const rtl::TJSONObject& Event);
// A text longer than 3000 UTF-16 units becomes its first 2988 units and " [truncated]";
// a surrogate pair across the cut is left out whole.
std::string TruncateAuditInsert(const std::string& text);

}  // namespace sorvane
