// The Outlook stand-in as the integration meets it: through late binding, QueryInterface
// and event sinks.

#include <gtest/gtest.h>

#include "platform/com/LateBound.h"
#include "platform/om/outlook/OutlookDriver.h"
#include "platform/om/tests/OmAppTestSupport.h"
#include "platform/rtl/Files.h"
#include "platform/win/Registry.h"

namespace {

namespace ol = om::outlook;
using com::TVariant;
using Response = ol::TOutlookDriver::TResponse;

// The event interface is part of the sink's type, so sinks for windows, items and the window
// collection are different types.
template <const com::IID& Iid>
using TSink = omtest::TAppEventSink<Iid>;

// A sink records an id that is not in its table as "?" and the number, so an event that a test did
// not expect breaks the comparison of its list.
const std::map<com::DISPID, std::string> WindowEvents = {{ol::oeActivate, "Activate"},
                                                         {ol::oeSelectionChange, "SelectionChange"},
                                                         {ol::oeClose, "Close"}};
const std::map<com::DISPID, std::string> ItemEvents = {{ol::oeReply, "Reply"},
                                                       {ol::oeReplyAll, "ReplyAll"},
                                                       {ol::oeForward, "Forward"},
                                                       {ol::oeAttachmentAdd, "AttachmentAdd"}};

// Members are built in the order of their declaration and destroyed in reverse, and the tests rely
// on it: the registry switch comes first, and the driver, which is built on the application, comes
// last. Reordering them changes what the driver finds when it starts.
class OutlookObjects : public ::testing::Test {
  protected:
    // Sent mails are written as files, so the outbox is placed inside the scratch folder before a
    // test can send.
    void SetUp() override { app->OutboxFolder = scratch.Path("outbox"); }

    // Creates the file on disk and returns its full path, as the attachment calls take a path and
    // not bytes.
    std::string File(const std::string& name, const std::string& bytes = "bytes") {
        const std::string path = scratch.Path(name);
        rtl::WriteFileAtomic(path, bytes, 0600);
        return path;
    }
    // The result is a raw pointer that lives as long as keep holds the accessor. Passing the same
    // keep again replaces the accessor, and the pointer from the earlier call must then no longer
    // be used.
    static com::IDispatch* Accessor(ol::TOlItem& item, com::TComPtr<com::IDispatch>& keep) {
        keep = com::DispGetObject(item.Dispatch(), "PropertyAccessor");
        return keep.get();
    }
    // A received mail whose body holds a locked control, as an earlier send left it.
    ol::TOlItem& Received() {
        ol::TOlItem& draft = driver.Compose().Item();
        draft.Subject = "Budget";
        driver.AddRecipient(draft, "bob@example.org");
        // Recipient types are numbers: 2 is Cc and 3 is Bcc, and a call without a type adds a To
        // recipient.
        driver.AddRecipient(draft, "carol@example.org", 2);
        draft.SetBody("BANNER\r\nPlease read.");
        driver.Send(draft);
        // Delivery reads the file that the send has just written, so the received mail is an item
        // of its own, separate from the draft.
        ol::TOlItem& mail = driver.Deliver(app->Sent.back().File);
        auto story = mail.Editor().MainStory();
        // A delivered mail has protection 3, read-only. It is lifted to -1, unprotected, while the
        // control is added and then put back.
        mail.Editor().Protection = -1;
        auto control = story->AddControl(0, 6);
        mail.Editor().Protection = 3;
        control->Tag = "Sorvane_Mail_ABC";
        control->LockContents = control->LockControl = true;
        // Gives the replies something they must not take over: RepliesAndForwards checks that a
        // reply has no user properties, although the control is carried along.
        mail.AddUserProperty("X-SorvaneCurrentMark", 1);
        return mail;
    }

    // Before the driver, whose installation writes to the registry.
    struct TRegistryInMemory {
        // The switch sits in a member's constructor because SetUp would run too late, after the
        // driver has been built.
        TRegistryInMemory() { win::UseInMemoryRegistry(); }
    } registry;
    testkit::ScratchFolder scratch;
    com::TComPtr<ol::TOlApplication> app = com::MakeComObject<ol::TOlApplication>();
    ol::TOutlookDriver driver{*app};
};

// Covers the three forms of schema name: proptag with a number and a type, id with a GUID and a
// number, and string with a GUID and a name. The checks share one mail, and the accessor is
// swapped for an appointment's at the end.
TEST_F(OutlookObjects, PropertyAccessorNamesAndRefusals) {
    ol::TOlItem& mail = driver.Compose().Item();
    com::TComPtr<com::IDispatch> keep;
    com::IDispatch* pa = Accessor(mail, keep);
    const std::string ns = "http://schemas.microsoft.com/mapi/";
    const auto get = [&](const std::string& schema) {
        return com::DispCall(pa, "GetProperty", {TVariant(schema)}).AsString();
    };
    const auto set = [&](const std::string& schema, TVariant v) {
        com::DispCall(pa, "SetProperty", {TVariant(schema), std::move(v)});
    };
    // 8 is the unsent bit of the message flags. The whole value is compared, so no other flag may
    // be set.
    EXPECT_EQ(get(ns + "proptag/0x0e070003"), "8") << "a mail being composed is unsent";
    set(ns + "proptag/0x0037001E", TVariant("subject"));
    // The last four digits are the type, 001E for an 8-bit string and 001F for a Unicode one; the
    // property itself is 0037. A value put under one type is read under the other.
    EXPECT_EQ(get(ns + "proptag/0x0037001F"), "subject") << "001E and 001F are one property";
    set(ns + "id/{00062008-0000-0000-c000-000000000046}/8582000B", TVariant(false));
    // The case of the hexadecimal digits does not count, neither in the GUID nor in the number.
    // The Boolean comes back as the text False because get converts its result to a string.
    EXPECT_EQ(get(ns + "id/{00062008-0000-0000-C000-000000000046}/8582000b"), "False");
    set(ns + "string/{00020386-0000-0000-C000-000000000046}/X-Mark", TVariant("m"));
    // The GUID ignores case here too, but the name after it does not, as the next check shows.
    EXPECT_EQ(get(ns + "string/{00020386-0000-0000-c000-000000000046}/X-Mark"), "m");
    const std::string lower = ns + "string/{00020386-0000-0000-C000-000000000046}/x-mark";
    EXPECT_EQ(testkit::ErrorOf([&] { get(lower); }),
              "The property \"" + lower + "\" is unknown or cannot be found.")
        << "string names compare exactly";
    // Without the four digits of the type the name cannot be parsed, which is a different error
    // from a well-formed name that is not found.
    EXPECT_EQ(
        testkit::ErrorOf([&] { get(ns + "proptag/0x0E07"); }),
        "The property \"" + ns + "proptag/0x0E07\" cannot be parsed or has an invalid format.");
    const std::string headers = ns + "string/{00020386-0000-0000-C000-000000000046}/";
    // A colon ends the name of a header field in a mail, so it cannot be part of one.
    EXPECT_EQ(testkit::ErrorOf([&] { set(headers + "Bad:Name", TVariant("v")); }),
              "\"Bad:Name\" is not a valid internet header name.");
    // A line break would end the field, and the rest of the value, here "Bcc: x", would be read as
    // a field of its own.
    EXPECT_EQ(testkit::ErrorOf([&] { set(headers + "X-Ok", TVariant("a\nBcc: x")); }),
              "The value of the internet header \"X-Ok\" holds a line break.");
    // Appointments carry no message flags.
    ol::TOlItem& appointment = *app->NewItem(ol::TItemKind::ikAppointment);
    EXPECT_NE(testkit::ErrorOf([&] {
                  // get captures pa by reference, so assigning it here is enough to send the next
                  // read to the appointment.
                  pa = Accessor(appointment, keep);
                  get(ns + "proptag/0x0E070003");
              }),
              "");
}

// Follows one user property from Add to Remove. The test keeps its own reference in added, so it
// can still call the property after the collection has dropped it.
TEST_F(OutlookObjects, UserPropertiesAndTheirHiddenFlags) {
    ol::TOlItem& mail = driver.Compose().Item();
    const auto props = com::DispGetObject(mail.Dispatch(), "UserProperties");
    const auto added = com::DispCall(props.get(), "Add",
                                     {TVariant("X-SorvaneHandled"), TVariant(1), TVariant(false)})
                           .AsDispatch();
    com::DispPut(added.get(), "Value", TVariant("yes"));
    // Find ignores case and returns the very object that Add returned, which is why pointers are
    // compared and not values.
    EXPECT_EQ(com::DispCall(props.get(), "Find", {TVariant("x-sorvanehandled"), TVariant(true)})
                  .AsDispatch()
                  .get(),
              added.get());
    // The name differs from the first one in case alone and is still a duplicate. The refusal
    // leaves the collection as it was, with a count of 1.
    EXPECT_EQ(testkit::ErrorOf([&] {
                  com::DispCall(props.get(), "Add", {TVariant("X-SORVANEHANDLED"), TVariant(1)});
              }),
              "A user property named \"X-SORVANEHANDLED\" already exists.");
    EXPECT_EQ(com::DispGet(props.get(), "Count").AsInteger(), 1);

    // Flags: a new property prints; the put takes a VT_INT only.
    com::TVariant flags;
    com::DISPPARAMS none;
    // Flags is reached by its dispatch id, 0x6B. Calling Invoke directly gives the plain HRESULT
    // instead of an exception and leaves the exact type of the variant to the test.
    ASSERT_EQ(added->Invoke(0x6B, com::IID_NULL, 0x400, com::DISPATCH_PROPERTYGET, &none,
                            flags.Ptr(), nullptr, nullptr),
              com::S_OK);
    EXPECT_EQ(flags.Type(), com::VT_I4);
    EXPECT_EQ(flags.AsInteger() & 0x4, 0x4);
    // Both variants hold the number 1 and differ in type alone. The refused one goes first, so the
    // value found afterwards comes from the accepted put.
    for (const auto& [value, hr] : {std::pair{TVariant(1), com::DISP_E_TYPEMISMATCH},
                                    std::pair{TVariant::Int(1), com::S_OK}}) {
        com::TDispParams put;
        // COM passes the new value of a property put as an argument named DISPID_PROPERTYPUT; a
        // plain positional argument does not follow that convention.
        put.AddNamed(com::DISPID_PROPERTYPUT, value);
        EXPECT_EQ(added->Invoke(0x6B, com::IID_NULL, 0x400, com::DISPATCH_PROPERTYPUT, put.get(),
                                nullptr, nullptr, nullptr),
                  hr);
    }
    // The put replaces the whole value: the printing bit 0x4, set on the new property, is gone.
    EXPECT_EQ(mail.FindUserProperty("X-SorvaneHandled")->Flags, 1);

    // Remove takes a position that counts from 1, not a name.
    com::DispCall(props.get(), "Remove", {TVariant(1)});
    EXPECT_FALSE(com::DispCall(props.get(), "Find", {TVariant("X-SorvaneHandled")}).AsDispatch());
    EXPECT_EQ(testkit::ErrorOf([&] { com::DispGet(added.get(), "Value"); }),
              "The object has been deleted.");
    // The collection is empty by now, so even the first position is out of bounds.
    EXPECT_EQ(testkit::ErrorOf([&] { com::DispCall(props.get(), "Item", {TVariant(1)}); }),
              "Array index out of bounds.");
}

// Checks two rules of identity: an item answers QueryInterface for the interface of its own kind
// and refuses those of the others, and a stored item is one object however a caller reaches it. A
// task has none of the three interfaces but does raise item events; a report has neither.
TEST_F(OutlookObjects, KindsAnswerTheirOwnInterfaceOnly) {
    struct TCase {
        ol::TItemKind Kind;
        bool Mail, Appointment, Meeting, Events;
    };
    for (const TCase& c : {TCase{ol::TItemKind::ikMail, true, false, false, true},
                           TCase{ol::TItemKind::ikAppointment, false, true, false, true},
                           TCase{ol::TItemKind::ikMeeting, false, false, true, true},
                           TCase{ol::TItemKind::ikTask, false, false, false, true},
                           TCase{ol::TItemKind::ikReport, false, false, false, false}}) {
        auto item = app->NewItem(c.Kind);
        com::IDispatch* d = item->Dispatch();
        // A refused interface comes back as an empty pointer, so the cast to bool tells whether
        // the item has it.
        EXPECT_EQ(static_cast<bool>(com::QueryInterfaceOf<ol::IOlMailItem>(d)), c.Mail);
        EXPECT_EQ(static_cast<bool>(com::QueryInterfaceOf<ol::IOlAppointmentItem>(d)),
                  c.Appointment);
        EXPECT_EQ(static_cast<bool>(com::QueryInterfaceOf<ol::IOlMeetingItem>(d)), c.Meeting);
        ol::TOlEventConnection<ol::IID_ItemEvents> events;
        // Connect returns false for an item without these events, as the report shows, so a caller
        // can test the result instead of catching an error.
        EXPECT_EQ(events.Connect(d, [](com::DISPID, const com::DISPPARAMS&) {}), c.Events);
        // Asking an object for an interface it already has must lead back to the same object, or
        // callers could not compare items.
        EXPECT_TRUE(com::SameObject(d, com::QueryInterfaceOf<com::IDispatch>(d).get()));
    }
    // One object per stored item, whichever way it is reached.
    ol::TOlInspector& window = driver.Compose();
    ol::TOlExplorer& explorer = driver.NewExplorer();
    driver.Select(explorer, {&window.Item()});
    const auto viaWindow = com::DispGet(&window, "CurrentItem").AsDispatch();
    const auto viaSelection =
        com::DispCall(com::DispGetObject(&explorer, "Selection").get(), "Item", {TVariant(1)})
            .AsDispatch();
    // The window and the selection give the same pointer, so code that remembers items by address
    // recognises the mail in both.
    EXPECT_EQ(viaWindow.get(), viaSelection.get());
    // The mail shares late binding with the appointment but not its members, so the name is
    // refused with an error and not answered with a default value.
    EXPECT_EQ(testkit::ErrorOf([&] { com::DispGet(viaWindow.get(), "MeetingStatus"); }),
              "The property or method \"MeetingStatus\" is not supported by this item.");
}

// Two windows are open at once and each has its own sink, with a further sink on the first
// window's item. The steps touch both windows, so an event that reached the wrong sink would show
// up in its list.
TEST_F(OutlookObjects, SinksSeeOnlyTheirOwnEvents) {
    auto windows = com::MakeComObject<TSink<ol::IID_InspectorsEvents>>(
        std::map<com::DISPID, std::string>{{ol::oeNewWindow, "NewInspector"}});
    // Connected before the first Compose, so that the opening of both windows is recorded.
    windows->AdviseOn(app->InspectorsObject());
    ol::TOlInspector& a = driver.Compose();
    ol::TOlInspector& b = driver.Compose();
    const com::TComPtr<ol::TOlInspector> holdB(&b);  // as any caller of a window holds it
    auto sinkA = com::MakeComObject<TSink<ol::IID_InspectorEvents_10>>(WindowEvents);
    auto sinkB = com::MakeComObject<TSink<ol::IID_InspectorEvents_10>>(WindowEvents);
    auto itemSink = com::MakeComObject<TSink<ol::IID_ItemEvents>>(ItemEvents);
    sinkA->AdviseOn(&a);
    sinkB->AdviseOn(&b);
    itemSink->AdviseOn(a.Item().Dispatch());
    std::string currentInClose;
    // Reads the item while the window is closing. It must still be reachable inside the Close
    // event, although the same call fails once Close has returned.
    sinkB->OnEvent = [&](com::DISPID id, const om::TArgs&) {
        if (id == ol::oeClose)
            currentInClose = com::DispGet(&b, "CurrentItem").AsDispatch() ? "item" : "none";
    };

    driver.Activate(a);
    // No sink listens to this item. If its event leaked to the other mail's sink, that list would
    // hold two AttachmentAdd entries instead of one.
    driver.Attach(b.Item(), File("b.txt"));
    driver.Attach(a.Item(), File("a.txt"));
    EXPECT_EQ(com::DispCall(app.get(), "ActiveInspector").AsDispatch().get(),
              static_cast<com::IDispatch*>(&a));
    // Closes the window that is not active, so the count falls from 2 to 1 and the first window
    // remains.
    driver.Close(b);

    EXPECT_EQ(windows->Events, (std::vector<std::string>{"NewInspector", "NewInspector"}));
    EXPECT_EQ(sinkA->Events, std::vector<std::string>{"Activate"});
    EXPECT_EQ(sinkB->Events, std::vector<std::string>{"Close"});
    EXPECT_EQ(itemSink->Events, std::vector<std::string>{"AttachmentAdd"});
    EXPECT_EQ(currentInClose, "item");
    EXPECT_EQ(com::DispGet(app->InspectorsObject(), "Count").AsInteger(), 1);
    // holdB keeps the closed window's object alive, so this call gets a clean error from it
    // instead of using a freed object.
    EXPECT_EQ(testkit::ErrorOf([&] { com::DispGet(&b, "CurrentItem"); }),
              "The object has been deleted.");
    driver.Close(a);
    EXPECT_FALSE(com::DispCall(app.get(), "ActiveInspector").AsDispatch()) << "no window is open";
    // The handler on sinkB refers to local variables of this test, so the connections end before
    // those variables go.
    for (auto* s : {&sinkA, &sinkB}) (*s)->Unadvise();
    itemSink->Unadvise();
    windows->Unadvise();
}

// Goes through a cancelled reply, a reply to all in its own window, an inline forward and a reply
// with inline answers turned off. One sink stays connected to the original throughout, and its
// handler is changed between the steps.
TEST_F(OutlookObjects, RepliesAndForwards) {
    ol::TOlItem& original = Received();
    // Counted after the mail was received, so the later comparison shows just what the reply
    // added.
    const std::size_t items = app->Items().size();
    auto itemSink = com::MakeComObject<TSink<ol::IID_ItemEvents>>(ItemEvents);
    itemSink->AdviseOn(original.Dispatch());

    // The event carries the new item at index 0 and Cancel at index 1. Cancel is passed by
    // reference, so the handler stops the reply by storing true there.
    itemSink->OnEvent = [](com::DISPID, const om::TArgs& a) { om::StoreByRef(a.Raw(1), true); };
    EXPECT_EQ(driver.Respond(original, Response::rsReply), nullptr);
    EXPECT_EQ(app->Items().size(), items) << "a cancelled reply leaves no item";
    EXPECT_TRUE(app->Inspectors().empty());

    // The window opens inside the event when the handler calls the original.
    std::size_t windowsDuringEvent = 0;
    itemSink->OnEvent = [&](com::DISPID, const om::TArgs&) {
        com::DispGet(original.Dispatch(), "Subject");
        windowsDuringEvent = app->Inspectors().size();
    };
    driver.OpenResponseInsideEvent = true;
    ol::TOlItem* reply = driver.Respond(original, Response::rsReplyAll);
    ASSERT_NE(reply, nullptr);
    // No window was open before, so the 1 is the reply's own, already there while the handler was
    // still running.
    EXPECT_EQ(windowsDuringEvent, 1u);
    EXPECT_EQ(reply->Subject, "RE: Budget");
    // The quote starts with an empty line to write on, followed by the header lines and the old
    // text. The text ends with a line break that SetBody was not given.
    EXPECT_EQ(reply->Body(),
              "\r\nFrom: Sorvane User <user@example.org>\r\nSent: Monday, 3 June 2024 09:30\r\n"
              "To: bob@example.org\r\nCc: carol@example.org\r\nSubject: Budget\r\n\r\nBANNER\r\n"
              "Please read.\r\n");
    const auto controls = reply->Editor().MainStory()->Controls();
    // The control travels with the quoted text and keeps its tag and its lock, while the user
    // property set on the original stays behind.
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_EQ(controls[0]->Tag, "Sorvane_Mail_ABC");
    EXPECT_TRUE(controls[0]->LockContents);
    EXPECT_TRUE(reply->UserProperties().empty());
    EXPECT_TRUE(reply->Unsent());
    std::vector<std::string> to;
    for (const auto& r : reply->Recipients()) to.push_back(r->Name);
    // The sender comes first, then the To and Cc recipients in their order. The user's own address
    // stays in, as the user is the sender here.
    EXPECT_EQ(
        to, (std::vector<std::string>{"user@example.org", "bob@example.org", "carol@example.org"}));

    // From the reading pane a forward opens inline, unless Outlook is told otherwise.
    driver.OpenResponseInsideEvent = false;
    // Without a handler the sink still records names, so the final list covers these steps too.
    itemSink->OnEvent = nullptr;
    ol::TOlExplorer& explorer = driver.NewExplorer();
    driver.Select(explorer, {&original});
    ol::TOlItem* forward = driver.Respond(original, Response::rsForward, &explorer);
    EXPECT_EQ(explorer.InlineResponse.get(), forward);
    EXPECT_EQ(forward->Subject, "FW: Budget");
    // The cast goes through IWordDocument to pick the IDispatch that the property hands out. The
    // comparison is by address, so the base through which it is reached matters.
    EXPECT_EQ(
        com::DispGet(&explorer, "ActiveInlineResponseWordEditor").AsDispatch().get(),
        static_cast<com::IDispatch*>(static_cast<om::word::IWordDocument*>(&forward->Editor())));
    win::TRegistry reg;
    // The value goes to the in-memory registry of the fixture. The driver is not restarted: the
    // next answer from the same explorer already opens in a window.
    ASSERT_TRUE(reg.OpenKey(std::string(ol::OutlookMessageKey), false));
    reg.WriteInteger("disablereadingpanecompose", 1);
    ol::TOlItem* own = driver.Respond(original, Response::rsReply, &explorer);
    EXPECT_NE(app->InspectorOf(*own), nullptr);
    // The cancelled reply is in the list as well, because the sink records a name before it calls
    // the handler.
    EXPECT_EQ(itemSink->Events,
              (std::vector<std::string>{"Reply", "ReplyAll", "Forward", "Reply"}));
    itemSink->Unadvise();
}

// Moves one mail through a late editor, a body put, saving with a control and reopening without
// it, then compares how a plain-text and a protected document refuse changes.
TEST_F(OutlookObjects, EditorsAndBodies) {
    ol::TOlInspector& late = driver.Compose(ol::TItemKind::ikMail, {.EditorLate = true});
    // The window exists before its editor does. Until EditorReady the property returns nothing and
    // raises no error, so callers must check the pointer.
    EXPECT_FALSE(com::DispGet(&late, "WordEditor").AsDispatch());
    driver.EditorReady(late);
    const auto editor = com::DispGet(&late, "WordEditor").AsDispatch();
    ASSERT_TRUE(com::QueryInterfaceOf<om::word::IWordDocument>(editor.get()));
    EXPECT_EQ(com::DispGet(editor.get(), "ProtectionType").AsInteger(), -1);

    // Body: CR LF breaks out; any break in; a put replaces controls too.
    ol::TOlItem& mail = late.Item();
    // The text mixes a lone LF with CR LF. Reading it back gives CR LF throughout, and the break
    // at the end is not doubled.
    com::DispPut(mail.Dispatch(), "Body", TVariant("one\ntwo\r\nthree\r\n"));
    EXPECT_EQ(com::DispGet(mail.Dispatch(), "Body").AsString(), "one\r\ntwo\r\nthree\r\n");
    const auto content = com::DispGetObject(editor.get(), "Content");
    // Type 0 is a rich text control in Word, placed here around the whole content.
    const auto control = com::DispCall(com::DispGetObject(editor.get(), "ContentControls").get(),
                                       "Add", {TVariant(0), TVariant(content.get())})
                             .AsDispatch();
    com::DispPut(control.get(), "LockContentControl", TVariant(true));
    driver.Close(late);
    ol::TOlInspector& again = driver.Open(mail);
    EXPECT_EQ(again.Item().Editor().MainStory()->Controls().size(), 1u) << "saved with its control";
    driver.Close(again);
    // Opened this way, the same mail comes up without its control, while its text stays the same.
    driver.Open(mail, true);
    EXPECT_TRUE(mail.Editor().MainStory()->Controls().empty());
    EXPECT_EQ(mail.Body(), "one\r\ntwo\r\nthree\r\n");
    mail.SetBody("new");
    // The text was given without a final break and reads back with one, since the last paragraph
    // ends like the others.
    EXPECT_EQ(mail.Body(), "new\r\n");

    // Returns the text with which a document refuses a control around its whole content, or ""
    // when it accepts one.
    const auto refusal = [](com::IDispatch* doc) {
        return testkit::ErrorOf([&] {
            com::DispCall(com::DispGetObject(doc, "ContentControls").get(), "Add",
                          {TVariant(0), TVariant(com::DispGetObject(doc, "Content").get())});
        });
    };
    ol::TOlInspector& plain = driver.Compose(ol::TItemKind::ikMail, {.PlainText = true});
    EXPECT_EQ(refusal(com::DispGet(&plain, "WordEditor").AsDispatch().get()),
              "Content controls are not available in this document.");
    ol::TOlInspector& locked = driver.Compose(ol::TItemKind::ikMail, {.Protected = true});
    const auto lockedEditor = com::DispGet(&locked, "WordEditor").AsDispatch();
    EXPECT_EQ(com::DispGet(lockedEditor.get(), "ProtectionType").AsInteger(), 3);
    EXPECT_EQ(
        testkit::ErrorOf([&] {
            // Reading the protected document worked a moment ago; it is the change that is
            // refused. Code that writes to an editor has to check the protection first or handle
            // this error.
            com::DispPut(com::DispGetObject(lockedEditor.get(), "Content").get(), "Text",
                         TVariant("x"));
        }),
        "This method or property is not available because the document is locked for editing.");
}

// Follows a mail and an appointment from the window through ItemSend into the outbox, then
// delivers the first file again. The wrapper listens the whole time, so the list at the end shows
// which sends raised the event.
TEST_F(OutlookObjects, SendingAndDelivery) {
    std::vector<std::string> sent;
    ol::TOutlookApplication wrapper;
    wrapper.OnItemSend = [&](ol::TOutlookApplication&, com::IDispatch* item,
                             com::VARIANT_BOOL& cancel) {
        // The handler reads cancel without setting it: the flag arrives already set on the send
        // that CancelNextSend has marked.
        sent.push_back(com::DispGet(item, "Subject").AsString() + " " +
                       std::to_string(com::DispGet(item, "Class").AsInteger()) +
                       (cancel ? " cancelled" : ""));
    };
    wrapper.ConnectTo(app.get());

    ol::TOlInspector& window = driver.Compose();
    // The send closes the window, and this reference keeps the object alive so that IsDeleted can
    // still be asked.
    const com::TComPtr<ol::TOlInspector> holdWindow(&window);
    ol::TOlItem& mail = window.Item();
    mail.Subject = "Hello";
    driver.AddRecipient(mail, "bob@example.org");
    // Applies to one send only. The second Send goes through without anything being reset.
    driver.CancelNextSend();
    // A cancelled send stores nothing and leaves the window open, so the user can try again.
    EXPECT_FALSE(driver.Send(mail));
    EXPECT_TRUE(app->Sent.empty());
    EXPECT_FALSE(window.IsDeleted());
    EXPECT_TRUE(driver.Send(mail));
    EXPECT_TRUE(window.IsDeleted()) << "the window closes once the mail left";
    EXPECT_EQ(mail.Folder, ol::TItemFolder::ifSentItems);
    EXPECT_FALSE(mail.Unsent());
    EXPECT_TRUE(rtl::FileExists(app->Sent.back().File));

    // An appointment with attendees goes out as its meeting request.
    ol::TOlItem& appointment = driver.Compose(ol::TItemKind::ikAppointment).Item();
    appointment.Subject = "Review";
    appointment.SetBody("Agenda");
    appointment.AddUserProperty("X-SorvaneCurrentMark", 1)->Value = "m";
    driver.Attach(appointment, File("agenda.txt", "plan"));
    // Refused for want of recipients before ItemSend is raised: the list below has a single entry
    // for Review.
    EXPECT_EQ(testkit::ErrorOf([&] { driver.Send(appointment); }),
              "This appointment has no attendees to send to.");
    driver.AddRecipient(appointment, "bob@example.org");
    EXPECT_TRUE(driver.Send(appointment));
    // What goes out is a new meeting item that takes over the body, recipients, attachments and
    // user properties, and points back to the appointment it came from.
    const auto request = app->Sent.back().Item;
    EXPECT_EQ(request->Kind(), ol::TItemKind::ikMeeting);
    EXPECT_EQ(request->Body(), "Agenda\r\n");
    EXPECT_EQ(request->Recipients().size(), 1u);
    EXPECT_EQ(request->Attachments().front()->Bytes, "plan");
    EXPECT_EQ(request->FindUserProperty("X-SorvaneCurrentMark")->Value, "m");
    EXPECT_EQ(request->AssociatedAppointment.get(), &appointment);
    EXPECT_EQ(appointment.MeetingStatus, 1);
    // In Outlook 43 is the class of a mail and 53 that of a meeting request, so the handler is
    // given the request and not the appointment.
    EXPECT_EQ(sent, (std::vector<std::string>{"Hello 43 cancelled", "Hello 43", "Review 53"}));

    // Delivery: a received, read-only mail with its transport headers.
    ol::TOlItem& received = driver.Deliver(app->Sent.front().File);
    EXPECT_EQ(received.Subject, "Hello");
    EXPECT_EQ(received.SenderEmailAddress, "user@example.org");
    EXPECT_FALSE(received.Unsent());
    EXPECT_EQ(received.Editor().Protection, 3);
    // Only the beginning is compared, which requires From and To to come first and in this order.
    EXPECT_TRUE(rtl::StartsText("From: Sorvane User <user@example.org>\r\nTo: bob@example.org\r\n",
                                received.Properties()
                                    ->Find(ol::TPropKey::FromTag(ol::PR_TRANSPORT_MESSAGE_HEADERS))
                                    ->AsString()));
    // The handler writes to a local list, so the wrapper is disconnected while that list still
    // exists.
    wrapper.Disconnect();
}

// A sent mail is a file that a mail reader which is not ours reads whole: the header
// fields with the item's internet headers, the date of the send, the body and the
// attachment; a later send into the same folder replaces nothing.
TEST_F(OutlookObjects, PythonReadsTheSentMailFile) {
    // A fixed time makes the Date field predictable. The 600 milliseconds are there because a
    // mail's date holds whole seconds, so they have to be dropped.
    rtl::TTestClock clock(rtl::EncodeDateTime(2026, 12, 27, 17, 43, 4, 600));
    rtl::SetClock(&clock);
    ol::TOlItem& mail = driver.Compose().Item();
    // The literal is split because a hexadecimal escape takes in all hex digits that follow it:
    // the b of the next piece would otherwise become part of \x9C. The two bytes are the UTF-8
    // form of one letter, which tests the encoding of the subject.
    mail.Subject =
        "[R] \xC3\x9C"
        "bersicht";
    driver.AddRecipient(mail, "bob@example.org");
    driver.AddRecipient(mail, "dana@example.org");
    driver.AddRecipient(mail, "carol@example.org", 2);
    // A Bcc recipient must not show in the file, so the script is expected to print "Bcc = None".
    driver.AddRecipient(mail, "hidden@example.org", 3);
    mail.SetBody("RESTRICTED\r\n\r\nThe figures are attached.");
    driver.Attach(mail, File("figures.csv", "a,b\r\n1,2\r\n"));
    com::TComPtr<com::IDispatch> keep;
    com::IDispatch* pa = Accessor(mail, keep);
    // The second value starts with a space. A mail reader drops the white space after the colon,
    // so the expected line further down has no extra one.
    for (const auto& [name, value] :
         {std::pair{"SorvaneMarking", R"({"class":"R","rel":[],"org":"DEMO"})"},
          std::pair{"xSorvaneVersion", " SorvaNE v1.2.3"}})
        com::DispCall(pa, "SetProperty",
                      {TVariant(ol::InternetHeaderSchema(name)), TVariant(value)});
    ASSERT_TRUE(driver.Send(mail));
    rtl::SetClock(nullptr);
    const std::string file = app->Sent.back().File;
    EXPECT_EQ(rtl::ExtractFileName(file), "message1.eml");

    std::string out;
    // The default policy gives decoded headers and collects parsing defects for each part, which
    // must add up to an empty list. The date line prints the time in seconds and whether the
    // weekday written in the header is the one that belongs to the date.
    const int rc = omtest::Python(
        "import sys, email, email.policy, email.utils\n"
        "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
        "print('defects', [d for p in m.walk() for d in p.defects])\n"
        "for h in ('From', 'To', 'Cc', 'Bcc', 'Subject', 'SorvaneMarking', 'xSorvaneVersion'):\n"
        "    print(h, '=', m.get(h))\n"
        "d = email.utils.parsedate_to_datetime(m['Date'])\n"
        "print('date', int(d.timestamp()), m['Date'][:3] == email.utils.format_datetime(d)[:3])\n"
        "print('body', repr(m.get_body(('plain',)).get_content()))\n"
        "for a in m.iter_attachments(): print('attachment', a.get_filename(), a.get_content())\n",
        {file}, out);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("defects []\n"), std::string::npos) << out;
    // The expected texts include the line break, so a value with something left over at its end
    // does not pass.
    for (const char* line :
         {"From = Sorvane User <user@example.org>\n", "To = bob@example.org, dana@example.org\n",
          "Cc = carol@example.org\n", "Bcc = None\n",
          "Subject = [R] \xC3\x9C"
          "bersicht\n",
          "SorvaneMarking = {\"class\":\"R\",\"rel\":[],\"org\":\"DEMO\"}\n",
          "xSorvaneVersion = SorvaNE v1.2.3\n",
          "body 'RESTRICTED\\r\\n\\r\\nThe figures are attached.\\r\\n'\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    // Integer division by 1000 cuts the milliseconds, so 17:43:04.600 is compared as 17:43:04.
    EXPECT_NE(out.find("date " + std::to_string(rtl::DateTimeToUnixMs(clock.NowUtc()) / 1000) +
                       " True\n"),
              std::string::npos)
        << out;
    // The b prefix shows that Python returned bytes: the attachment is not declared as text, and
    // its line breaks arrive unchanged.
    EXPECT_NE(out.find("attachment figures.csv b'a,b\\r\\n1,2\\r\\n'"), std::string::npos) << out;

    // Another Outlook sending into the same folder keeps the first file.
    const std::string first = rtl::ReadFileBytes(file);
    auto other = com::MakeComObject<ol::TOlApplication>();
    other->OutboxFolder = app->OutboxFolder;
    ol::TOutlookDriver otherDriver(*other);
    ol::TOlItem& next = otherDriver.Compose().Item();
    otherDriver.AddRecipient(next, "bob@example.org");
    ASSERT_TRUE(otherDriver.Send(next));
    // The second application has sent nothing before, so a number taken from its own count would
    // give message1.eml again. The name has to depend on what is already in the folder.
    EXPECT_EQ(rtl::ExtractFileName(other->Sent.back().File), "message2.eml");
    EXPECT_EQ(rtl::ReadFileBytes(file), first);
}

}  // namespace

namespace {

// Turns each recipient into one line holding its name, whether it resolved, the type of its entry,
// the SMTP address by two routes and the recipient type. The routes differ for Exchange entries,
// and Team is set up so that the first of them fails.
TEST_F(OutlookObjects, RecipientsResolveInTheAddressBook) {
    app->AddressBook = {
        {.Name = "Bob", .Type = "SMTP", .Address = "bob@example.org"},
        {.Name = "Dana", .Type = "EX", .Address = "/o=Org/cn=dana", .Smtp = "dana@example.org"},
        {.Name = "Team",
         .Type = "EX",
         .Address = "/o=Org/cn=team",
         .Smtp = "team@example.org",
         .DistributionList = true,
         .SmtpReadable = false},
    };
    ol::TOlItem& mail = driver.Compose().Item();
    // Nobody has no entry and is no address, so it stays unresolved. The last name is not in the
    // book either, but resolves because it is an SMTP address itself.
    for (const char* name : {"Bob", "Dana", "Team", "Nobody", "eve@example.org"})
        driver.AddRecipient(mail, name, 2);
    const auto recipients = com::DispGetObject(mail.Dispatch(), "Recipients");
    std::vector<std::string> seen;
    for (std::int32_t i = 1; i <= com::DispGet(recipients.get(), "Count").AsInteger(); ++i) {
        const auto r = com::DispCall(recipients.get(), "Item", {TVariant(i)}).AsDispatch();
        const bool resolved = com::DispCall(r.get(), "Resolve").AsBool();
        std::string line =
            com::DispGet(r.get(), "Name").AsString() + ":" + (resolved ? "resolved" : "no");
        // An unresolved recipient has no entry, so its line goes straight to the type: "Nobody:no
        // 2".
        if (const auto entry = com::DispGet(r.get(), "AddressEntry").AsDispatch()) {
            line += " " + com::DispGet(entry.get(), "Type").AsString();
            const auto pa = com::DispGetObject(entry.get(), "PropertyAccessor");
            line += " " + testkit::ErrorOf([&] {
                              line += com::DispCall(pa.get(), "GetProperty",
                                                    {TVariant(ol::TagSchema(ol::PR_SMTP_ADDRESS))})
                                          .AsString();
                          }).substr(0, 3);
            // A getter returns nothing for an entry of the other kind, so a person and a list are
            // told apart by which one answers. For Team this route yields the address that the
            // property accessor refused.
            for (const char* getter : {"GetExchangeUser", "GetExchangeDistributionList"})
                if (const auto x = com::DispCall(entry.get(), getter).AsDispatch())
                    line += std::string(" ") + getter + "=" +
                            com::DispGet(x.get(), "PrimarySmtpAddress").AsString();
        }
        seen.push_back(line + " " + std::to_string(com::DispGet(r.get(), "Type").AsInteger()));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "Bob:resolved SMTPbob@example.org  2",
                        "Dana:resolved EXdana@example.org  GetExchangeUser=dana@example.org 2",
                        "Team:resolved EX The GetExchangeDistributionList=team@example.org 2",
                        "Nobody:no 2", "eve@example.org:resolved SMTPeve@example.org  2"}));
}

// Builds a received meeting request by hand, answers and forwards it, then listens to the
// attachments of a mail through the wrapper class.
TEST_F(OutlookObjects, MeetingAnswersForwardsAndAttachmentEvents) {
    ol::TOlItem& appointment = *app->NewItem(ol::TItemKind::ikAppointment);
    // In Outlook 3 marks a meeting that was received, as opposed to the 1 of one's own meeting.
    appointment.MeetingStatus = 3;
    ol::TOlItem& request = *app->NewItem(ol::TItemKind::ikMeeting);
    request.Subject = "Review";
    request.SenderEmailAddress = "chair@example.org";
    request.AssociatedAppointment = com::TComPtr<ol::TOlItem>(&appointment);
    request.Save();

    ol::TOlItem& accept = driver.RespondToMeeting(request, ol::olMeetingResponsePositive);
    // 56 is Outlook's class for an acceptance. The answer stays linked to the appointment of the
    // request and returns that same object.
    EXPECT_EQ(com::DispGet(accept.Dispatch(), "Class").AsInteger(), 56);
    EXPECT_EQ(com::DispCall(accept.Dispatch(), "GetAssociatedAppointment", {TVariant(false)})
                  .AsDispatch()
                  .get(),
              appointment.Dispatch());
    EXPECT_EQ(app->InspectorOf(accept)->Item().Subject, "Accepted: Review");

    ol::TOlItem* forward = driver.Respond(request, Response::rsForward);
    ASSERT_NE(forward, nullptr);
    // Forwarding a request gives another meeting item, not a mail.
    EXPECT_EQ(forward->Kind(), ol::TItemKind::ikMeeting);
    EXPECT_EQ(forward->EntryID, "") << "a meeting forward has no EntryID yet";

    // The mail wrapper hears AttachmentAdd of its mail, also of a programmatic Add.
    std::vector<std::string> added;
    ol::TMailItem events;
    events.OnAttachmentAdd = [&](ol::TMailItem&, com::IDispatch* a) {
        added.push_back(com::DispGet(a, "FileName").AsString() + "/" +
                        com::DispGet(a, "DisplayName").AsString());
    };
    ol::TOlItem& mail = driver.Compose().Item();
    events.ConnectTo(mail.Dispatch());
    driver.Attach(mail, File("a.txt"));
    // The arguments are the path, type 1 for a copy of the file, a position far beyond the last
    // attachment, and the display name.
    com::DispCall(
        com::DispGetObject(mail.Dispatch(), "Attachments").get(), "Add",
        {TVariant(File("b.txt", "b")), TVariant(1), TVariant(0x7FFFFFFF), TVariant("shown")});
    events.Disconnect();
    // Added after the wrapper was disconnected: the mail gets the file, but the list keeps its two
    // entries.
    driver.Attach(mail, File("c.txt"));
    // Without a display name of its own an attachment shows its file name, as a.txt does; b.txt
    // was given one.
    EXPECT_EQ(added, (std::vector<std::string>{"a.txt/a.txt", "b.txt/shown"}));
    EXPECT_EQ(mail.Attachments().back()->FileName, "c.txt") << "appended at the end";
}

}  // namespace
