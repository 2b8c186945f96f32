// The Outlook add-in object on the Outlook stand-in: the sinks it keeps on windows and
// items through a person's day (nested reply events, closing windows, shared and multiple
// selections, the reading pane), failing handlers, disconnection, many cycles, the four
// ribbons, the commands and getters, the administrator commands, and the class served
// and registered by the real library.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/NativeAddInBase.h"
#include "core/Sorvane_IMPL.h"
#include "outlook/NativeOutlookAddIn.h"
#include "outlook/OutlookHost.h"
#include "outlook/OutlookItems.h"
#include "platform/com/LateBound.h"
#include "platform/om/outlook/OutlookDriver.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "platform/win/DebugOutput.h"
#include "platform/win/EventLog.h"
#include "platform/win/ModuleInfo.h"
#include "platform/win/Registry.h"
#include "protection/zelCrypt.h"
#include "testkit/ModuleKit.h"
#include "testkit/office_host/OfficeTestHost.h"
#include "testkit/ZipBuilder.h"

namespace {

using namespace sorvane;
namespace ol = om::outlook;
using com::TVariant;
using Texts = std::vector<std::string>;

// The marking header of a received mail of class R. The tests look for it again as text: the day
// test only needs "R" with its quotes inside the reply's property, while the X-header test expects
// this whole string in the box.
constexpr const char* RMarking = R"({"class":"R","org":"Sorvane"})";

// The sample configuration with the audit on and the administrator switches given.
std::string Configuration(bool adminMode, bool xHeaderButton) {
    std::string json = testkit::SampleConfiguration();
    // A gtest ASSERT needs a function returning void, so it sits in this lambda and leaves only
    // the lambda. If the sample no longer contains the searched text, the test is marked failed
    // and the JSON goes on without that replacement. Only the first occurrence is replaced, and
    // the searched text must match the sample to the space.
    const auto replace = [&](const std::string& from, const std::string& to) {
        const std::size_t at = json.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        json.replace(at, from.size(), to);
    };
    // Adds a key by replacing one pair with two: "admin_mode": false becomes "logEvents": true
    // followed by "admin_mode" with the wanted value. Without the audit switched on, Reads and
    // Sends would have no records to work from.
    replace("\"admin_mode\": false",
            std::string("\"logEvents\": true, \"admin_mode\": ") + (adminMode ? "true" : "false"));
    // The sample has no value to flip here, so the new key is appended right behind markSubject,
    // which itself keeps its value.
    replace("\"markSubject\": true",
            std::string("\"markSubject\": true, \"showXMarkingButton\": ") +
                (xHeaderButton ? "true" : "false"));
    return json;
}

// Builds the object through the class factory registered for the add-in's class id, the way a COM
// client gets it, rather than with a plain new. The addIn pointer is borrowed: the temporary
// IDispatch reference is gone after the cast, so the object lives only as long as the caller keeps
// the returned reference.
com::TComPtr<com::IUnknown> CreateAddIn(TSorvaneOutlookAddIn*& addIn) {
    com::TComObjectFactory* factory = com::ComServer().GetFactory(OutlookAddInClass.ClassId);
    EXPECT_NE(factory, nullptr);
    com::TComPtr<com::IUnknown> unknown = factory->CreateComObject();
    addIn = dynamic_cast<TSorvaneOutlookAddIn*>(unknown.As<com::IDispatch>().get());
    EXPECT_NE(addIn, nullptr);
    return unknown;
}

class OutlookAddInTest : public ::testing::Test {
  protected:
    // The configuration has to be on disk before a test connects, because the start-up load reads
    // it. Every test begins with the administrator mode on and the X-header button off; nothing is
    // connected yet, so a test can arrange windows and failures first.
    void SetUp() override {
        testkit::InstallEventSource();
        kit.InstallConfiguration(Configuration(true, false));
        unknown = CreateAddIn(addIn);
        app->OutboxFolder = kit.ScratchPath("outbox");
    }
    // Injected failures are lifted first so that they can't hit the disconnection. A test that has
    // already disconnected leaves Module null and is skipped here.
    void TearDown() override {
        driver.StopFailures();
        if (addIn->Module()) addIn->OnDisconnection(com::ext_dm_HostShutdown, nullptr);
    }
    com::IDispatch* AppDispatch() const { return static_cast<ol::IOlApplication*>(app.get()); }
    // The normal way to a connected add-in. The connection only queues the configuration load, and
    // advancing the kit's clock by 600 runs it, so code after this call sees a loaded
    // configuration. The ASSERTs leave this helper only, not the test that called it.
    void Connect() {
        ASSERT_EQ(addIn->OnConnection(AppDispatch(), com::ext_cm_Startup, nullptr, nullptr),
                  com::S_OK);
        ASSERT_NE(addIn->Host(), nullptr);
        kit.Advance(600);  // the start-up load
    }
    // A received mail in the inbox carrying a marking header.
    ol::TOlItem& Received(const std::string& subject, const std::string& marking = RMarking) {
        // The returned reference outlives this local pointer, so the tests rely on the application
        // keeping the items it creates.
        const com::TComPtr<ol::TOlItem> item = app->NewItem(ol::TItemKind::ikMail);
        item->Subject = subject;
        item->EntryID = app->NewEntryID();
        item->Folder = ol::TItemFolder::ifInbox;
        item->SenderEmailAddress = "alice@example.org";
        item->Properties()->Set(ol::TPropKey::FromTag(ol::PR_MESSAGE_FLAGS), TVariant(1));
        // The marking goes in as a named property in the internet-headers set, where MAPI puts a
        // header that arrived with a mail. It is not a user property, so a received mail starts
        // without the add-in's working properties.
        item->Properties()->Set(ol::TPropKey::FromString(ol::PS_INTERNET_HEADERS, "SorvaneMarking"),
                                TVariant(marking));
        item->SetBody("The text.");
        return *item;
    }
    // Sinks on open windows, sinks on items, and sinks of closed windows still waiting to be
    // freed. Comparing the three together shows a sink that moved from one group to another, which
    // a single total would hide: closing a window turns {3, 2, 0} into {2, 2, 1}.
    struct TCounts {
        std::size_t Windows, Items, Closed;
        bool operator==(const TCounts&) const = default;
    };
    TCounts Counts() const {
        return {addIn->WindowSinkCount(), addIn->ItemSinkCount(), addIn->ClosedSinkCount()};
    }
    // The add-in finds a window's sink by its interface pointer, hence the cast to IOlExplorer
    // before the lookup.
    const TOutlookEventSink& SinkOf(ol::TOlExplorer& explorer) const {
        const TOutlookEventSink* sink =
            addIn->WindowSinkOf(static_cast<ol::IOlExplorer*>(&explorer));
        EXPECT_NE(sink, nullptr);
        return *sink;
    }
    bool HasItemSink(ol::TOlItem& item) const {
        return addIn->ItemSinkOf(item.Dispatch()) != nullptr;
    }
    // A ribbon callback through the object's IDispatch, as Office makes it.
    TVariant Callback(const std::string& name, std::vector<TVariant> args) {
        return Callback(addIn, name, std::move(args));
    }
    // Static and with the object as a parameter, so that the getter table can also ask add-in
    // objects other than the fixture's. A call that doesn't return S_OK is reported with the
    // callback's name.
    static TVariant Callback(TSorvaneNativeAddIn* object, const std::string& name,
                             std::vector<TVariant> args) {
        TVariant result;
        EXPECT_EQ(testkit::CallByName(object, name, std::move(args), &result), com::S_OK) << name;
        return result;
    }
    // The subjects of the reads recorded so far, and the sends as outcome and reason.
    Texts Reads() const {
        // A read is event 1001 with the subject as its fourth insert. The order is that of
        // recording, so a test can tell a second session on the same mail from a missing one.
        Texts out;
        for (const win::TEventRecord& e : events.Events())
            if (e.EventId == 1001) out.push_back(e.Inserts.at(3));
        return out;
    }
    Texts Sends() const {
        // 1003 is a mail that went out and 1004 one that was stopped, each followed by its third
        // insert. A stopped send reads "1004 AlreadyCancelled", a normal one "1003 -".
        Texts out;
        for (const win::TEventRecord& e : events.Events())
            if (e.EventId == 1003 || e.EventId == 1004)
                out.push_back(std::to_string(e.EventId) + " " + e.Inserts.at(2));
        return out;
    }
    // start is a log size taken earlier with LogTexts().size(). The result is what was logged
    // since, so earlier start-up lines don't disturb an exact comparison.
    Texts LogSince(std::size_t start) const {
        // Held in a local so that both iterators come from the same vector.
        const Texts all = kit.LogTexts();
        return {all.begin() + static_cast<std::ptrdiff_t>(start), all.end()};
    }

    // The order of these members matters because they are destroyed from the bottom up: the
    // add-in's last reference goes first, then the driver, then the application the driver refers
    // to, then the recorder, and the kit at the very end.
    testkit::TModuleKit kit;
    win::TEventLogRecorder events;
    com::TComPtr<ol::TOlApplication> app = com::MakeComObject<ol::TOlApplication>();
    ol::TOutlookDriver driver{*app};
    // Borrowed from the reference in unknown below, which keeps the object alive through TearDown.
    TSorvaneOutlookAddIn* addIn = nullptr;
    com::TComPtr<com::IUnknown> unknown;
};

// ---- sinks through a person's day ----

TEST_F(OutlookAddInTest, OneSinkPerWindowAndPerOpenOrSinglySelectedItemThroughADay) {
    // The explorer is opened before the add-in connects, so no window event will announce it; the
    // add-in has to find it by enumerating the collection.
    ol::TOlExplorer& main = driver.NewExplorer();
    ol::TOlItem& a = Received("A");
    ol::TOlItem& b = Received("B");

    // Outlook's window collections fail at the connection: the error box, and the
    // explorer already open gets its sink at startup-complete.
    driver.FailMember("Explorers", "Count", "not ready");
    kit.Dialogs().ExpectMessage(
        vcl::mtError, "Sorvane error: the add-in has fired an exception.\r\nnot ready", vcl::mrOk);
    // Called directly instead of through Connect because the collections must fail during this
    // very call. The connection still reports S_OK: the failure reaches the user through the box,
    // not the host through a result code.
    ASSERT_EQ(addIn->OnConnection(AppDispatch(), com::ext_cm_Startup, nullptr, nullptr), com::S_OK);
    driver.StopFailures();
    kit.Advance(600);
    // The start-up load has run and still made no window sinks, so the sink counted next comes
    // from startup-complete.
    EXPECT_EQ(Counts(), (TCounts{0, 0, 0}));
    EXPECT_EQ(addIn->OnStartupComplete(nullptr), com::S_OK);
    EXPECT_EQ(Counts(), (TCounts{1, 0, 0}));
    // Counts are read from the add-in's own lists; SinkCount asks the event source instead.
    // Checking both finds a sink that was dropped from a list but never disconnected, or connected
    // twice.
    EXPECT_EQ(testkit::SinkCount(main, ol::IID_ExplorerEvents_10), 1u);

    // A mail selected in the reading pane gets an item sink; opened in its own window
    // it keeps that one.
    driver.Select(main, {&a});
    EXPECT_EQ(Counts(), (TCounts{1, 1, 0}));
    // AuditItem is the entry id of the mail whose read session is open in this window, and empty
    // when there is none.
    EXPECT_EQ(SinkOf(main).AuditItem(), a.EntryID);
    EXPECT_EQ(Reads(), Texts{"A"});
    ol::TOlInspector& readA = driver.Open(a);
    EXPECT_EQ(Counts(), (TCounts{2, 1, 0}));
    EXPECT_EQ(Reads(), (Texts{"A", "A"})) << "a window of its own is a session of its own";
    EXPECT_EQ(testkit::SinkCount(a, ol::IID_ItemEvents), 1u);

    // The reply's window opens inside the Reply event: its NewInspector and Activate
    // rebuild nothing meanwhile.
    driver.OpenResponseInsideEvent = true;
    ol::TOlItem* reply = driver.Respond(a, ol::TOutlookDriver::TResponse::rsReply);
    ASSERT_NE(reply, nullptr);
    driver.OpenResponseInsideEvent = false;
    ol::TOlInspector& replyWindow = *app->InspectorOf(*reply);
    // The windows are the explorer, the inspector reading A and the reply's inspector. The one
    // item sink is still A's, because its Reply event was running when the new window appeared.
    EXPECT_EQ(Counts(), (TCounts{3, 1, 0}));
    EXPECT_FALSE(HasItemSink(*reply));
    // Its next activation does, and the host prepares the reply with the original's class.
    driver.Activate(replyWindow);
    EXPECT_EQ(Counts(), (TCounts{3, 2, 0}));
    EXPECT_TRUE(HasItemSink(*reply));
    // The activation leaves the preparation to a timer tick, so the property can be read only
    // after the clock has moved.
    kit.Advance(250);
    EXPECT_NE(GetItemProperty(reply->Dispatch(), LastMarkProperty).find("\"R\""),
              std::string::npos);

    // A closed inspector's sink waits until the next refresh.
    driver.Close(readA);
    EXPECT_EQ(Counts(), (TCounts{2, 2, 1}));
    driver.Activate(main);
    // Two item sinks remain although the window reading A is gone: A is still selected in the
    // explorer, and the reply is open in its own window.
    EXPECT_EQ(Counts(), (TCounts{2, 2, 0}));
    EXPECT_EQ(Reads().size(), 2u) << "the reading pane's session is still open";

    // Two explorers on one mail share its item sink.
    ol::TOlExplorer& second = driver.NewExplorer();
    driver.Select(second, {&a});
    EXPECT_EQ(Counts(), (TCounts{3, 2, 0}));
    EXPECT_EQ(testkit::SinkCount(a, ol::IID_ItemEvents), 1u);
    driver.Close(second);
    EXPECT_EQ(Counts(), (TCounts{2, 2, 1}));

    // Two mails selected: no item sink for either, the window's read session closed.
    driver.Select(main, {&a, &b});
    // The windows left are the main explorer and the reply's inspector, and the one item sink is
    // the reply's. The refresh caused by the selection has also freed the second explorer's
    // waiting sink.
    EXPECT_EQ(Counts(), (TCounts{2, 1, 0}));
    EXPECT_FALSE(HasItemSink(a));
    EXPECT_FALSE(HasItemSink(b));
    EXPECT_EQ(SinkOf(main).AuditItem(), "");
    driver.Select(main, {&a});
    EXPECT_EQ(SinkOf(main).AuditItem(), a.EntryID);
    EXPECT_EQ(Reads(), (Texts{"A", "A", "A", "A"})) << "the second explorer, then a new session";

    // The pane hidden closes the session; the selection keeps its item sink.
    driver.ShowReadingPane(main, false);
    EXPECT_EQ(SinkOf(main).AuditItem(), "");
    // The item sinks belong to A and the reply. Reading and event handling are separate: a hidden
    // pane ends the audit session, but a reply to the selected mail must still be noticed.
    EXPECT_EQ(Counts(), (TCounts{2, 2, 0}));
    driver.ShowReadingPane(main, true);
    EXPECT_EQ(SinkOf(main).AuditItem(), a.EntryID);
    // The fifth read is the pane shown again: the same mail and window, but a session that had
    // been closed in between.
    EXPECT_EQ(Reads().size(), 5u);

    // A move to another mail, then the same selection again.
    driver.Select(main, {&b});
    EXPECT_EQ(SinkOf(main).AuditItem(), b.EntryID);
    EXPECT_TRUE(HasItemSink(b));
    EXPECT_FALSE(HasItemSink(a));
    EXPECT_EQ(Reads().back(), "B");
    driver.Select(main, {&b});
    EXPECT_EQ(SinkOf(main).AuditItem(), b.EntryID);
    EXPECT_EQ(Reads().size(), 6u) << "reported again, recorded once";
    // One sink for B and one for the reply. Selecting B released A's sink, and repeating the
    // selection neither added nor removed one.
    EXPECT_EQ(Counts(), (TCounts{2, 2, 0}));

    // The reply leaves: its window closes inside the send.
    ASSERT_TRUE(driver.Send(*reply));
    // Only the explorer is left as a window. The reply's window sink is waiting, and its item sink
    // is still listed until a refresh notices that no window shows the item.
    EXPECT_EQ(Counts(), (TCounts{1, 2, 1}));
    driver.Activate(main);
    EXPECT_EQ(Counts(), (TCounts{1, 1, 0}));

    // Disconnection leaves no sink anywhere.
    EXPECT_EQ(addIn->OnDisconnection(com::ext_dm_HostShutdown, nullptr), com::S_OK);
    EXPECT_EQ(Counts(), (TCounts{0, 0, 0}));
    // Asking the sources themselves shows that they were disconnected and not merely forgotten by
    // the add-in. The fixture's TearDown then finds no module and doesn't disconnect again.
    EXPECT_EQ(testkit::SinkCount(main, ol::IID_ExplorerEvents_10), 0u);
    EXPECT_EQ(testkit::SinkCount(b, ol::IID_ItemEvents), 0u);
    EXPECT_EQ(testkit::SinkCount(*reply, ol::IID_ItemEvents), 0u);
    EXPECT_EQ(testkit::SinkCount(*app, ol::IID_OutlookApplicationEvents), 0u);
}

TEST_F(OutlookAddInTest, SendsReachTheGateUnlessTheyArriveCancelledAndAreAllRecorded) {
    Connect();
    ol::TOlItem& a = Received("A");
    driver.Open(a);  // its item sink sees the reply
    ol::TOlItem* reply = driver.Respond(a, ol::TOutlookDriver::TResponse::rsReply);
    ASSERT_NE(reply, nullptr);
    kit.Advance(250);  // the activation tick prepares the reply
    // Checked first, because the later comparisons mean something only if the reply carries
    // working properties before it is sent.
    ASSERT_NE(GetItemProperty(reply->Dispatch(), CurrentMarkProperty), "");
    // Remembered so that the cancelled send can be shown to leave the properties in place; the
    // successful send at the end must bring the number to zero.
    const std::size_t properties = reply->UserProperties().size();
    ASSERT_GT(properties, 0u);

    // Cancelled on arrival: only recorded, the gate leaves the mail alone.
    driver.CancelNextSend();
    EXPECT_FALSE(driver.Send(*reply));
    EXPECT_EQ(Sends(), Texts{"1004 AlreadyCancelled"});
    EXPECT_EQ(reply->UserProperties().size(), properties);

    // A gate that fails cancels the send with the box, and the block is recorded.
    // The gate's first call on the mail fails; the record after it reads the mail again.
    driver.RunInsideNextCall(*reply, [] { throw rtl::Exception("mailbox offline"); });
    kit.Dialogs().ExpectMessage(
        vcl::mtError, "Sorvane error: the add-in has fired an exception.\r\nmailbox offline",
        vcl::mrOk);
    // Taken just before the send, so the comparison below allows exactly one new log line, naming
    // the handler in which the exception ended.
    const std::size_t start = kit.LogTexts().size();
    EXPECT_FALSE(driver.Send(*reply));
    EXPECT_EQ(LogSince(start), Texts{"ERROR - TSorvaneOutlookAddIn.ItemSend: mailbox offline"});
    ASSERT_EQ(Sends().size(), 2u);
    // Only the event id is fixed here. The reply stays unsent and usable: the injected failure
    // applied to a single call, so the next attempt runs normally.
    EXPECT_TRUE(Sends()[1].starts_with("1004 ")) << Sends()[1];

    // The gate passes it: sent without working properties, recorded as sent.
    ASSERT_TRUE(driver.Send(*reply));
    // Three attempts and three records, two stopped and one sent: no attempt goes unrecorded and
    // none is recorded twice.
    ASSERT_EQ(Sends().size(), 3u);
    EXPECT_EQ(Sends()[2], "1003 -");
    EXPECT_TRUE(reply->UserProperties().empty());
}

TEST_F(OutlookAddInTest, ItemsWithoutItemEventsAndWindowKeysAreTheirOwn) {
    Connect();
    ol::TOlExplorer& main = driver.NewExplorer();
    // A report is no markable kind and raises no item events: no item sink, and a sink
    // made on it stays unconnected without an error. A task gets no sink either.
    ol::TOlItem& report = *app->NewItem(ol::TItemKind::ikReport);
    driver.Select(main, {&report});
    // The explorer still gets its window sink; only the item is left out.
    EXPECT_EQ(Counts(), (TCounts{1, 0, 0}));
    TOutlookEventSink silent(report.Dispatch(), ol::IID_ItemEvents, {});
    EXPECT_FALSE(silent.Connected());
    // A sink whose source offers no such events keeps its reference to that source, so Source
    // being set doesn't mean that events will arrive. Connected is the one to ask.
    EXPECT_NE(silent.Source(), nullptr);
    ol::TOlItem& task = *app->NewItem(ol::TItemKind::ikTask);
    driver.Select(main, {&task});
    EXPECT_EQ(Counts(), (TCounts{1, 0, 0}));

    // Window-session keys: the kind and the sink's identity, distinct per window.
    ol::TOlInspector& first = driver.Compose();
    ol::TOlInspector& other = driver.Compose();
    const TOutlookEventSink* s1 = addIn->WindowSinkOf(static_cast<ol::IOlInspector*>(&first));
    const TOutlookEventSink* s2 = addIn->WindowSinkOf(static_cast<ol::IOlInspector*>(&other));
    ASSERT_TRUE(s1 && s2);
    // Sixteen upper-case hex digits, enough for a 64-bit value with its leading zeros, so that the
    // keys have a fixed length.
    const std::regex form("inspector:[0-9A-F]{16}");
    EXPECT_TRUE(std::regex_match(s1->SessionKey("inspector:"), form))
        << s1->SessionKey("inspector:");
    EXPECT_NE(s1->SessionKey("inspector:"), s2->SessionKey("inspector:"));
    // Nine and ten are the lengths of "explorer:" and "inspector:". What remains is the same for
    // both prefixes, so the identity comes from the sink alone and the prefix only tells the kinds
    // of window apart.
    EXPECT_EQ(s1->SessionKey("explorer:").substr(9), s1->SessionKey("inspector:").substr(10));
}

// ---- failures ----

TEST_F(OutlookAddInTest, AFailingReplyIsCancelledWithTheBoxOtherHandlersOnlyLog) {
    Connect();
    ol::TOlExplorer& main = driver.NewExplorer();
    // No enabled class is at or above SECRET: the host refuses the reply.
    ol::TOlItem& secret = Received("S", R"({"class":"S"})");
    // The selection is what gives the mail its item sink; without it the add-in would not hear the
    // forward and couldn't refuse it.
    driver.Select(main, {&secret});
    const std::size_t start = kit.LogTexts().size();
    kit.Dialogs().ExpectMessage(
        vcl::mtError,
        "Sorvane error: the add-in has fired an exception.\r\nNo enabled classification is equal "
        "to or higher than the original email's class \"S\".",
        vcl::mrOk);
    // No response object comes back, which is how the driver shows that the handler cancelled the
    // event.
    EXPECT_EQ(driver.Respond(secret, ol::TOutlookDriver::TResponse::rsForward), nullptr);
    Texts log = LogSince(start);
    ASSERT_FALSE(log.empty());
    // Only the last line is compared, as other lines may come before the error.
    EXPECT_EQ(log.back(),
              "ERROR - TSorvaneOutlookAddIn.MailResponse: No enabled classification is equal to or "
              "higher than the original email's class \"S\".");

    // A window handler that fails logs under its context, without a box; the read step's
    // failure only reaches the debugger output.
    ol::TOlInspector& compose = driver.Compose();
    // Starts recording before the failure is injected, because the text sought below goes to the
    // debugger output and not to the log.
    win::TDebugOutputRecorder debug;
    driver.FailMember("Inspector", "CurrentItem", "gone away");
    const std::size_t before = kit.LogTexts().size();
    driver.Activate(compose);
    driver.StopFailures();
    // Comparing the whole list also proves that the failed read step added no log line of its own.
    // No box is scripted for this part, so one appearing would fail the test.
    EXPECT_EQ(LogSince(before), Texts{"ERROR - TSorvaneOutlookAddIn.InspectorEvent: gone away"});
    EXPECT_NE(std::find(debug.Texts().begin(), debug.Texts().end(),
                        "Sorvane: inspector read audit unavailable."),
              debug.Texts().end());
}

TEST_F(OutlookAddInTest, WhatEscapesAHandlerIsLoggedByItsSinkAndOutlookHearsSuccess) {
    Connect();
    const com::TComPtr<ol::TOlItem> item = app->NewItem(ol::TItemKind::ikMail);
    int calls = 0;
    // A sink made by hand, outside the add-in, so that its own handling of errors can be seen
    // without the catch blocks of the add-in's handlers. It lives on the stack, which works
    // because it isn't reference counted.
    TOutlookEventSink sink(item->Dispatch(), ol::IID_ItemEvents,
                           [&](TOutlookEventSink& s, com::DISPID id, com::DISPPARAMS*) {
                               ++calls;
                               EXPECT_EQ(&s, &sink);
                               // The depth counts handler calls in progress and is already 1 when
                               // the handler is entered.
                               EXPECT_EQ(s.InvokeDepth(), 1);
                               // Two kinds of throw: event 1 throws an exception with a message,
                               // event 2 a bare int that has no text to log.
                               if (id == 1) throw rtl::Exception("broken");
                               if (id == 2) throw 42;
                           });
    ASSERT_TRUE(sink.Connected());
    // Not counted: the source's references do not keep or free it.
    EXPECT_EQ(sink.AddRef(), static_cast<com::ULONG>(-1));
    EXPECT_EQ(sink.Release(), static_cast<com::ULONG>(-1));
    void* p = nullptr;
    EXPECT_EQ(sink.QueryInterface(ol::IID_ItemEvents, &p), com::S_OK);
    // Besides the event interface it was made for, a sink must not claim another one: a source
    // that got a positive answer would call it with dispatch ids of a different meaning.
    EXPECT_EQ(sink.QueryInterface(ol::IID_InspectorEvents_10, &p), com::E_NOINTERFACE);
    // Events arrive by dispatch id, so the sink has no names to resolve.
    EXPECT_EQ(sink.GetIDsOfNames(com::IID_NULL, nullptr, 0, 0, nullptr), com::E_NOTIMPL);

    const std::size_t start = kit.LogTexts().size();
    com::TDispParams none;
    // Invoke is called directly, as an event source would. The result must be S_OK in spite of the
    // throw, since an exception must not cross a COM boundary into the caller.
    EXPECT_EQ(sink.Invoke(1, com::IID_NULL, 0, 0, none.get(), nullptr, nullptr, nullptr),
              com::S_OK);
    EXPECT_EQ(sink.Invoke(2, com::IID_NULL, 0, 0, none.get(), nullptr, nullptr, nullptr),
              com::S_OK);
    // Back to zero after two throwing handlers, so the depth is restored on the error path as
    // well.
    EXPECT_EQ(sink.InvokeDepth(), 0);
    // One line for two failures: the exception is logged with the event's id and its message,
    // while the int is swallowed without an entry.
    EXPECT_EQ(LogSince(start), Texts{"ERROR - Outlook event 1: broken"});

    // Disconnecting twice must be harmless, because more than one path may let go of a sink.
    sink.Disconnect();
    sink.Disconnect();
    EXPECT_EQ(testkit::SinkCount(*item, ol::IID_ItemEvents), 0u);
    EXPECT_EQ(sink.Source(), nullptr);
    // A call that comes after the disconnection is answered with S_OK and not passed to the
    // handler, so calls stays at 2.
    EXPECT_EQ(sink.Invoke(3, com::IID_NULL, 0, 0, none.get(), nullptr, nullptr, nullptr),
              com::S_OK);
    EXPECT_EQ(calls, 2);
}

// ---- lifecycle ----

TEST_F(OutlookAddInTest, DisconnectedBeforeStartupCompleteLeavesNothing) {
    // Window and selection exist before the connection, and this time nothing fails, so the add-in
    // finds both while connecting.
    ol::TOlExplorer& main = driver.NewExplorer();
    ol::TOlItem& a = Received("A");
    driver.Select(main, {&a});
    Connect();
    // Both sinks are there although OnStartupComplete was never called, so the disconnection must
    // clean up without relying on that step.
    EXPECT_EQ(Counts(), (TCounts{1, 1, 0}));
    EXPECT_EQ(addIn->OnDisconnection(com::ext_dm_HostShutdown, nullptr), com::S_OK);
    // Module and host are released, not just emptied. TearDown reads the same null module as a
    // sign that there is nothing left to disconnect.
    EXPECT_EQ(addIn->Module(), nullptr);
    EXPECT_EQ(addIn->Host(), nullptr);
    EXPECT_EQ(testkit::SinkCount(main, ol::IID_ExplorerEvents_10), 0u);
    EXPECT_EQ(testkit::SinkCount(a, ol::IID_ItemEvents), 0u);
    EXPECT_EQ(testkit::SinkCount(*app, ol::IID_OutlookApplicationEvents), 0u);
    // A second disconnection and a release find nothing to do.
    EXPECT_EQ(addIn->OnDisconnection(com::ext_dm_HostShutdown, nullptr), com::S_OK);
}

TEST_F(OutlookAddInTest, ManyCyclesOfOpenReplySendAndCloseLeaveOnlyTheOpenWindowsSinks) {
    Connect();
    ASSERT_EQ(addIn->OnStartupComplete(nullptr), com::S_OK);
    // This explorer appears after start-up, so its sink has to come from the event for a new
    // window and not from the enumeration.
    ol::TOlExplorer& main = driver.NewExplorer();
    ol::TOlItem& a = Received("A");
    driver.Select(main, {&a});
    for (int cycle = 0; cycle < 200; ++cycle) {
        SCOPED_TRACE(cycle);
        ol::TOlInspector& read = driver.Open(a);
        // Even cycles open the reply's window inside the ReplyAll event, odd ones after it, so
        // both orders are mixed through one long session.
        driver.OpenResponseInsideEvent = cycle % 2 == 0;
        ol::TOlItem* reply = driver.Respond(a, ol::TOutlookDriver::TResponse::rsReplyAll);
        ASSERT_NE(reply, nullptr);
        // The activation gives the reply its item sink, which the send and the refresh afterwards
        // must take away again.
        driver.Activate(*app->InspectorOf(*reply));
        ASSERT_TRUE(driver.Send(*reply));
        driver.Close(read);
        driver.Activate(main);
        // Within a cycle there are three windows and two items; after the last activation only the
        // explorer and the selected mail may remain. An ASSERT stops at the first cycle that leaks
        // instead of repeating the failure up to 200 times.
        ASSERT_EQ(Counts(), (TCounts{1, 1, 0}));
    }
    EXPECT_EQ(testkit::SinkCount(a, ol::IID_ItemEvents), 1u);
    EXPECT_EQ(app->Sent.size(), 200u);
}

// ---- ribbons ----

const std::string Head =
    "<customUI xmlns=\"http://schemas.microsoft.com/office/2009/07/customui\" "
    "onLoad=\"RibbonOnLoad\" loadImage=\"LoadImage\"><ribbon><tabs>";
// Head and Tail must be defined above the ribbons that use them: strings at namespace scope are
// initialised in the order of their definitions within a source file.
const std::string Tail = "</tabs></ribbon></customUI>";

// The quick-select entries come from QuickSelectMenuXml itself, so a change inside that menu moves
// this expectation along with it. The markup around the menu is spelled out here and is therefore
// fixed by the comparison.
std::string ClassifyBlock() {
    return "<splitButton id=\"svClassifySplit\" size=\"large\"><button id=\"svSorvane\" "
           "getLabel=\"GetLabel\" getShowLabel=\"GetShowLabel\" screentip=\"Sor Vane\" "
           "image=\"Sorvane\" onAction=\"OnAction\"/><menu id=\"svClassifyMenu\">" +
           QuickSelectMenuXml() + "</menu></splitButton>";
}

// Compared character by character with what the add-in returns, so attribute order and spacing
// count too. It is built during static initialisation, before any configuration is loaded, which
// means the quick-select menu must not depend on one.
const std::string ComposeRibbon =
    Head + "<tab idMso=\"TabNewMailMessage\"><group id=\"svGroup\" label=\"Sorvane\">" +
    ClassifyBlock() +
    "<splitButton id=\"svKelvaroSplit\" size=\"large\" getVisible=\"GetVisible\"><toggleButton "
    "id=\"svKelvaro\" getLabel=\"GetLabel\" getShowLabel=\"GetShowLabel\" getImage=\"GetImage\" "
    "getPressed=\"GetPressed\" getScreentip=\"GetScreentip\" getSupertip=\"GetSupertip\" "
    "onAction=\"OnAction\"/><menu id=\"svKelvaroMenu\" itemSize=\"large\"><menuSeparator "
    "id=\"svModeSep\" title=\"Encryption Mode\"/><toggleButton id=\"svModeGeneric\" "
    "label=\"Generic\" image=\"KelvaroGeneric\" getScreentip=\"GetScreentip\" "
    "getSupertip=\"GetSupertip\" getPressed=\"GetPressed\" getEnabled=\"GetEnabled\" "
    "onAction=\"OnAction\"/><toggleButton id=\"svModePin\" getLabel=\"GetLabel\" "
    "image=\"KelvaroPin\" screentip=\"PIN based Encryption\" supertip=\"only those who know the "
    "PIN can decrypt\" getPressed=\"GetPressed\" getEnabled=\"GetEnabled\" "
    "onAction=\"OnAction\"/><toggleButton id=\"svModeCertificate\" label=\"Certificate\" "
    "image=\"KelvaroCertificate\" screentip=\"Certificate based Encryption\" supertip=\"only "
    "those with the certificate of recipients (To, CC, BCC) can decrypt\" "
    "getPressed=\"GetPressed\" getEnabled=\"GetEnabled\" onAction=\"OnAction\"/><menuSeparator "
    "id=\"svDecryptSep\" title=\"Decrypt\"/><button id=\"svDecrypt\" label=\"Decrypt\" "
    "image=\"KelvaroDecrypt\" onAction=\"OnAction\"/><menuSeparator id=\"svCertSep\" "
    "title=\"Certificate Management\"/><button id=\"svSavePublicKey\" label=\"Save a Public Key "
    "(from attachment)\" image=\"KelvaroSavePublicKey\" onAction=\"OnAction\"/><button "
    "id=\"svAttachPublicKey\" label=\"Attach my Public Key\" image=\"KelvaroAttachPublicKey\" "
    "onAction=\"OnAction\"/><button id=\"svCertificateManagement\" label=\"Certificate "
    "Management\" image=\"KelvaroShowPublicKeys\" onAction=\"OnAction\"/></menu></splitButton>"
    "</group><group id=\"svAdminGroup\" label=\"Sorvane (Admin)\" getVisible=\"GetVisible\">"
    "<button id=\"svReloadConfig\" label=\"Reload Config\" image=\"ReloadConfig\" size=\"large\" "
    "onAction=\"OnAction\"/><button id=\"svShowXHeader\" label=\"ShowXHeader\" "
    "supertip=\"Displays X-Header information written or detected by SorvaNE\" "
    "getVisible=\"GetVisible\" onAction=\"OnAction\"/></group></tab>" +
    Tail;

// Takes the classification block alone: an appointment gets neither the encryption menu nor the
// administrator group.
const std::string AppointmentRibbon = Head +
                                      "<tab idMso=\"TabAppointment\"><group id=\"svGroup\" "
                                      "label=\"Sor Vane\">" +
                                      ClassifyBlock() + "</group></tab>" + Tail;

// The group and the split button have ids of their own, but svDecrypt and svSavePublicKey are the
// same as in the compose ribbon, so OnAction can route a click without knowing which ribbon it
// came from.
const std::string ReadRibbon =
    Head +
    "<tab idMso=\"TabReadMessage\"><group id=\"svReadGroup\" label=\"Sorvane\" "
    "getVisible=\"GetVisible\"><splitButton id=\"svReadKelvaroSplit\" size=\"large\"><button "
    "id=\"svReadKelvaro\" getLabel=\"GetLabel\" getShowLabel=\"GetShowLabel\" screentip=\"Kel "
    "Varo\" image=\"Kelvaro\" onAction=\"OnAction\"/><menu id=\"svReadKelvaroMenu\">"
    "<menuSeparator id=\"svDecryptSep\" title=\"Decrypt\"/><button id=\"svDecrypt\" "
    "label=\"Decrypt\" image=\"KelvaroDecrypt\" onAction=\"OnAction\"/><menuSeparator "
    "id=\"svCertSep\" title=\"Certificate Management\"/><button id=\"svSavePublicKey\" "
    "label=\"Save a Public Key (from attachment)\" image=\"KelvaroSavePublicKey\" "
    "onAction=\"OnAction\"/></menu></splitButton></group></tab>" +
    Tail;

// A plain menu with one command. Its id is shared with the compose ribbon although the picture
// differs, so the picture can't be derived from the id.
const std::string ExplorerRibbon =
    Head +
    "<tab idMso=\"TabMail\"><group id=\"svExplorerGroup\" label=\"Sorvane\" "
    "getVisible=\"GetVisible\"><menu id=\"svExplorerKelvaroMenu\" getLabel=\"GetLabel\" "
    "getShowLabel=\"GetShowLabel\" screentip=\"Kel Varo\" image=\"Kelvaro\" size=\"large\" "
    "itemSize=\"large\"><menuSeparator id=\"svCertSep\" title=\"Certificate Management\"/>"
    "<button id=\"svCertificateManagement\" label=\"Certificate Management\" "
    "image=\"KelvaroShowCertificate\" onAction=\"OnAction\"/></menu></group></tab>" +
    Tail;

TEST_F(OutlookAddInTest, FourRibbonsByIdAndEveryPictureAndCallbackTheyNameResolves) {
    // The reference members point at the strings above and copy nothing. The rows in other letter
    // case show that ribbon ids are matched without regard to case, and three different ids share
    // the compose ribbon.
    const struct {
        std::string id;
        const std::string& xml;
    } rows[] = {
        {"Microsoft.Outlook.Mail.Compose", ComposeRibbon},
        {"Microsoft.Outlook.MeetingRequest.Send", ComposeRibbon},
        {"Microsoft.Outlook.Response.Compose", ComposeRibbon},
        {"Microsoft.Outlook.Appointment", AppointmentRibbon},
        {"Microsoft.Outlook.Mail.Read", ReadRibbon},
        {"microsoft.outlook.mail.read", ReadRibbon},
        {"Microsoft.Outlook.Explorer", ExplorerRibbon},
        {"MICROSOFT.OUTLOOK.EXPLORER", ExplorerRibbon},
    };
    // These two don't appear in an image attribute of the four ribbons, so they are seeded by
    // hand; the loop below adds the names it finds in the XML.
    std::set<std::string> pictures = {"KelvaroEncrypted", "KelvaroDecrypted"};
    // Case and the word boundary keep getImage and loadImage out: their values are callback names,
    // not pictures.
    const std::regex image(R"re(\bimage="([^"]*)")re");
    // The second group is the callback's name. Attributes such as getLabel and onAction are
    // matched by their form, so a newly added getter is checked without touching this test.
    const std::regex callback(R"re(\b(onLoad|loadImage|onAction|get[A-Za-z]+)="([^"]*)")re");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        const std::string xml = addIn->BuildCustomUI(row.id);
        EXPECT_EQ(xml, row.xml);
        const std::string file = kit.ScratchPath("ribbon.xml");
        // Written to a file because xmllint runs as a separate program; with --noout it only
        // parses and reports whether the XML is well formed.
        rtl::WriteFileAtomic(file, xml);
        const testkit::ProgramResult lint =
            testkit::RunProgram({"/usr/bin/xmllint", "--noout", file});
        EXPECT_EQ(lint.exitCode, 0) << lint.output;
        for (auto it = std::sregex_iterator(xml.begin(), xml.end(), image);
             it != std::sregex_iterator(); ++it)
            pictures.insert((*it)[1]);
        for (auto it = std::sregex_iterator(xml.begin(), xml.end(), callback);
             it != std::sregex_iterator(); ++it) {
            // Office looks a callback up by name through IDispatch, so a name the object can't
            // resolve would leave the control dead. The BSTR has its own variable to keep the
            // buffer alive while the array points into it.
            com::TBStr b((*it)[2].str());
            com::LPOLESTR n[] = {b.get()};
            com::DISPID id = 0;
            EXPECT_EQ(addIn->GetIDsOfNames(com::IID_NULL, n, 1, 0, &id), com::S_OK) << (*it)[2];
        }
    }
    // An id with something added to a known one is refused, so the whole id is compared and not
    // just its beginning. Unknown and empty ids give an empty string.
    for (const char* id : {"Microsoft.Outlook.Contact", "Microsoft.Outlook.Task",
                           "Microsoft.Outlook.Mail.Read.Extra", ""})
        EXPECT_EQ(addIn->BuildCustomUI(id), "") << id;
    // Eleven different names come from the four ribbons, and two were seeded. A set counts a
    // picture once however often it is used.
    EXPECT_EQ(pictures.size(), 13u);
    for (const std::string& picture : pictures)
        EXPECT_FALSE(RibbonImageFromResource(picture).empty()) << picture;
}

// ---- commands and getters ----

// An add-in object holding a module without host, as during the connection.
class TModuleOnlyAddIn : public TSorvaneOutlookAddIn {
  public:
    // Leaves the object with a module and a loaded configuration but no host, a state that
    // otherwise lasts only for a moment. The native side is attached before the load, and
    // DropModule has to undo this before another add-in object creates its module.
    void GiveModule() {
        FModule = std::make_unique<TAddInModule>(nullptr);
        FModule->AttachNativeOutlook();
        FModule->LoadConfiguration(nullptr);
    }
    // Detaches first, while the module still exists, and only then destroys it.
    void DropModule() {
        FModule->DetachNativeHost();
        FModule.reset();
    }
};

// Turns results of different types into text so that one table can hold them. The quotes keep an
// empty string, shown as '', apart from a variant without a value, shown as empty. For a picture
// only its presence is reported, not its content.
std::string Text(const TVariant& v) {
    switch (v.Type()) {
        case com::VT_BOOL:
            return v.AsBool() ? "true" : "false";
        case com::VT_EMPTY:
            return "empty";
        case com::VT_UNKNOWN:
            return "picture";
        default:
            return "'" + v.AsString() + "'";
    }
}

TEST_F(OutlookAddInTest, GettersWithoutModuleWithoutHostAndWithHost) {
    // The three expected results follow the life of the object: before a connection, with a module
    // only, and fully connected. The configuration comes with the module, so svQS1 goes from '' to
    // 'R' in the second column, while the picture of svKelvaro needs the host and appears only in
    // the third.
    struct TRow {
        std::string getter, id;
        std::string noModule, noHost, host;
    };
    // The host's protection state starts all off, so the mode buttons are disabled.
    const std::vector<TRow> rows = {
        {"GetLabel", "svModePin", "''", "''", "'PIN'"},
        {"GetPressed", "svModePin", "false", "false", "false"},
        {"GetEnabled", "svModePin", "true", "true", "true"},
        {"GetEnabled", "svModeGeneric", "true", "true", "true"},
        {"GetEnabled", "svModeCertificate", "true", "true", "true"},
        {"GetEnabled", "svDecrypt", "true", "true", "true"},
        {"GetPressed", "svKelvaro", "false", "false", "false"},
        {"GetImage", "svKelvaro", "empty", "empty", "picture"},
        {"GetScreentip", "svKelvaro", "'Kel Varo'", "'Kel Varo'", "'Encrypt Attachments'"},
        {"GetScreentip", "svModeGeneric", "''", "''", "'Generic Encryption'"},
        {"GetLabel", "svSorvane", "'Sor Vane'", "'Sor Vane'", "'Sor Vane'"},
        {"GetLabel", "svQS1", "''", "'R'", "'R'"},
        {"GetVisible", "svAdminGroup", "false", "true", "true"},
        {"GetVisible", "svShowXHeader", "false", "false", "false"},
        {"GetVisible", "svReadGroup", "false", "true", "true"},
        {"GetVisible", "svExplorerGroup", "false", "true", "true"},
        {"GetVisible", "svKelvaroSplit", "false", "true", "true"},
        {"GetVisible", "svQS2", "false", "false", "false"},
        {"GetVisible", "svReloadConfig", "false", "true", "true"},
    };
    // One module per process: the columns one after the other.
    const auto ask = [](TSorvaneNativeAddIn* object, const TRow& row) {
        return Text(Callback(object, row.getter, {testkit::TOfficeTestHost::Control(row.id)}));
    };
    // A second object next to the fixture's, never connected. Its getters must still answer, since
    // Office may ask before the connection has finished.
    TSorvaneOutlookAddIn* fresh = nullptr;
    const com::TComPtr<com::IUnknown> freshRef = CreateAddIn(fresh);
    for (const TRow& row : rows)
        EXPECT_EQ(ask(fresh, row), row.noModule) << row.getter << " " << row.id;

    const com::TComPtr<TModuleOnlyAddIn> moduleOnly = com::MakeComObject<TModuleOnlyAddIn>();
    moduleOnly->GiveModule();
    for (const TRow& row : rows)
        EXPECT_EQ(ask(moduleOnly.get(), row), row.noHost) << row.getter << " " << row.id;
    // Commands and toggles without host do nothing (a dialog would fail the test).
    for (const char* id : {"svDecrypt", "svReloadConfig", "svShowXHeader", "svModePin"})
        Callback(moduleOnly.get(), "OnAction", {testkit::TOfficeTestHost::Control(id)});
    // A toggle button passes its pressed state as a second argument, so this form of the call is
    // tried as well.
    Callback(moduleOnly.get(), "OnAction",
             {testkit::TOfficeTestHost::Control("svModePin"), TVariant(true)});
    // Must happen before Connect, which creates the module of the fixture's own object.
    moduleOnly->DropModule();

    Connect();
    for (const TRow& row : rows)
        EXPECT_EQ(ask(addIn, row), row.host) << row.getter << " " << row.id;

    // With showXMarkingButton the button shows inside the visible group.
    kit.InstallConfiguration(Configuration(true, true));
    // The reload command reads the new file within the running session; no new connection is
    // needed.
    Callback(addIn, "OnAction", {testkit::TOfficeTestHost::Control("svReloadConfig")});
    // Only getter and id are given; the expected columns stay empty because ask doesn't use them.
    EXPECT_EQ(ask(addIn, {"GetVisible", "svShowXHeader"}), "true");
}

TEST_F(OutlookAddInTest, CommandsReachTheModuleAndTheHost) {
    Connect();
    // Routed by exact id; the ones without a dialog of their own show nothing.
    const struct {
        // Unlike the ribbon ids, control ids are matched with their case: svSorvane opens the
        // dialog, svsorvane does nothing.
        std::string id;
        std::string caption;  // of the first dialog, '' for none
    } rows[] = {
        {"svSorvane", "Sorvane - Classification"},
        {"svCertificateManagement", "Sorvane - My identity and recipients"},
        {"svShowXHeader", ""},  // no active inspector
        {"svsorvane", ""},
        {"svNone", ""},
        {"svDecrypt", ""},
        {"svSavePublicKey", ""},
        {"svAttachPublicKey", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        // A new script for each row, so a dialog that was expected but never opened can't be
        // carried over and satisfy the next one.
        vcl::TScriptedDialogs dialogs;
        std::vector<std::string> seen;
        if (!row.caption.empty())
            dialogs.Expect(row.caption, [&](vcl::TDialogUser& u) {
                seen.push_back(u.Caption());
                // Closing the box ends the modal dialog; otherwise the callback below would not
                // return.
                u.CloseBox();
            });
        Callback("OnAction", {testkit::TOfficeTestHost::Control(row.id)});
        // Nothing pending means that the expected dialog really opened. For rows without a caption
        // the check is the other way round: a dialog nobody scripted would fail the test.
        EXPECT_EQ(dialogs.Pending(), 0u);
    }
}

// ---- administrator commands ----

TEST_F(OutlookAddInTest, ShowXHeaderShowsTheFourWorkingPropertiesOfTheComposedMail) {
    Connect();
    ol::TOlInspector& compose = driver.Compose();
    const std::string labels =
        "The following X-Header Information have been written/detected by SorvaNE:\r"
        "last marking: %1\rcurrent marking: %2\rnext marking: %3\rEmailHandled: %4";
    // Replaces %1 to %4 in order, so the position in the list decides which label a value belongs
    // to.
    const auto text = [&](const Texts& values) {
        std::string t = labels;
        for (std::size_t i = 0; i < values.size(); ++i) {
            const std::string at = "%" + std::to_string(i + 1);
            t.replace(t.find(at), at.size(), values[i]);
        }
        return t;
    };
    // A mail without the properties still gets the box, with the four values left blank.
    kit.Dialogs().ExpectMessage(vcl::mtInformation, text({"", "", "", ""}), vcl::mrOk);
    Callback("OnAction", {testkit::TOfficeTestHost::Control("svShowXHeader")});

    com::IDispatch* mail = compose.Item().Dispatch();
    // The next marking is left out on purpose. With {R, R, "", yes}, a value shown under the wrong
    // label or a skipped blank would change the text.
    SetItemProperty(mail, LastMarkProperty, RMarking);
    SetItemProperty(mail, CurrentMarkProperty, RMarking);
    SetItemProperty(mail, HandledProperty, "yes");
    kit.Dialogs().ExpectMessage(vcl::mtInformation, text({RMarking, RMarking, "", "yes"}),
                                vcl::mrOk);
    Callback("OnAction", {testkit::TOfficeTestHost::Control("svShowXHeader")});

    // An appointment in the active window is no mail: nothing is shown.
    driver.Compose(ol::TItemKind::ikAppointment);
    // No box is scripted for this call, so showing one would fail the test.
    Callback("OnAction", {testkit::TOfficeTestHost::Control("svShowXHeader")});
}

TEST_F(OutlookAddInTest, ReloadSwitchesTheAdministratorGroupAndRunsOnlyTheConfigurationLoad) {
    Connect();
    // Takes the place of the ribbon object Office hands over through RibbonOnLoad, and counts how
    // often it is asked to redraw.
    const com::TComPtr<testkit::TFakeRibbonUI> ribbon =
        com::MakeComObject<testkit::TFakeRibbonUI>();
    Callback("RibbonOnLoad", {TVariant(static_cast<com::IDispatch*>(ribbon.get()))});
    const TVariant adminGroup = testkit::TOfficeTestHost::Control("svAdminGroup");
    EXPECT_EQ(Text(Callback("GetVisible", {adminGroup})), "true");

    // What the start-up steps after the load would show again: the own identity's name
    // read from the user-data file, the host's ConfigLoaded (the reading-pane setting).
    ASSERT_EQ(TECCCert.myECCCertName, "");
    kit.WriteUserData(R"({"ECC": {"myCert": "second"}})");
    {
        // The scope closes this key before the reload. The value is there because the start-up
        // wrote it; deleting it makes a second write by the reload visible.
        win::TRegistry reg;
        reg.SetRootKey(win::HKEY_CURRENT_USER);
        ASSERT_TRUE(reg.OpenKey(std::string(ol::OutlookMessageKey), false));
        ASSERT_TRUE(reg.ValueExists("disablereadingpanecompose"));
        reg.DeleteValue("disablereadingpanecompose");
    }
    // Both switches change: the administrator group must disappear, although the X-header button
    // inside it is now turned on.
    kit.InstallConfiguration(Configuration(false, true));
    const int invalidated = ribbon->InvalidateCount();
    const std::size_t start = kit.LogTexts().size();
    Callback("OnAction", {testkit::TOfficeTestHost::Control("svReloadConfig")});
    // Office keeps the answers of the getters until the ribbon is invalidated, so without a redraw
    // the group would stay visible. The exact number of redraws is left open.
    EXPECT_GT(ribbon->InvalidateCount(), invalidated);
    EXPECT_EQ(Text(Callback("GetVisible", {adminGroup})), "false");
    for (const std::string& line : LogSince(start)) EXPECT_FALSE(line.starts_with("ERROR")) << line;
    // Opened anew and for reading only, so the check can't create the value it is looking for.
    win::TRegistry reg(win::KEY_READ);
    reg.SetRootKey(win::HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKeyReadOnly(std::string(ol::OutlookMessageKey)));
    EXPECT_FALSE(reg.ValueExists("disablereadingpanecompose"));
    EXPECT_EQ(TECCCert.myECCCertName, "");
    // Nothing was queued for later either.
    kit.Advance(1000);
    // The same check again after the clock has moved, now covering lines that a delayed step might
    // have logged.
    for (const std::string& line : LogSince(start)) EXPECT_FALSE(line.starts_with("ERROR")) << line;
}

// ---- the real library ----

TEST(OutlookAddInLibrary, RegistersTheClassAndOutlookLoadsItFromThatRegistration) {
    testkit::ScratchFolder dir;
    // Points the registry and both application-data folders at a scratch folder. This has to come
    // before the library is loaded and registered, so that nothing is read from or written to the
    // real user's settings.
    ASSERT_EQ(::setenv("SORVANE_REGISTRY", dir.Dir().c_str(), 1), 0);
    rtl::ForceDirectories(dir.Path("roaming"), true);
    rtl::ForceDirectories(dir.Path("local"), true);
    ASSERT_EQ(::setenv("APPDATA", dir.Path("roaming").c_str(), 1), 0);
    ASSERT_EQ(::setenv("LOCALAPPDATA", dir.Path("local").c_str(), 1), 0);
    // The library is expected in the same folder as the test program, and the same path is
    // compared with the registered server path below.
    const std::string path =
        rtl::PathJoin(rtl::ExtractFileDir(win::GetModuleFileName(nullptr)), "libSorvane64.so");
    testkit::TComLibrary library(path);
    ASSERT_EQ(library.RegisterServer(), com::S_OK);

    testkit::TOfficeTestHost host("Outlook");
    // Lists what registration left for Outlook to find. Exactly one entry is expected, so a
    // leftover or doubled registration would show.
    const std::vector<testkit::TOfficeAddInEntry> entries = host.RegisteredAddIns();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].ProgID, "Sorvane.OutlookAddIn");
    EXPECT_EQ(entries[0].FriendlyName, "Sorvane");
    EXPECT_EQ(entries[0].Description,
              "Sorvane classification, marking and attachment encryption for Outlook");
    EXPECT_EQ(entries[0].LoadBehavior, 3);
    EXPECT_EQ(testkit::TOfficeTestHost::ClassIdOfProgId("Sorvane.OutlookAddIn"),
              OutlookAddInClass.ClassId);
    EXPECT_EQ(testkit::TOfficeTestHost::ServerPathOf(OutlookAddInClass.ClassId), path);

    // Not the fixture's application: the add-in here lives inside the loaded library, so it can be
    // observed only through its COM interfaces and through the sinks it leaves on these objects.
    auto outlook = com::MakeComObject<ol::TOlApplication>();
    ol::TOutlookDriver driver(*outlook);
    driver.NewExplorer();
    // Loaded by its ProgID from the registration just written, the path Outlook itself takes, and
    // not through the library object above.
    host.LoadAddIn("Sorvane.OutlookAddIn");
    host.SetApplication(static_cast<ol::IOlApplication*>(outlook.get()));
    EXPECT_EQ(host.Connect(), com::S_OK);
    EXPECT_EQ(host.StartupComplete(), com::S_OK);
    // The same text that the object built into the test program returns, now through the
    // registered class.
    EXPECT_EQ(host.CustomUI("Microsoft.Outlook.Mail.Compose"), ComposeRibbon);
    {
        // The picture is the library's stream: released before the library may unload.
        TVariant picture;
        EXPECT_EQ(host.Callback("LoadImage", {TVariant("ReloadConfig")}, &picture), com::S_OK);
        EXPECT_EQ(picture.Type(), com::VT_UNKNOWN);
    }
    // The explorer was opened before the connection, so one sink shows that the library's add-in
    // found it and connected to it.
    EXPECT_EQ(testkit::SinkCount(*outlook->Explorers().front(), ol::IID_ExplorerEvents_10), 1u);
    EXPECT_EQ(host.Disconnect(), com::S_OK);
    EXPECT_EQ(testkit::SinkCount(*outlook->Explorers().front(), ol::IID_ExplorerEvents_10), 0u);
    EXPECT_EQ(testkit::SinkCount(*outlook, ol::IID_OutlookApplicationEvents), 0u);
    // Comes last, after the sinks are gone and the picture is released: an object of the library
    // that was still referenced would call into code that is no longer loaded.
    EXPECT_EQ(host.Unload(), com::S_OK);
}

}  // namespace
