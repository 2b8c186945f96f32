// The audit trail's events: what each call records (a table against the event-log
// recorder), the inserts and rendered texts of events 1001 to 1004 in a real log file
// read back by scripts/eventlog, the paths as the trail names them, and a log that
// cannot be written losing nothing.

#include "core/EventAudit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/DateTime.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/Strings.h"
#include "platform/win/DebugOutput.h"
#include "platform/win/EventLog.h"
#include "platform/win/PathQueries.h"
#include "platform/win/ProcessIdentity.h"
#include "platform/win/Registry.h"
#include "testkit/ModuleKit.h"
#include "testkit/PropertyBagDispatch.h"
#include "testkit/ZipBuilder.h"

namespace {

using sorvane::TEventAudit;
using Texts = std::vector<std::string>;

constexpr unsigned long Ext4 = 0xEF53;
constexpr unsigned long Nfs = 0x6969;
constexpr unsigned long Smb2 = 0xFE534D42;

const std::string R = R"({"class":"R"})";
const std::string C = R"({"org":"HQ","class":"C","rel":["A","B"],"only":false})";
// C as the trail writes it: a false "only" left out.
const std::string CObject = R"({"org":"HQ","class":"C","rel":["A","B"]})";

// Every event offered to the sink, as compact JSON, before the sink writes it.
class TCapture : public TEventAudit {
  public:
    using TEventAudit::TEventAudit;
    bool WriteEventLog(const rtl::TJSONObject& Event) override {
        Offered.push_back(Event.ToJSON());
        return TEventAudit::WriteEventLog(Event);
    }
    Texts Offered;
};

// The display text a formatter gives: two lines, blanks and a vertical tab around them.
std::string FakeMarkingText(const std::string& marking) {
    return "Marking\r\n  " + marking + " \v\n";
}

// A machine with the event source installed and every "/" path on a local disk.
class AuditWorld : public ::testing::Test {
  protected:
    AuditWorld() {
        win::UseInMemoryRegistry();
        testkit::InstallEventSource();
        win::SetFileSystemTypeForTests([](const std::string& path) -> std::optional<unsigned long> {
            if (path.starts_with("/mnt/nfs")) return Nfs;
            if (path.starts_with("/mnt/smb")) return Smb2;
            return Ext4;
        });
    }
    ~AuditWorld() override {
        win::SetFileSystemTypeForTests({});
        win::SetTokenUserSidFailure(0);
        win::SetDriveTable({});
        ::unsetenv("SORVANE_EVENTLOG");
    }
};

std::string ReadEvent(const std::string& marking, const std::string& path) {
    return R"({"eventId":"SV.READ.001","application":"Word","oRIVA":)" + marking + R"(,"path":")" +
           path + R"("})";
}

std::string WriteEvent(const std::string& action, const std::string& marking,
                       const std::string& path, const std::string& previous = "") {
    return R"({"eventId":"SV.WRITE.001","application":"Word","oRIVA":)" + marking +
           R"(,"action":")" + action + R"(","path":")" + path +
           R"(","destinationType":"LocalDisk")" +
           (previous.empty() ? "" : R"(,"previousORIVA":)" + previous) + "}";
}

struct TRow {
    const char* Name;
    std::function<void(TCapture& audit, win::TEventLogRecorder& log)> Act;
    Texts Offered;     // the events built, in order
    int Written = -1;  // how many the log took; -1: all offered
    Texts Debug = {};
};

TEST_F(AuditWorld, EachCallRecordsWhatItsSessionCalls) {
    const TRow rows[] = {
        {"a session reads once until it closes",
         [](TCapture& a, auto&) {
             a.Read("k1", "/d/a.docx", R, "");
             a.Read("k1", "/d/a.docx", R, "");
             a.Read("k2", "/d/b.docx", R, "");
             a.Close("k1");
             a.Read("k1", "/d/a.docx", R, "");
         },
         {ReadEvent(R, "/d/a.docx"), ReadEvent(R, "/d/b.docx"), ReadEvent(R, "/d/a.docx")}},
        {"a read without path names its subject, also an empty one",
         [](TCapture& a, auto&) {
             a.Read("mail", "", R, "");
             a.Read("doc", "/d/a.docx", R, "Minutes");
         },
         {R"({"eventId":"SV.READ.001","application":"Word","oRIVA":{"class":"R"},"subject":""})",
          R"({"eventId":"SV.READ.001","application":"Word","oRIVA":{"class":"R"},"path":"/d/a.docx","subject":"Minutes"})"}},
        {"nothing without a marking",
         [](TCapture& a, auto&) {
             a.Read("k", "/d/a.docx", "", "");
             a.Write("k", "Save", "/d/a.docx", "", false, R, "");
         },
         {}},
        {"an automatic save of the same marking to the same place is written once",
         [](TCapture& a, auto&) {
             a.Write("k", "Save", "/d/a.docx", R, true, "", "");
             a.Write("k", "Save", "/d/a.docx", R, true, "", "");
             a.Write("k", "Save", "/d/a.docx", C, true, "", "");
             a.Write("k", "Save", "/d/b.docx", C, true, "", "");
             a.Write("k", "Save", "/d/b.docx", C, false, "", "");
         },
         {WriteEvent("Save", R, "/d/a.docx"), WriteEvent("Save", CObject, "/d/a.docx", R),
          WriteEvent("Save", CObject, "/d/b.docx"), WriteEvent("Save", CObject, "/d/b.docx")}},
        {"a save names the marking read before it only when it changed",
         [](TCapture& a, auto&) {
             a.Read("k", "/d/a.docx", R, "");
             a.Write("k", "Save", "/d/a.docx", C, false, "", "");
             a.Read("j", "/d/b.docx", R, "");
             a.Write("j", "Save", "/d/b.docx", R, false, "", "");
         },
         {ReadEvent(R, "/d/a.docx"), WriteEvent("Save", CObject, "/d/a.docx", R),
          ReadEvent(R, "/d/b.docx"), WriteEvent("Save", R, "/d/b.docx")}},
        {"a working copy finds its previous marking where it came from; a given one wins",
         [](TCapture& a, auto&) {
             a.Read("tdf:/d/c.tdf", "/d/c.tdf", C, "");
             a.Write("copy", "Save", "/w/c.docx", R, false, "", "/d/c.tdf");
             a.Write("export:/e/x.pdf", "ExportPDF", "/e/x.pdf", R, false, C, "/nowhere");
         },
         {ReadEvent(CObject, "/d/c.tdf"), WriteEvent("Save", R, "/w/c.docx", CObject),
          WriteEvent("ExportPDF", R, "/e/x.pdf", CObject)}},
        {"a previous marking without a level is left out, the save is kept",
         [](TCapture& a, auto&) {
             a.Write("k", "Save", "/d/a.docx", R, false, R"({"rel":["A"]})", "");
         },
         {WriteEvent("Save", R, "/d/a.docx")}},
        {"sends: lists only when given, a reason only when blocked",
         [](TCapture& a, auto&) {
             a.Send(R, "Hi", {"a@x", "b@x"}, {}, {"c@x"}, {"f.docx"}, true, "not asked for");
             a.Send("", "", {}, {}, {}, {}, false, "Not classified.");
             a.Send(R, "Again", {"a@x"}, {"d@x"}, {}, {}, false, "");
         },
         {R"({"eventId":"SV.EMAIL_SEND.001","application":"Word","oRIVA":{"class":"R"},"subject":"Hi","to":["a@x","b@x"],"bcc":["c@x"],"attachments":["f.docx"],"outcome":"Allowed"})",
          R"({"eventId":"SV.EMAIL_SEND.001","application":"Word","subject":"","outcome":"Blocked","reason":"Not classified."})",
          R"({"eventId":"SV.EMAIL_SEND.001","application":"Word","oRIVA":{"class":"R"},"subject":"Again","to":["a@x"],"cc":["d@x"],"outcome":"Blocked"})"}},
        {"a marking without a level is refused and the read tried again",
         [](TCapture& a, auto&) {
             a.Read("k", "/d/a.docx", R"({"rel":["A"]})", "");
             a.Write("k", "Save", "/d/a.docx", "not JSON", false, "", "");
             a.Send("[1]", "s", {}, {}, {}, {}, true, "");
             a.Read("k", "/d/a.docx", R, "");
         },
         {ReadEvent(R, "/d/a.docx")},
         -1,
         {"Sorvane: event logging failed (Read).", "Sorvane: event logging failed (Write).",
          "Sorvane: event logging failed (Send)."}},
        {"switched off nothing is recorded; switching forgets the sessions",
         [](TCapture& a, auto&) {
             a.Read("k", "/d/a.docx", R, "");
             a.Configure(true);
             a.Read("k", "/d/a.docx", R, "");
             a.Configure(false);
             a.Read("j", "/d/a.docx", R, "");
             a.Write("j", "Save", "/d/a.docx", R, false, "", "");
             a.Send(R, "s", {}, {}, {}, {}, true, "");
         },
         {ReadEvent(R, "/d/a.docx"), ReadEvent(R, "/d/a.docx")}},
        {"a refused report is told and the read tried at the next call",
         [](TCapture& a, win::TEventLogRecorder& log) {
             log.RefuseReports(true);
             a.Read("k", "/d/a.docx", R, "");
             a.Write("k", "Save", "/d/a.docx", C, false, "", "");
             log.RefuseReports(false);
             a.Read("k", "/d/a.docx", R, "");
             a.Write("k", "Save", "/d/a.docx", C, true, "", "");
         },
         {ReadEvent(R, "/d/a.docx"), WriteEvent("Save", CObject, "/d/a.docx"),
          ReadEvent(R, "/d/a.docx"), WriteEvent("Save", CObject, "/d/a.docx", R)},
         2,
         {"Sorvane: Windows rejected an event log write.",
          "Sorvane: Windows rejected an event log write."}},
        {"an unreadable token makes the log unavailable; a refused source is silent",
         [](TCapture& a, win::TEventLogRecorder& log) {
             win::SetTokenUserSidFailure(EACCES);
             a.Read("k", "/d/a.docx", R, "");
             win::SetTokenUserSidFailure(0);
             log.RefuseRegistration(true);
             a.Read("k", "/d/a.docx", R, "");
             log.RefuseRegistration(false);
             a.Read("k", "/d/a.docx", R, "");
         },
         {ReadEvent(R, "/d/a.docx"), ReadEvent(R, "/d/a.docx"), ReadEvent(R, "/d/a.docx")},
         1,
         {"Sorvane: Windows event log unavailable."}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        win::TEventLogRecorder log;
        win::TDebugOutputRecorder debug;
        TCapture audit("Word");
        audit.SetMarkingText(FakeMarkingText);
        audit.Configure(true);
        row.Act(audit, log);
        EXPECT_EQ(audit.Offered, row.Offered);
        EXPECT_EQ(log.Events().size(),
                  row.Written < 0 ? row.Offered.size() : static_cast<std::size_t>(row.Written));
        EXPECT_EQ(debug.Texts(), row.Debug);
        for (const win::TEventRecord& e : log.Events())
            EXPECT_EQ(e.UserSid, win::GetTokenUserSid());
    }
}

// ---- one event of each number, in a real file, through scripts/eventlog ----

std::vector<std::string> FileLines(const std::string& file) {
    const std::string text = rtl::FileExists(file) ? rtl::ReadFileBytes(file) : std::string();
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "a partial line is left";
    std::vector<std::string> lines;
    for (std::string_view line : rtl::SplitLines(text, false)) lines.emplace_back(line);
    return lines;
}

Texts InsertsOf(const std::string& line) {
    const std::unique_ptr<rtl::TJSONValue> v = rtl::ParseJSONValue(line);
    EXPECT_TRUE(v && v->IsObject()) << line;
    Texts inserts;
    if (!v || !v->IsObject()) return inserts;
    const rtl::TJSONArray* array = v->AsObject()->Get("inserts")->AsArray();
    for (int i = 0; i < array->Count(); ++i) inserts.push_back(array->Items(i)->Value());
    return inserts;
}

testkit::ProgramResult EventLogScript(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/python3", SORVANE_SOURCE_DIR "/scripts/eventlog"});
    return testkit::RunProgram(args);
}

TEST_F(AuditWorld, EventsOfEachNumberAreWrittenWithTheirInsertsAndReadBackByTheScript) {
    testkit::ScratchFolder dir;
    const std::string file = dir.Path("state/eventlog.jsonl");
    ::setenv("SORVANE_EVENTLOG", file.c_str(), 1);
    rtl::TTestClock clock(rtl::EncodeDateTime(2025, 6, 2, 10, 0, 0, 0));
    rtl::SetClock(&clock);
    win::SetDriveTable({{'Z', {win::DRIVE_REMOTE, "\\\\srv\\share"}}});

    TEventAudit audit("Word");
    audit.SetMarkingText(FakeMarkingText);
    audit.Configure(true);
    const std::string A = R"({"class":"R","rel":["A"]})";
    audit.Read("k", "/srv/docs/report%2.docx", A, "");
    clock.Advance(1000);
    audit.Write("k", "SaveAs", "https://ann:secret@dav.example/r.docx?sig=1#top", C, false, "", "");
    clock.Advance(1000);
    audit.Write("j", "ExportTDF", "Z:\\out\\r.tdf", R, false, "", "");
    clock.Advance(1000);
    audit.Send(C, "Status", {"a@x"}, {"c1@x", "c2@x"}, {}, {"r.docx"}, true, "");
    clock.Advance(1000);
    audit.Send("", "Draft", {"a@x"}, {}, {}, {}, false, "The e-mail is not classified.");
    rtl::SetClock(nullptr);

    const std::vector<std::string> lines = FileLines(file);
    ASSERT_EQ(lines.size(), 5u);
    const std::string mtA = R"(Marking | {"class":"R","rel":["A"]})";
    const std::string mtC = R"(Marking | {"org":"HQ","class":"C","rel":["A","B"]})";
    EXPECT_EQ(InsertsOf(lines[0]), (Texts{"Word", mtA, "/srv/docs/report%2.docx", "-", A}));
    EXPECT_EQ(InsertsOf(lines[1]), (Texts{"Word", "SaveAs", mtC, "https://dav.example/r.docx",
                                          "WebSite", mtA, CObject, A}));
    EXPECT_EQ(InsertsOf(lines[2]),
              (Texts{"Word", "ExportTDF", R"(Marking | {"class":"R","rel":[]})",
                     "\\\\srv\\share\\out\\r.tdf", "NetworkShare", "-", R, "-"}));
    EXPECT_EQ(InsertsOf(lines[3]), (Texts{"Word", "Allowed", "-", mtC, "Status", "a@x",
                                          "c1@x; c2@x", "-", "r.docx", CObject}));
    EXPECT_EQ(InsertsOf(lines[4]), (Texts{"Word", "Blocked", "The e-mail is not classified.", "-",
                                          "Draft", "a@x", "-", "-", "-", "-"}));

    const testkit::ProgramResult shown = EventLogScript({"--file", file});
    ASSERT_EQ(shown.exitCode, 0) << shown.output;
    EXPECT_EQ(shown.output,
              "2025-06-02T10:00:00.000Z  information  1001  Sorvane\n"
              "  Sorvane: a classified item was opened.\n"
              "\n"
              "  Application: Word\n"
              "  Marking: " +
                  mtA +
                  "\n"
                  "  Path: /srv/docs/report%2.docx\n"
                  "  Subject: -\n"
                  "  oRIVA: " +
                  A +
                  "\n"
                  "\n"
                  "2025-06-02T10:00:01.000Z  information  1002  Sorvane\n"
                  "  Sorvane: a classified item was saved or exported.\n"
                  "\n"
                  "  Application: Word\n"
                  "  Action: SaveAs\n"
                  "  Marking: " +
                  mtC +
                  "\n"
                  "  Path: https://dav.example/r.docx\n"
                  "  Destination: WebSite\n"
                  "  Previous marking: " +
                  mtA +
                  "\n"
                  "  oRIVA: " +
                  CObject +
                  "\n"
                  "  Previous oRIVA: " +
                  A +
                  "\n"
                  "\n"
                  "2025-06-02T10:00:02.000Z  information  1002  Sorvane\n"
                  "  Sorvane: a classified item was saved or exported.\n"
                  "\n"
                  "  Application: Word\n"
                  "  Action: ExportTDF\n"
                  "  Marking: Marking | {\"class\":\"R\",\"rel\":[]}\n"
                  "  Path: \\\\srv\\share\\out\\r.tdf\n"
                  "  Destination: NetworkShare\n"
                  "  Previous marking: -\n"
                  "  oRIVA: " +
                  R +
                  "\n"
                  "  Previous oRIVA: -\n"
                  "\n"
                  "2025-06-02T10:00:03.000Z  information  1003  Sorvane\n"
                  "  Sorvane: an email was sent.\n"
                  "  Sorvane let the email go; this does not confirm that it was delivered.\n"
                  "\n"
                  "  Application: Word\n"
                  "  Marking: " +
                  mtC +
                  "\n"
                  "  Subject: Status\n"
                  "  To: a@x\n"
                  "  Cc: c1@x; c2@x\n"
                  "  Bcc: -\n"
                  "  Attachments: r.docx\n"
                  "  oRIVA: " +
                  CObject +
                  "\n"
                  "\n"
                  "2025-06-02T10:00:04.000Z  warning  1004  Sorvane\n"
                  "  Sorvane: an email was blocked.\n"
                  "\n"
                  "  Application: Word\n"
                  "  Reason: The e-mail is not classified.\n"
                  "  Marking: -\n"
                  "  Subject: Draft\n"
                  "  To: a@x\n"
                  "  Cc: -\n"
                  "  Bcc: -\n"
                  "  Attachments: -\n"
                  "  oRIVA: -\n"
                  "\n");

    // Filters, the stored form, and a line that is no event.
    rtl::WriteFileAtomic(file, rtl::ReadFileBytes(file) + "{\"time\": 1\n");
    const testkit::ProgramResult raw =
        EventLogScript({"--file", file, "--raw", "--id", "1002", "--since", "2025-06-02T10:00:01Z",
                        "--until", "2025-06-02T10:00:02", "--source", "Sorvane"});
    EXPECT_EQ(raw.exitCode, 0);
    EXPECT_EQ(raw.output, lines[1] + "\neventlog: line 6: not an event, skipped\n");
    const testkit::ProgramResult warnings =
        EventLogScript({"--file", file, "--type", "warning", "--raw"});
    EXPECT_EQ(warnings.output, lines[4] + "\neventlog: line 6: not an event, skipped\n");
    EXPECT_EQ(EventLogScript({"--file", file, "--source", "Other"}).output,
              "eventlog: line 6: not an event, skipped\n");
}

// ---- paths, destinations and inserts as the trail writes them ----

TEST_F(AuditWorld, PathsLoseUserInformationQueriesOfWebAddressesAndNameMappedDrivesByShare) {
    win::SetDriveTable(
        {{'Z', {win::DRIVE_REMOTE, "\\\\srv\\share"}}, {'C', {win::DRIVE_FIXED, ""}}});
    struct {
        const char* Path;
        const char* Logged;
        const char* Destination;
    } cases[] = {
        {"https://ann:pw@dav.example:8443/a/b.docx?token=1#frag",
         "https://dav.example:8443/a/b.docx", "WebSite"},
        {"HTTP://ann@host/x?y@z", "HTTP://host/x", "WebSite"},
        {"http://host/a@b.docx#x@y", "http://host/a@b.docx", "WebSite"},
        {"ftp://u:p@h/x", "ftp://h/x", "Unknown"},
        {"ftp://u:p@ss@h/x?keep", "ftp://h/x?keep", "Unknown"},
        {"smb://u:p@srv/share/a.docx", "smb://srv/share/a.docx", "Unknown"},
        {"Z:\\docs\\a.docx", "\\\\srv\\share\\docs\\a.docx", "NetworkShare"},
        {"C:\\docs\\a.docx", "C:\\docs\\a.docx", "LocalDisk"},
        {"D:\\a.docx", "D:\\a.docx", "LocalDisk"},
        {"C:", "C:", "Unknown"},
        {"\\\\srv\\s\\a.docx", "\\\\srv\\s\\a.docx", "NetworkShare"},
        {"/home/ann/a.docx", "/home/ann/a.docx", "LocalDisk"},
        {"/mnt/nfs/team/new/a.docx", "/mnt/nfs/team/new/a.docx", "NetworkShare"},
        {"/mnt/smb/a.docx", "/mnt/smb/a.docx", "NetworkShare"},
        {"a.docx", "a.docx", "Unknown"},
        {"", "", "Unknown"},
    };
    for (const auto& c : cases) {
        const std::string logged = sorvane::SanitizeAuditPath(c.Path);
        EXPECT_EQ(logged, c.Logged) << c.Path;
        EXPECT_EQ(sorvane::AuditDestinationType(logged), c.Destination) << c.Path;
    }
}

TEST(AuditPaths, ALinuxPathIsALocalDiskOnALocalFileSystem) {
    // procfs: local on every machine; the network case needs a mount the test cannot make.
    EXPECT_EQ(sorvane::AuditDestinationType("/proc/self/status"), "LocalDisk");
    EXPECT_EQ(sorvane::AuditDestinationType("/dev/shm/not/yet/there.docx"), "LocalDisk");
}

TEST(AuditInserts, LongTextsAreCutInUtf16UnitsWithoutSplittingAPair) {
    const std::string pair = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
    struct {
        std::string Text;
        std::string Cut;
    } cases[] = {
        {std::string(3000, 'a'), std::string(3000, 'a')},
        {std::string(5000, 'a'), std::string(2988, 'a') + " [truncated]"},
        {std::string(2987, 'a') + pair + std::string(100, 'b'),
         std::string(2987, 'a') + " [truncated]"},
        {std::string(2986, 'a') + pair + std::string(100, 'b'),
         std::string(2986, 'a') + pair + " [truncated]"},
        {std::string(1499, 'a') + pair + std::string(1, 'b'),
         std::string(1499, 'a') + pair + "b"},  // 1502 units
    };
    for (const auto& c : cases) {
        const std::string cut = sorvane::TruncateAuditInsert(c.Text);
        EXPECT_EQ(cut, c.Cut) << rtl::Utf16Length(c.Text);
        EXPECT_LE(rtl::Utf16Length(cut), 3000u);
    }
}

TEST_F(AuditWorld, InsertsAreCutAndEventsWithoutANumberHaveNone) {
    win::TEventLogRecorder log;
    TEventAudit audit("Word");
    audit.Configure(true);
    audit.Send(R, std::string(5000, 's'), {}, {}, {}, {}, true, "");
    ASSERT_EQ(log.Events().size(), 1u);
    EXPECT_EQ(log.Events()[0].Inserts[4], std::string(2988, 's') + " [truncated]");
    EXPECT_EQ(log.Events()[0].Inserts[3], "-") << "no formatter";

    rtl::TJSONObject other;
    other.Add("eventId", std::make_unique<rtl::TJSONString>("SV.OTHER.001"));
    EXPECT_EQ(sorvane::AuditEventNumber(other), 0);
    EXPECT_EQ(audit.WindowsInserts(other), Texts{});
    EXPECT_FALSE(audit.WriteEventLog(other));
    EXPECT_EQ(log.Events().size(), 1u);
}

TEST(AuditSessionKeys, AnObjectIsKeyedByItsIdentity) {
    const com::TComPtr<com::IDispatch> doc =
        testkit::NewPropertyBagDocument(std::make_shared<testkit::TPropertyBag>());
    const std::string key = sorvane::AuditSessionKey(doc.get());
    EXPECT_EQ(key.size(), 16u);
    EXPECT_EQ(key, rtl::UpperCaseAscii(key));
    EXPECT_EQ(key, sorvane::AuditSessionKey(com::QueryInterfaceOf<com::IUnknown>(doc.get()).get()));
    EXPECT_NE(key, sorvane::AuditSessionKey(testkit::NewPropertyBagDocument({}).get()));
    EXPECT_EQ(sorvane::AuditSessionKey(nullptr), "0000000000000000");
}

// ---- a log that cannot be written ----

TEST_F(AuditWorld, WithoutTheSourcesRegistryValuesNothingIsWrittenOrShown) {
    testkit::ScratchFolder dir;
    const std::string file = dir.Path("eventlog.jsonl");
    ::setenv("SORVANE_EVENTLOG", file.c_str(), 1);
    const std::function<void(win::TRegistry&)> installs[] = {
        [](win::TRegistry& reg) {
            reg.DeleteKey("\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Sorvane");
        },
        [](win::TRegistry& reg) {
            reg.OpenKey("\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Sorvane\\Sorvane", false);
            reg.DeleteValue("EventMessageFile");
        },
        [](win::TRegistry& reg) {
            reg.OpenKey("\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Sorvane", false);
            reg.WriteString("CustomSD", "");
        },
    };
    for (const auto& damage : installs) {
        win::UseInMemoryRegistry();
        testkit::InstallEventSource();
        win::TRegistry reg;
        reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
        damage(reg);
        win::TDebugOutputRecorder debug;
        TEventAudit audit("Word");
        audit.Configure(true);
        audit.Read("k", "/d/a.docx", R, "");
        audit.Write("k", "Save", "/d/a.docx", R, false, "", "");
        audit.Send(R, "s", {}, {}, {}, {}, false, "r");
        EXPECT_EQ(debug.Texts(), Texts{});
        EXPECT_FALSE(rtl::FileExists(file));
    }
}

TEST_F(AuditWorld, AReadOnlyLogKeepsItsLinesAndTheReadIsWrittenOnceItCanBe) {
    testkit::ScratchFolder dir;
    const std::string file = dir.Path("eventlog.jsonl");
    ::setenv("SORVANE_EVENTLOG", file.c_str(), 1);
    win::TDebugOutputRecorder debug;
    TEventAudit audit("Word");
    audit.Configure(true);
    audit.Read("k", "/d/a.docx", R, "");
    const std::string before = rtl::ReadFileBytes(file);
    ASSERT_EQ(::chmod(file.c_str(), 0400), 0);
    audit.Read("j", "/d/b.docx", R, "");
    audit.Write("k", "Save", "/d/a.docx", C, false, "", "");
    EXPECT_EQ(rtl::ReadFileBytes(file), before);
    EXPECT_EQ(debug.Texts(), (Texts{"Sorvane: Windows rejected an event log write.",
                                    "Sorvane: Windows rejected an event log write."}));

    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    audit.Read("j", "/d/b.docx", R, "");
    audit.Write("k", "Save", "/d/a.docx", C, false, "", "");
    const std::vector<std::string> lines = FileLines(file);
    ASSERT_EQ(lines.size(), 3u);
    for (const std::string& line : lines) EXPECT_EQ(InsertsOf(line).empty(), false) << line;
    EXPECT_EQ(InsertsOf(lines[1])[2], "/d/b.docx");
    EXPECT_EQ(InsertsOf(lines[2])[7], R) << "the save still names the marking it replaced";
}

// In a child process: a file size limit cuts the next event short (SIGXFSZ ignored, so
// the write fails instead of ending the process); once lifted, the read is written.
// Exit codes name the step that went wrong.
int WriteCutShortChild(const std::string& file) {
    std::signal(SIGXFSZ, SIG_IGN);
    win::TDebugOutputRecorder debug;
    TEventAudit audit("Word");
    audit.Configure(true);
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return 10;
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return 11;
    const rlimit lifted = limit;
    limit.rlim_cur = static_cast<rlim_t>(st.st_size) + 40;  // a part of the next line fits
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 12;
    audit.Read("j", "/d/b.docx", R, "");
    struct stat after {};
    if (::stat(file.c_str(), &after) != 0 || after.st_size != st.st_size) return 13;
    if (debug.Texts() != Texts{"Sorvane: Windows rejected an event log write."}) return 14;
    if (::setrlimit(RLIMIT_FSIZE, &lifted) != 0) return 15;
    audit.Read("j", "/d/b.docx", R, "");
    if (debug.Texts().size() != 1) return 16;
    return 0;
}

TEST_F(AuditWorld, AWriteCutShortLeavesNoPartialLineAndTheReadFollowsOnceWritingWorks) {
    testkit::ScratchFolder dir;
    const std::string file = dir.Path("eventlog.jsonl");
    ::setenv("SORVANE_EVENTLOG", file.c_str(), 1);
    {
        TEventAudit audit("Word");
        audit.Configure(true);
        audit.Read("k", "/d/a.docx", R, "");
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(WriteCutShortChild(file));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::vector<std::string> lines = FileLines(file);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(InsertsOf(lines[0])[2], "/d/a.docx");
    EXPECT_EQ(InsertsOf(lines[1])[2], "/d/b.docx");
}

}  // namespace
