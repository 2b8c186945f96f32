// Composing mails on the Outlook stand-in and the virtual clock: what replies, forwards
// and meeting answers inherit from their originals, new mails with and without default
// marking, the classification dialog and the send gate holding the timers, the
// debounce of activations, windows that fail or whose editor comes late, the
// person's choice where the editor writes nothing, the reading-pane setting, and a
// delivered mail answered, re-classified, saved and reopened.
//
// The add-in class that routes Outlook's events to the host comes later; TAddInPlay
// plays its part: activations and closes of every new inspector, and the response
// events of the items a test watches, cancelling a response the host refuses.

#include <memory>
#include <optional>

#include "core/JsonUtils.h"
#include "dialogs/ReleaseForm.h"
#include "outlook/OutlookHost.h"
#include "outlook/tests/OutlookTestKit.h"
#include "platform/rtl/Base64.h"
#include "platform/rtl/Files.h"
#include "platform/vcl/Dialogs.h"
#include "platform/win/Registry.h"

namespace {

using namespace outlooktest;
using com::TVariant;
using sorvane::TOutlookHost;

// The dialog tests pass this exact text to Dialogs().Expect to say which dialog comes next. The
// host and the tests have to agree on it letter for letter.
constexpr const char* ClassifyDialog = "Sorvane - Classification";
// Compared whole against the log, with its "WARNING - " prefix. The timer tests also use it as a
// sign that an activation tick has run, because the scan does not write it.
constexpr const char* ProtectWarning =
    "WARNING - could not protect the email's classification marking (not found, text shares "
    "its lines, or the editor has no content controls)";
// The two lines are parted by a lone \r, as in the categories message further down. A \n here
// would make the expected message differ.
constexpr const char* LowerText =
    "The selected classification is lower than the classification of the original item.\r"
    "(choose an equal or higher classification)";

// With no field set, class R is off and the default marking is not switched on. That is the setup
// behind each TComposeWorld w({}).
struct TConfig {
    bool REnabled = false;
    bool UseDefault = false;
    std::string Default;  // the default marking's JSON; '' for none
};

// Classes U, R, C and S rising in that order, and X: configured but no level, off.
std::string Configuration(const TConfig& c) {
    // Starts from the kit's sample and replaces just what these tests depend on, so the other
    // settings stay as the module expects them.
    auto config = sorvane::ParseJsonObject(testkit::SampleConfiguration(), "sample");
    // X has level 2, between U and R, yet is off. R is the switchable step: with R off, an
    // original of class R (level 3) has C (level 4) as the next enabled class upwards.
    const std::string classes = std::string(R"([
      { "real": "UNCLASSIFIED", "class": "U", "color": "clGreen", "class-level": 1, "enabled": true },
      { "real": "RESTRICTED", "class": "R", "color": "clBlue", "class-level": 3, "enabled": )") +
                                (c.REnabled ? "true" : "false") + R"( },
      { "real": "CONFIDENTIAL", "class": "C", "color": "clRed", "class-level": 4, "enabled": true },
      { "real": "SECRET", "class": "S", "color": "clRed", "class-level": 5, "enabled": true },
      { "real": "EXTRA", "class": "X", "color": "clRed", "class-level": 2, "enabled": false }
    ])";
    sorvane::JsonSetValue(*config, "classifications",
                          sorvane::ParseJsonStrict(classes, "classifications"));
    // The sample has to contain a sorvane_control object. The reference points into config's own
    // tree, so the edits below show up in the final ToJSON.
    rtl::TJSONObject& control = *sorvane::JsonGetObject(config.get(), "sorvane_control");
    sorvane::JsonSetBool(control, "use_default_marking", c.UseDefault);
    // An empty Default leaves the sample's own default_marking entry as it is; nothing empty is
    // written over it.
    if (!c.Default.empty())
        sorvane::JsonSetValue(control, "default_marking",
                              sorvane::ParseJsonStrict(c.Default, "default marking"));
    return config->ToJSON();
}

// The add-in's routing of Outlook's events, as the add-in class will do it.
class TAddInPlay {
  public:
    explicit TAddInPlay(ol::TOlApplication& app) : FApp(app) {}

    // Has to run before the first window opens or a watched item is answered, because the handlers
    // call through FHost, which is null until then.
    void Start(TOutlookHost& host) {
        FHost = &host;
        FInspectors.Connect(FApp.InspectorsObject(), [this](com::DISPID id,
                                                            const com::DISPPARAMS& p) {
            if (id != ol::oeNewWindow) return;
            com::IDispatch* window = ol::DispatchArg(com::ArgInCallOrder(p, 0));
            // The connections are held by pointer so that they keep their address while the vector
            // grows. The handler of an open window stays attached to the same object when more
            // windows come.
            auto& c = FWindows.emplace_back(
                std::make_unique<ol::TOlEventConnection<ol::IID_InspectorEvents_10>>());
            c->Connect(window, [this, window](com::DISPID e, const com::DISPPARAMS&) {
                // The activation carries no window with it, so the host has to find the active one
                // itself when its tick runs.
                if (e == ol::oeActivate) FHost->InspectorActivated();
                // Any closing inspector reports its item here, whether or not it holds a response.
                // The temporary from AsDispatch lives until the call returns, which keeps the
                // pointer valid during ResponseClosed.
                if (e == ol::oeClose)
                    FHost->ResponseClosed(com::DispGet(window, "CurrentItem").AsDispatch().get());
            });
        });
    }
    // Cuts the connections so that no later event reaches FHost. The world's destructor calls this
    // before it detaches the module that owns the host.
    void Stop() {
        FItems.clear();
        FWindows.clear();
        FInspectors.Disconnect();
    }

    // Reply, Reply All and Forward of the item reach the host; a refusal cancels the
    // response, and the error is what the person is shown.
    void Watch(ol::TOlItem& item) {
        // The handler keeps a reference to the item, so the item has to outlive the connection.
        // Watching one item twice would report each of its responses twice.
        auto& c =
            FItems.emplace_back(std::make_unique<ol::TOlEventConnection<ol::IID_ItemEvents>>());
        c->Connect(item.Dispatch(), [this, &item](com::DISPID id, const com::DISPPARAMS& p) {
            if (id != ol::oeReply && id != ol::oeReplyAll && id != ol::oeForward) return;
            try {
                // Argument 0 of these events is the new response and argument 1 the cancel flag,
                // counted in call order. ArgInCallOrder is needed because DISPPARAMS stores its
                // arguments in reverse.
                FHost->ResponseCreated(item.Dispatch(), ol::DispatchArg(com::ArgInCallOrder(p, 0)));
            } catch (const std::exception& e) {
                // The exception ends here and becomes a cancelled event. If the argument yields no
                // place for the flag, the error is still recorded below, but the response is not
                // cancelled.
                if (com::VARIANT_BOOL* cancel = ol::CancelTarget(com::ArgInCallOrder(p, 1)))
                    *cancel = com::VARIANT_TRUE;
                Errors.push_back(e.what());
            }
        });
    }

    // Filled in the order of the refusals and never cleared, so the table test compares the whole
    // list with a row's Refusals.
    std::vector<std::string> Errors;

  private:
    ol::TOlApplication& FApp;
    // Borrowed: the module owns the host, so the pointer may be used no longer than the module
    // keeps it.
    TOutlookHost* FHost = nullptr;
    ol::TOlEventConnection<ol::IID_InspectorsEvents> FInspectors;
    std::vector<std::unique_ptr<ol::TOlEventConnection<ol::IID_InspectorEvents_10>>> FWindows;
    std::vector<std::unique_ptr<ol::TOlEventConnection<ol::IID_ItemEvents>>> FItems;
};

// One Outlook process: the module started with the configuration, the Outlook host
// attached to the stand-in, the add-in's routing played.
class TComposeWorld {
  public:
    // The order matters. The configuration must be in place before the module attaches, and the
    // routing before start-up ends. beforeStart runs when the host exists but start-up is
    // unfinished, so a test can change what start-up will find, such as the registry keys.
    explicit TComposeWorld(const TConfig& config, const std::function<void()>& beforeStart = {}) {
        kit.InstallConfiguration(Configuration(config));
        sorvane::TAddInModule& module = kit.Attach(sorvane::ohaOutlook);
        olApp.ConnectTo(app.get());
        module.SetHost(std::make_unique<TOutlookHost>(&module, &olApp));
        // The cast down holds because the line before handed over an object of exactly this type.
        // The module keeps the ownership, and host is just a view of it.
        host = static_cast<TOutlookHost*>(module.Host());
        addIn.Start(*host);
        if (beforeStart) beforeStart();
        kit.FinishStartup();
        // Taken last, so that messages written during start-up do not count in LogLines.
        FLogStart = kit.LogTexts().size();
    }
    // Runs before the members are destroyed: first the events are cut, then the module goes, while
    // the application and the kit still exist.
    ~TComposeWorld() {
        addIn.Stop();
        kit.Detach();
    }
    TComposeWorld(const TComposeWorld&) = delete;
    TComposeWorld& operator=(const TComposeWorld&) = delete;

    // Returns everything logged since start-up, not since the last call. A test that checks twice
    // therefore sees its earlier lines again in the second result.
    std::vector<std::string> LogLines() const {
        // Kept in a local so that begin and end below belong to the same vector, which two
        // separate calls would not give.
        const auto all = kit.LogTexts();
        return {all.begin() + static_cast<std::ptrdiff_t>(FLogStart), all.end()};
    }
    // The tests treat an empty result as "not set", so a property that was never written and one
    // that was cleared look the same here.
    static std::string Prop(ol::TOlItem& item, std::string_view name) {
        return sorvane::GetItemProperty(item.Dispatch(), name);
    }
    static void SetProp(ol::TOlItem& item, std::string_view name, const std::string& value) {
        sorvane::SetItemProperty(item.Dispatch(), name, value);
    }

    // A received item in the inbox, carrying the marking in its marking header.
    ol::TOlItem& Received(const std::string& marking, ol::TItemKind kind = ol::TItemKind::ikMail) {
        ol::TOlItem& item = *app->NewItem(kind);
        // Flags of 0 leave the MAPI "unsent" bit off, which marks the item as a received one and
        // not a draft.
        item.Properties()->Set(ol::TPropKey::FromTag(ol::PR_MESSAGE_FLAGS), TVariant(0));
        item.EntryID = app->NewEntryID();
        item.Folder = ol::TItemFolder::ifInbox;
        item.Subject = "Budget";
        item.SenderName = "Bob";
        item.SenderEmailAddress = "bob@example.org";
        item.SentOn = "Monday, 3 March 2025 10:00";
        item.SetBody("The figures.");
        // An empty marking leaves the header out altogether, so the item counts as unmarked and
        // not as one with an empty header.
        if (!marking.empty())
            item.Properties()->Set(
                ol::TPropKey::FromString(ol::PS_INTERNET_HEADERS, "SorvaneMarking"),
                TVariant(marking));
        return item;
    }
    // A received meeting request; its appointment carries appointmentMarking.
    ol::TOlItem& MeetingRequest(const std::string& appointmentMarking, const std::string& body) {
        // The request itself gets no marking, so a class found in its answer has to come from the
        // appointment or from the quoted body.
        ol::TOlItem& request = Received("", ol::TItemKind::ikMeeting);
        request.Class = ol::olMeetingRequest;
        request.SetBody(body);
        ol::TOlItem& appointment = Received(appointmentMarking, ol::TItemKind::ikAppointment);
        appointment.MeetingStatus = 3;
        // Received put the appointment into the inbox, so it is moved to the calendar here.
        appointment.Folder = ol::TItemFolder::ifCalendar;
        request.AssociatedAppointment = com::TComPtr<ol::TOlItem>(&appointment);
        return request;
    }
    // Just for replies the host accepts. A refused response comes back as nullptr, and the result
    // is dereferenced here, so the row for class T calls Respond directly. With watched false the
    // host gets no response event for this original.
    ol::TOlItem& Reply(ol::TOlItem& original, bool watched = true) {
        if (watched) addIn.Watch(original);
        ol::TOlItem* r = driver.Respond(original, ol::TOutlookDriver::TResponse::rsReply);
        return *r;
    }

    // Declared first and so destroyed last. The members below rely on the order too: driver and
    // addIn are built from *app, which must already exist.
    testkit::TModuleKit kit;
    com::TComPtr<ol::TOlApplication> app = com::MakeComObject<ol::TOlApplication>();
    ol::TOutlookDriver driver{*app};
    ol::TOutlookApplication olApp;
    TAddInPlay addIn{*app};
    TOutlookHost* host = nullptr;

  private:
    std::size_t FLogStart = 0;
};

// The dialog's answer: the class chosen by its name, then Apply.
std::function<void(vcl::TDialogUser&)> Choose(const char* level) {
    // The lambda runs later, when the dialog opens, and keeps just the pointer, so level should be
    // a string literal. It is the full name from the configuration, "SECRET" and not "S".
    return [level](vcl::TDialogUser& u) {
        u.Select("rgClassifications", level);
        u.Click("btnInsert");
    };
}

// ---- the edge cases, one table ----------------------------------------------------------

constexpr const char* DerivedC = R"({"class":"C","org":"Sorvane"})";
constexpr const char* DerivedR = R"({"class":"R","org":"Sorvane"})";
// The configured {"class":"U"} comes back in this fuller form, with org, an empty rel and blanks
// after colons and commas. The tests compare text, so spacing and member order count.
constexpr const char* DefaultU = R"({"org": "Sorvane", "class": "U", "rel": []})";
// Seen when DeriveResponseMarking is called directly. The table's reply to a malformed header logs
// nothing, because that header is dropped before the derivation sees it.
constexpr const char* MalformedWarning =
    "WARNING - original email has malformed oRIVA JSON; using the default marking";
constexpr const char* UnknownWarning =
    "WARNING - original email has an unrecognized oRIVA class; using the default marking";

// Each row builds its own world, performs one act, moves the clock and compares four properties,
// the log and the refusals. Then adds what a single row needs beyond that.
TEST(OutlookCompose, EdgeCasesOfInheritanceOnTheVirtualClock) {
    struct TRow {
        const char* Name;
        TConfig Config;
        // What the person does; the item composed, nullptr when Outlook discarded it.
        std::function<ol::TOlItem*(TComposeWorld&)> Act;
        // 250 covers the activation tick, which comes 200 ms after the last activation. 1000 is
        // enough for the compose scan to come round once.
        std::int64_t Wait;  // ms on the clock after the act
        // The marking chosen but not yet written into the mail; it empties once the editor has
        // taken it.
        const char* Next;
        // The marking inherited from the original, which serves as the lower bound for later
        // choices. It stays empty for a new mail, even one that gets the default.
        const char* Last;
        // The marking the mail carries now, compared as exact text.
        const char* Current;
        const char* Handled;
        // Compared in full and in order. The row for class X lists its warning twice because the
        // host logs it twice in that case.
        std::vector<std::string> Log = {};
        // A non-empty list also changes what the loop checks: the item must then be nullptr, and
        // its properties are not read.
        std::vector<std::string> Refusals = {};
        // Further steps and checks of the case.
        std::function<void(TComposeWorld&, ol::TOlItem*)> Then = {};
    };
    const TConfig withDefault{.UseDefault = true, .Default = R"({"class":"U"})"};
    const std::vector<TRow> rows = {
        {"R disabled: the reply starts as C with C as lower bound; U is refused",
         {},
         [](TComposeWorld& w) { return &w.Reply(w.Received(R"({"class":"R"})")); },
         250,
         "",
         DerivedC,
         DerivedC,
         "yes",
         {},
         {},
         [](TComposeWorld& w, ol::TOlItem* reply) {
             // R has level 3 and is off, so the reply takes C at level 4. The subject prefix shows
             // the class the reply really has, not the original's.
             EXPECT_EQ(reply->Subject, "[C] RE: Budget");
             EXPECT_EQ(w.host->CurrentMarking(), DerivedC);
             // Both answers are queued before the click, since the click does not return until the
             // dialog is done. U has level 1 and the lower bound C level 4, so the choice ends in
             // the error message.
             w.kit.Dialogs().Expect(ClassifyDialog, Choose("UNCLASSIFIED"));
             w.kit.Dialogs().ExpectMessage(vcl::mtError, LowerText, vcl::mrOk);
             w.kit.Module().ClassifyButtonClick(nullptr, nullptr);
             // A refused choice leaves no trace: the marking and subject stay, and nothing is left
             // pending for a later tick to write.
             EXPECT_EQ(TComposeWorld::Prop(*reply, sorvane::CurrentMarkProperty), DerivedC);
             EXPECT_EQ(TComposeWorld::Prop(*reply, sorvane::NextMarkProperty), "");
             EXPECT_EQ(reply->Subject, "[C] RE: Budget");
         }},
        {"R enabled: the exact class is kept",
         {.REnabled = true},
         [](TComposeWorld& w) { return &w.Reply(w.Received(R"({"class":"R"})")); },
         250,
         "",
         DerivedR,
         DerivedR,
         "yes"},
        {"T above every enabled class: refused, no reply",
         withDefault,
         [](TComposeWorld& w) {
             // T is not among the configured classes but ranks above S, the highest enabled one.
             // No class is left to move up to, and the host refuses.
             ol::TOlItem& original = w.Received(R"({"class":"T"})");
             w.addIn.Watch(original);
             return w.driver.Respond(original, ol::TOutlookDriver::TResponse::rsReply);
         },
         2000,
         "",
         "",
         "",
         "",
         {},
         {"No enabled classification is equal to or higher than the original email's class "
          "\"T\"."},
         [](TComposeWorld& w, ol::TOlItem*) {
             // After the cancel no window is open and no item without a folder is left over.
             EXPECT_EQ(w.app->Inspectors().size(), 0u);
             EXPECT_EQ(w.app->ItemsIn(ol::TItemFolder::ifNone).size(), 0u);
         }},
        {"malformed header: read as none, so the reply starts as a new mail would", withDefault,
         [](TComposeWorld& w) { return &w.Reply(w.Received(R"({"class":"R","class":"C"})")); }, 250,
         "", "", DefaultU, "yes"},
        {"a configured class that is no level and is off: the default, with its WARNING",
         withDefault,
         [](TComposeWorld& w) { return &w.Reply(w.Received(R"({"class":"X"})")); },
         250,
         "",
         DefaultU,
         DefaultU,
         "yes",
         {UnknownWarning, UnknownWarning}},
        {"no default and no original: handled at once, nothing written",
         {},
         [](TComposeWorld& w) { return &w.driver.Compose().Item(); },
         250,
         "",
         "",
         "",
         "yes",
         {},
         {},
         [](TComposeWorld&, ol::TOlItem* mail) { EXPECT_EQ(RenderStory(mail->Editor()), "|"); }},
        {"default switched on but empty: no marking either",
         {.UseDefault = true},
         [](TComposeWorld& w) { return &w.driver.Compose().Item(); },
         250,
         "",
         "",
         "",
         "yes",
         {},
         {},
         [](TComposeWorld&, ol::TOlItem* mail) { EXPECT_EQ(RenderStory(mail->Editor()), "|"); }},
        {"a new mail gets the default, without lower bound", withDefault,
         [](TComposeWorld& w) { return &w.driver.Compose().Item(); }, 250, "", "", DefaultU, "yes"},
        {"derived members: kept, dropped, added, class and org last",
         {},
         [](TComposeWorld& w) {
             // rev, suc and dat disappear, while rel, cat, only and the unknown x stay in their
             // order. class and org are written anew at the end: R is off and becomes C, and "Far"
             // becomes "Sorvane".
             return &w.Reply(w.Received(
                 R"({"org":"Far","class":"R","rel":["A"],"cat":["K"],"only":true,)"
                 R"("rev":"2031-01-01","suc":{"dat":"2030-01-01","class":"U"},"dat":"2024-01-01","x":1})"));
         },
         250,
         "",
         R"({"rel":["A"],"cat":["K"],"only":true,"x":1,"class":"C","org":"Sorvane"})",
         R"({"rel":["A"],"cat":["K"],"only":true,"x":1,"class":"C","org":"Sorvane"})",
         "yes",
         // The editor takes no font size for the category piece, which has none.
         {"WARNING - marking formatting (size) not available here: Value out of range."}},
        {"a meeting forward without recorded source inherits its quoted banner, once",
         {},
         [](TComposeWorld& w) {
             // Neither the request nor its appointment is marked, and the request is not watched,
             // so the host hears of no source. What remains is the banner in the quoted body:
             // RESTRICTED gives R, which is off and becomes C.
             ol::TOlItem& request = w.MeetingRequest("", "oRIVA//RESTRICTED\r\n\r\nAgenda");
             return w.driver.Respond(request, ol::TOutlookDriver::TResponse::rsForward);
         },
         250,
         "",
         R"({"rel":[],"class":"C","org":"Sorvane"})",
         R"({"rel":[],"class":"C","org":"Sorvane"})",
         "yes",
         {},
         {},
         [](TComposeWorld& w, ol::TOlItem* forward) {
             // Raises the forward to S and then lets further ticks pass. If the quoted banner were
             // read a second time, the class would fall back to C.
             w.kit.Dialogs().Expect(ClassifyDialog, Choose("SECRET"));
             w.kit.Module().ClassifyButtonClick(nullptr, nullptr);
             w.kit.Advance(3000);
             // Just the class is compared, because the dialog may write other members along with
             // it.
             EXPECT_EQ(sorvane::TRelForm::xClassFromXJSONStr(
                           TComposeWorld::Prop(*forward, sorvane::CurrentMarkProperty)),
                       "S");
             // The choice of S does not raise the lower bound, which still comes from the
             // original.
             EXPECT_EQ(TComposeWorld::Prop(*forward, sorvane::LastMarkProperty),
                       R"({"rel":[],"class":"C","org":"Sorvane"})");
         }},
        {"a meeting acceptance inherits from its appointment",
         {},
         [](TComposeWorld& w) {
             // The marking sits on the appointment alone, so the S in the answer proves that the
             // host followed the request to its appointment.
             ol::TOlItem& request = w.MeetingRequest(R"({"class":"S"})", "Agenda");
             return &w.driver.RespondToMeeting(request, ol::olMeetingResponsePositive);
         },
         250,
         "",
         R"({"class":"S","org":"Sorvane"})",
         R"({"class":"S","org":"Sorvane"})",
         "yes",
         {},
         {},
         [](TComposeWorld&, ol::TOlItem* answer) {
             EXPECT_EQ(answer->Subject, "[S] Accepted: Budget");
         }},
        {"the dialog open: nothing prepared under it, within a second after it", withDefault,
         [](TComposeWorld& w) {
             ol::TOlInspector& window =
                 w.driver.Compose(ol::TItemKind::ikMail, {.EditorLate = true});
             w.kit.Advance(1500);  // neither tick prepares without an editor
             // The lambda runs inside ClassifyButtonClick below, while window and w are still in
             // scope. That is why it may capture them by reference.
             w.kit.Dialogs().Expect(ClassifyDialog, [&](vcl::TDialogUser& u) {
                 // From here the mail could be prepared: the editor is ready and a new activation
                 // has started the timer. Five seconds would be ample for both ticks if the open
                 // dialog did not hold them.
                 w.driver.EditorReady(window);
                 w.driver.Activate(window);
                 w.kit.Advance(5000);
                 EXPECT_EQ(TComposeWorld::Prop(window.Item(), sorvane::PreparedProperty), "");
                 u.Click("Cancel");
             });
             w.kit.Module().ClassifyButtonClick(nullptr, nullptr);
             // The clock has not moved since the dialog closed, so nothing may be written yet. The
             // row's 1000 ms then give the scan its turn.
             EXPECT_EQ(TComposeWorld::Prop(window.Item(), sorvane::PreparedProperty), "");
             return &window.Item();
         },
         1000, "", "", DefaultU, "yes"},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        // A new world for each row keeps windows, log lines and registry values of one case out of
        // the next.
        TComposeWorld w(row.Config);
        ol::TOlItem* item = row.Act(w);
        w.kit.Advance(row.Wait);
        EXPECT_EQ(w.addIn.Errors, row.Refusals);
        if (row.Refusals.empty()) {
            // A failing ASSERT leaves the whole test function, so the rows after it would not run.
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(w.Prop(*item, sorvane::NextMarkProperty), row.Next);
            EXPECT_EQ(w.Prop(*item, sorvane::LastMarkProperty), row.Last);
            EXPECT_EQ(w.Prop(*item, sorvane::CurrentMarkProperty), row.Current);
            EXPECT_EQ(w.Prop(*item, sorvane::HandledProperty), row.Handled);
        } else {
            EXPECT_EQ(item, nullptr);
        }
        // Checked before Then, whose further steps may log lines of their own.
        EXPECT_EQ(w.LogLines(), row.Log);
        if (row.Then) row.Then(w, item);
        // An expected dialog that never opened would otherwise go unnoticed.
        EXPECT_EQ(w.kit.Dialogs().Pending(), 0u);
    }
}

// ---- the timers ---------------------------------------------------------------------------

TEST(OutlookCompose, ActivationsInABurstGiveOneTick) {
    TComposeWorld w({});
    ol::TOlInspector& window = w.driver.Compose();
    // A marked mail whose banner cannot be wrapped: every activation tick says so.
    TComposeWorld::SetProp(window.Item(), sorvane::CurrentMarkProperty, R"({"class":"C"})");
    // Prepared and handled, the mail gives the tick nothing to write. What is left is the attempt
    // to protect a banner that is not there, and that logs the warning.
    TComposeWorld::SetProp(window.Item(), sorvane::PreparedProperty, "yes");
    TComposeWorld::SetProp(window.Item(), sorvane::HandledProperty, "yes");
    w.kit.Advance(100);
    w.driver.Activate(window);
    w.kit.Advance(100);
    w.driver.Activate(window);
    // Compose activates at 0, then come activations at 100 and 200, and this step ends at 399.
    // Without the debounce, ticks at 200 and 300 would already have logged; the one tick is due at
    // 400.
    w.kit.Advance(199);
    EXPECT_EQ(w.LogLines(), std::vector<std::string>{});
    w.kit.Advance(1);
    EXPECT_EQ(w.LogLines(), std::vector<std::string>{ProtectWarning});
    w.kit.Advance(3000);
    EXPECT_EQ(w.LogLines(), std::vector<std::string>{ProtectWarning}) << "the scan wraps nothing";
}

TEST(OutlookCompose, FailingActivationTickIsLoggedAsAWarning) {
    TComposeWorld w({});
    ol::TOlInspector& window = w.driver.Compose();
    // The tick reads ProtectionType before it prepares a mail, so this failure hits it right at
    // the start.
    w.driver.FailMember("Document", "ProtectionType", "editor gone");
    // Just long enough for the activation tick; the scan comes later and would hide which timer
    // had logged.
    w.kit.Advance(200);
    EXPECT_EQ(w.LogLines(), std::vector<std::string>{
                                "WARNING - preparing the active window failed: editor gone"});
    w.driver.StopFailures();
    // A failed tick does not give the window up. Once the editor answers again, the scan finishes
    // the mail without a new activation.
    w.kit.Advance(1000);
    EXPECT_EQ(TComposeWorld::Prop(window.Item(), sorvane::HandledProperty), "yes");
}

TEST(OutlookCompose, SendGateHoldsBothTicks) {
    TComposeWorld w({.UseDefault = true, .Default = R"({"class":"U"})"});
    // An optional, so that the scope can be ended in the middle of the test with reset.
    std::optional<TOutlookHost::TSendGateScope> gate;
    // Taken before the windows open, so that their very first activations already fall under the
    // gate.
    gate.emplace(*w.host);
    // B waits in its window; A, the active one, is marked but shows no banner.
    ol::TOlInspector& b = w.driver.Compose(ol::TItemKind::ikMail, {.EditorLate = true});
    ol::TOlInspector& a = w.driver.Compose();
    // The two windows tell the timers apart. A is finished and can show just the activation tick's
    // warning; B is not active, so its preparation has to come from the scan.
    TComposeWorld::SetProp(a.Item(), sorvane::CurrentMarkProperty, R"({"class":"C"})");
    TComposeWorld::SetProp(a.Item(), sorvane::PreparedProperty, "yes");
    TComposeWorld::SetProp(a.Item(), sorvane::HandledProperty, "yes");
    w.driver.EditorReady(b);
    // Far beyond both delays, so silence here means the ticks were held and not merely late.
    w.kit.Advance(3000);
    EXPECT_EQ(w.LogLines(), std::vector<std::string>{});
    EXPECT_EQ(TComposeWorld::Prop(b.Item(), sorvane::PreparedProperty), "");

    gate.reset();
    // The held tick is not lost: it comes within 200 ms of the gate's release, with no new
    // activation.
    w.kit.Advance(200);
    EXPECT_EQ(w.LogLines(), std::vector<std::string>{ProtectWarning}) << "the activation tick";
    w.kit.Advance(1000);
    EXPECT_EQ(TComposeWorld::Prop(b.Item(), sorvane::CurrentMarkProperty), DefaultU)
        << "the compose scan";
    EXPECT_EQ(TComposeWorld::Prop(b.Item(), sorvane::HandledProperty), "yes");
}

TEST(OutlookCompose, ScanPassesOverFailingWindowsAndWaitsForLateEditors) {
    TComposeWorld w({.UseDefault = true, .Default = R"({"class":"U"})"});
    ol::TOlInspector& first = w.driver.Compose(ol::TItemKind::ikMail, {.EditorLate = true});
    ol::TOlInspector& second = w.driver.Compose(ol::TItemKind::ikMail, {.EditorLate = true});
    w.kit.Advance(3000);
    EXPECT_EQ(TComposeWorld::Prop(second.Item(), sorvane::PreparedProperty), "")
        << "an editor 3 s late";
    w.driver.EditorReady(first);
    w.driver.EditorReady(second);
    // In the next scan the first window's CurrentItem fails, the second's answers.
    w.driver.RunInsideNextCall(first,
                               [&] { w.driver.FailMember("Inspector", "CurrentItem", "x"); });
    // This relies on the scan visiting the windows in the order they were opened. The failure
    // starts within the first window's call and ends within the second's.
    w.driver.RunInsideNextCall(second, [&] { w.driver.StopFailures(); });
    w.kit.Advance(1000);
    // The first window is passed over in this round and the second is still prepared. The
    // following scan, a second later, catches up on the first.
    EXPECT_EQ(TComposeWorld::Prop(first.Item(), sorvane::PreparedProperty), "");
    EXPECT_EQ(TComposeWorld::Prop(second.Item(), sorvane::CurrentMarkProperty), DefaultU);
    w.kit.Advance(1000);
    EXPECT_EQ(TComposeWorld::Prop(first.Item(), sorvane::CurrentMarkProperty), DefaultU);

    // Inspectors itself fails: the scan comes again once it answers.
    ol::TOlInspector& third = w.driver.Compose(ol::TItemKind::ikMail, {.EditorLate = true});
    // Lets the activation tick at 200 ms pass while there is still no editor, so that preparing
    // the third window is left to the scan.
    w.kit.Advance(300);
    w.driver.EditorReady(third);
    // Now the list of windows itself cannot be read. The scans in the next three seconds find
    // nothing, but the timer has to keep running for the one that succeeds.
    w.driver.FailMember("Application", "Inspectors", "x");
    w.kit.Advance(3000);
    EXPECT_EQ(TComposeWorld::Prop(third.Item(), sorvane::PreparedProperty), "");
    w.driver.StopFailures();
    w.kit.Advance(1000);
    EXPECT_EQ(TComposeWorld::Prop(third.Item(), sorvane::CurrentMarkProperty), DefaultU);
}

// ---- the person's choice ----------------------------------------------------------------

TEST(OutlookCompose, ChoiceTheProtectedEditorCannotWriteStaysPendingUntilTheSend) {
    // R has to be enabled so that the reply starts as R. With R off it would start as C, and
    // choosing C would change nothing.
    TComposeWorld w({.REnabled = true});
    ol::TOlItem& reply = w.Reply(w.Received(R"({"class":"R"})"));
    w.kit.Advance(250);
    ASSERT_EQ(TComposeWorld::Prop(reply, sorvane::CurrentMarkProperty), DerivedR);
    ASSERT_EQ(TComposeWorld::Prop(reply, sorvane::HandledProperty), "yes");

    // Set after the first banner was written, so the mail has a valid marking and just the change
    // to C cannot reach the text.
    reply.Editor().Protection = 3;
    w.kit.Dialogs().Expect(ClassifyDialog, Choose("CONFIDENTIAL"));
    w.kit.Module().ClassifyButtonClick(nullptr, nullptr);
    // The ticks keep coming in this time, but they must not write the choice or drop it.
    w.kit.Advance(3000);
    const std::string chosen = TComposeWorld::Prop(reply, sorvane::NextMarkProperty);
    EXPECT_EQ(sorvane::TRelForm::xClassFromXJSONStr(chosen), "C");
    // The choice clears the handled flag, which shows that the mail still has work open. Marking
    // and subject stay at R, so they keep matching the text in the editor.
    EXPECT_EQ(TComposeWorld::Prop(reply, sorvane::HandledProperty), "");
    EXPECT_EQ(TComposeWorld::Prop(reply, sorvane::CurrentMarkProperty), DerivedR);
    EXPECT_EQ(reply.Subject, "[R] RE: Budget");

    // The send gate's forced preparation.
    w.host->PrepareItem(reply.Dispatch(), true);
    EXPECT_EQ(TComposeWorld::Prop(reply, sorvane::NextMarkProperty), "");
    // The pending text moves over unchanged. Protection is still 3 here, so it is the forced call
    // that gets past the protection, not a change in the editor.
    EXPECT_EQ(TComposeWorld::Prop(reply, sorvane::CurrentMarkProperty), chosen);
    EXPECT_EQ(TComposeWorld::Prop(reply, sorvane::HandledProperty), "yes");
    EXPECT_EQ(reply.Subject, "[C] RE: Budget");
    // The banner ends in a blank and is followed by an empty line, ahead of the quoted text.
    EXPECT_TRUE(reply.Body().starts_with("CONFIDENTIAL \r\n\r\n")) << reply.Body();
}

TEST(OutlookCompose, LostCategoriesAreRefused) {
    TComposeWorld w({});
    // C is enabled, so the class is kept and the category is the one thing this test turns on.
    ol::TOlItem& reply = w.Reply(w.Received(R"({"class":"C","cat":["K"]})"));
    w.kit.Advance(250);
    const std::string inherited = TComposeWorld::Prop(reply, sorvane::CurrentMarkProperty);
    ASSERT_EQ(inherited, R"({"cat":["K"],"class":"C","org":"Sorvane"})");
    w.kit.Dialogs().ExpectMessage(
        vcl::mtError,
        "The categories of the original item must be kept.\r(select them again, with ONLY if "
        "the original has it)",
        vcl::mrOk);
    // S is higher than the inherited C, so the class check would let it through; the missing
    // category K is what refuses it.
    w.host->ApplyMarking(R"({"class":"S"})");
    EXPECT_EQ(TComposeWorld::Prop(reply, sorvane::CurrentMarkProperty), inherited);
    // The accepted text is stored exactly as given: no org is added and the members are not
    // reordered, unlike with a derived marking.
    w.host->ApplyMarking(R"({"class":"S","cat":["K"]})");
    EXPECT_EQ(TComposeWorld::Prop(reply, sorvane::CurrentMarkProperty),
              R"({"class":"S","cat":["K"]})");
}

// ---- the class a response starts with ----------------------------------------------------

TEST(OutlookCompose, NextEnabledClassIndex) {
    // Deliberately uneven: blanks around r, Z without a level, and C present a second time in
    // lower case. The function returns a position in this list.
    const std::vector<std::string> classes = {"U", " r ", "C", "Z", "S", "c"};
    struct TCase {
        const char* Class;
        std::vector<bool> Enabled;
        std::int32_t Index;
    };
    // The search goes by rank and not by position. For R with flags on just U, Z and S, positions
    // 1 and 2 are off and Z has no rank, so S at 4 is the answer. A class without a flag of its
    // own counts as off.
    const std::vector<TCase> cases = {
        {"R", {true, true, true, true, true, true}, 1},     // exact, blanks and case ignored
        {"R", {true, false, true, true, true, true}, 2},    // the next rank up
        {"O", {true, true, true, true, true, true}, 1},     // not configured: ranked
        {"C", {true, true, false, true, true, true}, 5},    // the other spelling of C
        {"R", {true, false, false, true, true, false}, 4},  // Z has no rank
        {"T", {true, true, true, true, true, true}, -1},    // none high enough
        {"Z", {true, true, true, true, true, true}, 3},     // no level, but configured
        {"S", {true, true, true, true}, -1},                // S lies beyond the flags
        {"confidential", {false, false, true}, 2},          // a level's name
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Class) + " " + std::to_string(c.Enabled.size()));
        EXPECT_EQ(TOutlookHost::NextEnabledClassIndex(c.Class, classes, c.Enabled), c.Index);
    }
    // Written out instead of with EXPECT_THROW because the message is checked too. ADD_FAILURE
    // reports the case where nothing is thrown.
    try {
        TOutlookHost::NextEnabledClassIndex("Q", classes, {true, true, true});
        ADD_FAILURE() << "no level and no configured code";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Unsupported oRIVA classification \"Q\".");
    }
}

TEST(OutlookCompose, OriginalsThatDoNotReadGiveTheDefaultWithAWarning) {
    // Readers of a received item's marking drop text that does not parse strictly, so
    // only a caller holding such text meets these.
    TComposeWorld w({.UseDefault = true, .Default = R"({"class":"U"})"});
    // A repeated member name makes the JSON malformed, and the array in the next line is valid
    // JSON but no object. Both give the malformed warning.
    EXPECT_EQ(w.host->DeriveResponseMarking(R"({"class":"R","class":"C"})"), DefaultU);
    EXPECT_EQ(w.host->DeriveResponseMarking("[1]"), DefaultU);
    EXPECT_EQ(w.host->DeriveResponseMarking(R"({"class":"Q"})"), DefaultU);
    // A blank class counts as no class: the default comes back without a warning, and the
    // original's rel is not taken over.
    EXPECT_EQ(w.host->DeriveResponseMarking(R"({"class":" ","rel":["A"]})"), DefaultU);
    EXPECT_EQ(w.host->DeriveResponseMarking(R"({"class":" s "})"),
              R"({"class":"S","org":"Sorvane"})");
    // Five calls but three warnings: two malformed texts and the unknown Q. The blank class and "
    // s ", which is read as S, log nothing.
    EXPECT_EQ(w.LogLines(),
              (std::vector<std::string>{MalformedWarning, MalformedWarning, UnknownWarning}));
}

// ---- the reading pane ---------------------------------------------------------------------

TEST(OutlookCompose, ReadingPaneComposeSwitchedOffWhereOutlookHasItsKey) {
    const std::string v16(ol::OutlookMessageKey);
    const std::string v15 = "Software\\Microsoft\\Office\\15.0\\Outlook\\Message";
    // Keeps three outcomes apart: the key is missing, the key is there without the value, or the
    // value itself. That lets the test show that the host sets the value but does not create the
    // key.
    const auto value = [](const std::string& key) -> std::string {
        win::TRegistry reg(win::KEY_READ);
        reg.SetRootKey(win::HKEY_CURRENT_USER);
        if (!reg.OpenKeyReadOnly(key)) return "no key";
        if (!reg.ValueExists("disablereadingpanecompose")) return "none";
        return std::to_string(reg.ReadInteger("disablereadingpanecompose"));
    };
    // Rebuilds the Office branch from nothing, so that a value written by an earlier call cannot
    // pass for a new one.
    const auto keys = [](bool with16, bool with15) {
        win::TRegistry reg;
        reg.SetRootKey(win::HKEY_CURRENT_USER);
        reg.DeleteKey("Software\\Microsoft\\Office");
        if (with16) reg.CreateKey("Software\\Microsoft\\Office\\16.0\\Outlook\\Message");
        if (with15) reg.CreateKey("Software\\Microsoft\\Office\\15.0\\Outlook\\Message");
    };
    {
        TComposeWorld w({});
        // Called after the world has started, because start-up already sets the value. The direct
        // calls below then begin with fresh keys.
        keys(true, true);
        EXPECT_TRUE(w.host->DisableReadingPaneCompose());
        EXPECT_EQ(value(v16), "1");
        EXPECT_EQ(value(v15), "1");
        keys(false, true);
        // One existing key is enough for true; with neither key, as below, the result is false.
        EXPECT_TRUE(w.host->DisableReadingPaneCompose());
        EXPECT_EQ(value(v16), "no key") << "never created";
        EXPECT_EQ(value(v15), "1");
        keys(false, false);
        EXPECT_FALSE(w.host->DisableReadingPaneCompose());
        EXPECT_EQ(value(v16), "no key");
        EXPECT_EQ(value(v15), "no key");
    }
    {
        // Switched off at start-up: a reply from the reading pane opens in its own window.
        TComposeWorld w({});
        // No call of keys here: the key of 16.0 is already there when this world starts, and
        // start-up has written the value.
        EXPECT_EQ(value(v16), "1");
        ol::TOlItem& original = w.Received(R"({"class":"C"})");
        ol::TOlExplorer& explorer = w.driver.NewExplorer();
        w.driver.Select(explorer, {&original});
        ol::TOlItem* reply =
            w.driver.Respond(original, ol::TOutlookDriver::TResponse::rsReply, &explorer);
        ASSERT_NE(reply, nullptr);
        // Checked from both sides: nothing is inline in the explorer, and the reply has an
        // inspector of its own.
        EXPECT_EQ(explorer.InlineResponse.get(), nullptr);
        EXPECT_NE(w.app->InspectorOf(*reply), nullptr);
    }
    {
        // Without the key the reply stays inline, and the scan prepares it there.
        TComposeWorld w({}, [&] { keys(false, false); });
        // The hook removed the keys before start-up finished, so the switch had nowhere to be set
        // and replies stay in the reading pane.
        ol::TOlItem& original = w.Received(R"({"class":"C"})");
        w.addIn.Watch(original);
        ol::TOlExplorer& explorer = w.driver.NewExplorer();
        w.driver.Select(explorer, {&original});
        ol::TOlItem* reply =
            w.driver.Respond(original, ol::TOutlookDriver::TResponse::rsReply, &explorer);
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(explorer.InlineResponse.get(), reply);
        // An inline reply has no inspector and so no activation event. Its preparation depends on
        // the scan, hence a full second instead of 250 ms.
        w.kit.Advance(1000);
        EXPECT_EQ(TComposeWorld::Prop(*reply, sorvane::CurrentMarkProperty), DerivedC);
        // In the rendered story the brackets enclose the content control and the bar ends the
        // paragraph. The 16 characters are exactly the banner, so the quoted text does not matter.
        EXPECT_EQ(RenderStory(reply->Editor()).substr(0, 16), "[CONFIDENTIAL ]|");
    }
}

// ---- end to end ---------------------------------------------------------------------------

TEST(OutlookCompose, DeliveredMailRepliedReclassifiedSavedAndReopened) {
    TComposeWorld w({});
    const std::string file = w.kit.ScratchPath("incoming.eml");
    // The class stands in the marking header as well as in the body's first line, as in a mail
    // another user of the add-in might send.
    rtl::WriteFileAtomic(file,
                         "From: Bob <bob@example.org>\r\n"
                         "To: user@example.org\r\n"
                         "Subject: Budget\r\n"
                         "SorvaneMarking: {\"class\":\"C\"}\r\n"
                         "MIME-Version: 1.0\r\n"
                         "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
                         "\r\n"
                         "--b1\r\n"
                         "Content-Type: text/plain; charset=\"utf-8\"\r\n"
                         "Content-Transfer-Encoding: base64\r\n"
                         "\r\n" +
                             rtl::Base64Encode("CONFIDENTIAL\r\n\r\nThe figures.\r\n") +
                             "\r\n--b1--\r\n");
    ol::TOlItem& delivered = w.driver.Deliver(file);
    ol::TOlItem& reply = w.Reply(delivered);
    w.kit.Advance(250);

    const auto& controls = reply.Editor().MainStory()->Controls();
    // An ASSERT, because the lines below read controls[0], which must exist.
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_EQ(controls[0]->StartMark, 0) << "the banner opens the first paragraph";
    // Both locks are needed: one keeps the text from being edited, the other keeps the control
    // itself from being deleted.
    EXPECT_TRUE(controls[0]->LockContents && controls[0]->LockControl);
    EXPECT_EQ(RenderStory(reply.Editor()).substr(0, 17), "[CONFIDENTIAL ]||");
    EXPECT_EQ(reply.Subject, "[C] RE: Budget");
    EXPECT_EQ(TComposeWorld::Prop(reply, sorvane::LastMarkProperty), DerivedC);

    // Does what Choose("SECRET") does, and also checks that the form is visible while it is being
    // answered.
    w.kit.Dialogs().Expect(ClassifyDialog, [](vcl::TDialogUser& u) {
        EXPECT_EQ(u.Form().Visible(), true);
        u.Select("rgClassifications", "SECRET");
        u.Click("btnInsert");
    });
    w.kit.Module().ClassifyButtonClick(nullptr, nullptr);
    // The clock has not moved since the click: with a writable editor the choice is written at
    // once, without waiting for a tick.
    const std::string chosen = TComposeWorld::Prop(reply, sorvane::CurrentMarkProperty);
    EXPECT_EQ(sorvane::TRelForm::xClassFromXJSONStr(chosen), "S");
    EXPECT_EQ(TComposeWorld::Prop(reply, sorvane::HandledProperty), "yes");
    EXPECT_EQ(RenderStory(reply.Editor()).substr(0, 11), "[SECRET ]||");
    EXPECT_EQ(reply.Subject, "[S] RE: Budget");

    // Saved, closed, reopened without its controls: the next activation wraps it again.
    w.driver.Close(*w.app->InspectorOf(reply));
    // The second argument opens the mail without its content controls. The banner text is still
    // there, but nothing protects it any more.
    ol::TOlInspector& reopened = w.driver.Open(reply, true);
    EXPECT_EQ(reply.Editor().MainStory()->Controls().size(), 0u);
    w.kit.Advance(250);
    // Fetched anew, since the reopened editor may hold another story than the one controls refers
    // to.
    const auto& again = reply.Editor().MainStory()->Controls();
    ASSERT_EQ(again.size(), 1u);
    // The tag is built from the mail's own marking id, which survived the save, so the new control
    // belongs to the same mail as before.
    EXPECT_EQ(again[0]->Tag,
              "Sorvane_Mail_" + TComposeWorld::Prop(reply, sorvane::MarkingIdProperty));
    EXPECT_TRUE(again[0]->LockContents && again[0]->LockControl);
    EXPECT_EQ(RenderStory(reply.Editor()).substr(0, 10), "[SECRET ]|");
    // Wrapping the banner again must not derive or change anything: the marking is still the text
    // from the dialog.
    EXPECT_EQ(TComposeWorld::Prop(reply, sorvane::CurrentMarkProperty), chosen);
    (void)reopened;
}

}  // namespace
