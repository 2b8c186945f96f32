#include "core/EventAudit.h"

#include <cinttypes>
#include <cstdio>

#include "platform/rtl/Strings.h"
#include "platform/win/DebugOutput.h"
#include "platform/win/PathQueries.h"
#include "platform/win/ProcessIdentity.h"
#include "platform/win/Registry.h"
#include "protection/TDF.Manifest.h"

namespace sorvane {

namespace {

constexpr const char* SourceName = "Sorvane";
constexpr const char* LogKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Sorvane";
constexpr const char* SourceKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Sorvane\\Sorvane";

constexpr const char* ReadEventId = "SV.READ.001";
constexpr const char* WriteEventId = "SV.WRITE.001";
constexpr const char* SendEventId = "SV.EMAIL_SEND.001";

constexpr std::size_t InsertLimit = 3000;
constexpr const char* TruncatedMark = " [truncated]";

// The library's message table, handed to the event log when the library loads.
const struct TMessageTable {
    TMessageTable() {
        win::SetEventMessageTable(
            SourceName,
            {{1001,
              "Sorvane: a classified item was opened.\r\n\r\nApplication: %1\r\nMarking: "
              "%2\r\nPath: %3\r\n"
              "Subject: %4\r\noRIVA: %5\r\n"},
             {1002,
              "Sorvane: a classified item was saved or exported.\r\n\r\nApplication: %1\r\nAction: "
              "%2\r\n"
              "Marking: %3\r\nPath: %4\r\nDestination: %5\r\nPrevious marking: %6\r\noRIVA: %7\r\n"
              "Previous oRIVA: %8\r\n"},
             {1003,
              "Sorvane: an email was sent.\r\nSorvane let the email go; this does not confirm that "
              "it was "
              "delivered.\r\n\r\nApplication: %1\r\nMarking: %4\r\nSubject: %5\r\nTo: %6\r\nCc: "
              "%7\r\n"
              "Bcc: %8\r\nAttachments: %9\r\noRIVA: %10\r\n"},
             {1004,
              "Sorvane: an email was blocked.\r\n\r\nApplication: %1\r\nReason: %3\r\nMarking: "
              "%4\r\n"
              "Subject: %5\r\nTo: %6\r\nCc: %7\r\nBcc: %8\r\nAttachments: %9\r\noRIVA: %10\r\n"}});
    }
} MessageTable;

// The marking as the container's assertion object; a marking without a level is no
// marking the trail can name.
std::unique_ptr<rtl::TJSONObject> MarkingObject(const std::string& marking) {
    const std::unique_ptr<ToRIVAAssertion> assertion = ToRIVAAssertion::FromMarking(marking);
    if (assertion->class_.empty()) throw rtl::Exception("Missing oRIVA class");
    return assertion->ToJsonObject();
}

void AddString(rtl::TJSONObject& event, const char* name, const std::string& value) {
    event.Add(name, std::make_unique<rtl::TJSONString>(value));
}

void AddList(rtl::TJSONObject& event, const char* name, const std::vector<std::string>& items) {
    if (items.empty()) return;
    auto array = std::make_unique<rtl::TJSONArray>();
    for (const std::string& item : items) array->Add(std::make_unique<rtl::TJSONString>(item));
    event.Add(name, std::move(array));
}

std::string MemberText(const rtl::TJSONObject& event, const char* name) {
    const rtl::TJSONValue* v = event.Get(name);
    return v != nullptr && v->IsString() ? v->Value() : std::string();
}

std::string ValueText(const rtl::TJSONValue& v) {
    return v.IsArray() || v.IsObject() ? v.ToJSON() : v.Value();
}

std::string PlainInsert(const rtl::TJSONObject& event, const char* name) {
    const rtl::TJSONValue* v = event.Get(name);
    if (v == nullptr) return "-";
    std::string text;
    if (const rtl::TJSONArray* array = v->AsArray()) {
        for (int i = 0; i < array->Count(); ++i) {
            if (i > 0) text += "; ";
            text += ValueText(*array->Items(i));
        }
    } else {
        text = ValueText(*v);
    }
    return text.empty() ? "-" : text;
}

// The length of a leading "scheme" when the text starts with "scheme://" (a letter,
// then letters, digits, "+", "-" or "."); 0 otherwise. One letter is a drive, not a
// scheme.
std::size_t SchemeLength(const std::string& path) {
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (path.empty() || !letter(path[0])) return 0;
    std::size_t i = 1;
    while (i < path.size() && (letter(path[i]) || (path[i] >= '0' && path[i] <= '9') ||
                               path[i] == '+' || path[i] == '-' || path[i] == '.'))
        ++i;
    return i >= 2 && path.compare(i, 3, "://") == 0 ? i : 0;
}

bool IsWebAddress(const std::string& path) {
    return rtl::StartsText("https://", path) || rtl::StartsText("http://", path);
}

// Both values the installation writes for the source exist and are not empty. A
// registry that cannot be read raises.
bool EventSourceInstalled() {
    win::TRegistry reg(win::KEY_READ);
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    if (!reg.OpenKeyReadOnly(LogKey) || reg.ReadString("CustomSD").empty()) return false;
    reg.CloseKey();
    return reg.OpenKeyReadOnly(SourceKey) && !reg.ReadString("EventMessageFile").empty();
}

}  // namespace

// ---- unit-level helpers ----

std::string AuditSessionKey(com::IUnknown* obj) {
    std::uintptr_t identity = 0;
    if (obj != nullptr) {
        const com::TComPtr<com::IUnknown> unknown = com::QueryInterfaceOf<com::IUnknown>(obj);
        identity = reinterpret_cast<std::uintptr_t>(unknown.get());
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIXPTR, identity);
    return text;
}

std::string SanitizeAuditPath(const std::string& path) {
    if (const std::size_t scheme = SchemeLength(path); scheme > 0) {
        std::string url = path;
        if (IsWebAddress(url)) {
            if (const std::size_t q = url.find('?'); q != std::string::npos) url.erase(q);
            if (const std::size_t f = url.find('#'); f != std::string::npos) url.erase(f);
        }
        // The user name and password end at the authority's last "@": a password that
        // holds an "@" of its own goes with them.
        const std::size_t start = scheme + 3;
        const std::size_t end = std::min(url.find('/', start), url.size());
        const std::size_t at = url.substr(start, end - start).rfind('@');
        if (at != std::string::npos) url.erase(start, at + 1);
        return url;
    }
    if (path.size() > 2 && path[1] == ':') {
        if (const std::optional<std::string> remote = win::WNetGetConnection(path.substr(0, 2)))
            return *remote + path.substr(2);
    }
    return path;
}

std::string AuditDestinationType(const std::string& path) {
    if (IsWebAddress(path)) return "WebSite";
    if (path.starts_with("\\\\")) return "NetworkShare";
    if (path.size() > 2 && path[1] == ':')
        return win::GetDriveType(path.substr(0, 3)) == win::DRIVE_REMOTE ? "NetworkShare"
                                                                         : "LocalDisk";
    if (path.starts_with("/"))
        return win::PathIsNetworkPathW(rtl::Utf8ToUtf16(path).c_str()) != 0 ? "NetworkShare"
                                                                            : "LocalDisk";
    return "Unknown";
}

win::TEventType AuditEventType(const rtl::TJSONObject& Event) {
    return MemberText(Event, "outcome") == "Blocked" ? win::EVENTLOG_WARNING_TYPE
                                                     : win::EVENTLOG_INFORMATION_TYPE;
}

int AuditEventNumber(const rtl::TJSONObject& Event) {
    const std::string id = MemberText(Event, "eventId");
    if (id == ReadEventId) return 1001;
    if (id == WriteEventId) return 1002;
    if (id == SendEventId) return AuditEventType(Event) == win::EVENTLOG_WARNING_TYPE ? 1004 : 1003;
    return 0;
}

std::string TruncateAuditInsert(const std::string& text) {
    if (rtl::Utf16Length(text) <= InsertLimit) return text;
    return rtl::TruncateUtf16(text, InsertLimit - rtl::Utf16Length(TruncatedMark)) + TruncatedMark;
}

// ---- TEventAudit ----

TEventAudit::TEventAudit(const std::string& Application) : FApplication(Application) {}

TEventAudit::~TEventAudit() = default;

void TEventAudit::Configure(bool Enabled) {
    FEnabled = Enabled;
    FRead.clear();
    FMarkings.clear();
    FLastWrites.clear();
}

void TEventAudit::Read(const std::string& Session, const std::string& Path,
                       const std::string& Marking, const std::string& Subject) {
    try {
        if (!FEnabled || Marking.empty() || FRead.contains(Session)) return;
        rtl::TJSONObject event;
        AddString(event, "eventId", ReadEventId);
        AddString(event, "application", FApplication);
        event.Add("oRIVA", MarkingObject(Marking));
        const std::string path = Path.empty() ? std::string() : SanitizeAuditPath(Path);
        if (!Path.empty()) AddString(event, "path", path);
        if (!Subject.empty() || Path.empty()) AddString(event, "subject", Subject);
        if (!WriteEventLog(event)) return;
        FRead[Session] = true;
        FMarkings[Session] = Marking;
        if (!Path.empty()) FMarkings["path:" + path] = Marking;
    } catch (...) {
        win::OutputDebugString("Sorvane: event logging failed (Read).");
    }
}

void TEventAudit::Close(const std::string& Session) {
    FRead.erase(Session);
    FMarkings.erase(Session);
    FLastWrites.erase(Session);
}

void TEventAudit::Write(const std::string& Session, const std::string& Action,
                        const std::string& Path, const std::string& Marking, bool AutoSave,
                        const std::string& Previous, const std::string& SourcePath) {
    try {
        if (!FEnabled || Marking.empty()) return;
        const std::string path = SanitizeAuditPath(Path);
        std::unique_ptr<rtl::TJSONObject> marking = MarkingObject(Marking);
        const std::string markingJson = marking->ToJSON();
        std::string signature = path;
        signature.push_back('\0');
        signature += markingJson;
        if (AutoSave) {
            const auto last = FLastWrites.find(Session);
            if (last != FLastWrites.end() && last->second == signature) return;
        }

        std::string previous = Previous;
        if (previous.empty()) {
            if (const auto seen = FMarkings.find(Session); seen != FMarkings.end())
                previous = seen->second;
        }
        if (previous.empty() && !SourcePath.empty()) {
            const auto seen = FMarkings.find("path:" + SanitizeAuditPath(SourcePath));
            if (seen != FMarkings.end()) previous = seen->second;
        }

        rtl::TJSONObject event;
        AddString(event, "eventId", WriteEventId);
        AddString(event, "application", FApplication);
        event.Add("oRIVA", std::move(marking));
        AddString(event, "action", Action);
        AddString(event, "path", path);
        AddString(event, "destinationType", AuditDestinationType(path));
        if (!previous.empty()) {
            // A previous marking without a readable level cannot be named; the save
            // itself is still recorded.
            std::unique_ptr<rtl::TJSONObject> before;
            try {
                before = MarkingObject(previous);
            } catch (const std::exception&) {
                before.reset();
            }
            if (before && before->ToJSON() != markingJson)
                event.Add("previousORIVA", std::move(before));
        }
        if (!WriteEventLog(event)) return;
        FMarkings[Session] = Marking;
        FLastWrites[Session] = signature;
        FMarkings["path:" + path] = Marking;
    } catch (...) {
        win::OutputDebugString("Sorvane: event logging failed (Write).");
    }
}

void TEventAudit::Send(const std::string& Marking, const std::string& Subject,
                       const std::vector<std::string>& To_, const std::vector<std::string>& Cc,
                       const std::vector<std::string>& Bcc,
                       const std::vector<std::string>& Attachments, bool Allowed,
                       const std::string& Reason) {
    try {
        if (!FEnabled) return;
        rtl::TJSONObject event;
        AddString(event, "eventId", SendEventId);
        AddString(event, "application", FApplication);
        if (!Marking.empty()) event.Add("oRIVA", MarkingObject(Marking));
        AddString(event, "subject", Subject);
        AddList(event, "to", To_);
        AddList(event, "cc", Cc);
        AddList(event, "bcc", Bcc);
        AddList(event, "attachments", Attachments);
        AddString(event, "outcome", Allowed ? "Allowed" : "Blocked");
        if (!Allowed && !Reason.empty()) AddString(event, "reason", Reason);
        WriteEventLog(event);
    } catch (...) {
        win::OutputDebugString("Sorvane: event logging failed (Send).");
    }
}

std::string TEventAudit::InsertMarkingText(const rtl::TJSONObject& Event, const char* member) {
    try {
        const rtl::TJSONValue* v = Event.Get(member);
        if (v == nullptr || !FMarkingText) return "-";
        const std::string text =
            FMarkingText(ToRIVAAssertion::FromMarking(v->ToJSON())->ToMarking());
        std::string joined;
        // The split gives views into this text, which must outlive the loop.
        const std::string lines = rtl::StringReplaceAll(text, "\v", "\n");
        for (std::string_view line : rtl::SplitLines(lines, false)) {
            const std::string piece = rtl::Trim(line);
            if (piece.empty()) continue;
            if (!joined.empty()) joined += " | ";
            joined += piece;
        }
        return joined.empty() ? "-" : joined;
    } catch (...) {
        return "-";
    }
}

std::vector<std::string> TEventAudit::WindowsInserts(const rtl::TJSONObject& Event) {
    std::vector<std::string> inserts;
    try {
        switch (AuditEventNumber(Event)) {
            case 1001:
                inserts = {PlainInsert(Event, "application"), InsertMarkingText(Event, "oRIVA"),
                           PlainInsert(Event, "path"), PlainInsert(Event, "subject"),
                           PlainInsert(Event, "oRIVA")};
                break;
            case 1002:
                inserts = {PlainInsert(Event, "application"),
                           PlainInsert(Event, "action"),
                           InsertMarkingText(Event, "oRIVA"),
                           PlainInsert(Event, "path"),
                           PlainInsert(Event, "destinationType"),
                           InsertMarkingText(Event, "previousORIVA"),
                           PlainInsert(Event, "oRIVA"),
                           PlainInsert(Event, "previousORIVA")};
                break;
            case 1003:
            case 1004:
                inserts = {PlainInsert(Event, "application"), PlainInsert(Event, "outcome"),
                           PlainInsert(Event, "reason"),      InsertMarkingText(Event, "oRIVA"),
                           PlainInsert(Event, "subject"),     PlainInsert(Event, "to"),
                           PlainInsert(Event, "cc"),          PlainInsert(Event, "bcc"),
                           PlainInsert(Event, "attachments"), PlainInsert(Event, "oRIVA")};
                break;
            default:
                break;
        }
        for (std::string& insert : inserts) insert = TruncateAuditInsert(insert);
    } catch (...) {
        inserts.clear();
    }
    return inserts;
}

bool TEventAudit::WriteEventLog(const rtl::TJSONObject& Event) {
    const int number = AuditEventNumber(Event);
    if (number == 0) return false;
    const std::vector<std::string> inserts = WindowsInserts(Event);
    try {
        if (!EventSourceInstalled()) return false;
        std::unique_ptr<win::TEventSource> source = win::RegisterEventSource(SourceName);
        if (!source) return false;
        const std::string sid = win::GetTokenUserSid();
        const bool reported = win::ReportEvent(*source, AuditEventType(Event), 0,
                                               static_cast<std::uint32_t>(number), sid, inserts);
        win::DeregisterEventSource(std::move(source));
        if (!reported) win::OutputDebugString("Sorvane: Windows rejected an event log write.");
        return reported;
    } catch (...) {
        // The source, when registered, went with the unwinding.
        win::OutputDebugString("Sorvane: Windows event log unavailable.");
        return false;
    }
}

}  // namespace sorvane
