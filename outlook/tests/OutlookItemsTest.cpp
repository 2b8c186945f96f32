#include "outlook/OutlookItems.h"

#include <functional>

#include "outlook/tests/OutlookTestKit.h"
#include "platform/rtl/Files.h"

namespace {

using namespace outlooktest;
using com::TVariant;
using sorvane::GetItemMarking;
using sorvane::GetItemProperty;
using sorvane::ReadItemHeader;
using sorvane::SetItemProperty;

// Adds nothing to the base; its name is the suite name that TEST_F reports and filters by.
class OutlookItems : public OutlookWorld {};

// The six places a header is read from, in order, each given its own value; the first
// place present must win, and every later one must be reached when the earlier are empty.
TEST_F(OutlookItems, ReadItemHeaderTakesTheFirstOfSixPlaces) {
    const std::string name = "SorvaneMarking";
    // The array order is the lookup order under test, and the entry at index p gets the value "v"
    // plus p + 1.
    const std::function<void(ol::TOlItem&, const std::string&)> places[] = {
        [&](ol::TOlItem& i, const std::string& v) { SetProp(i, Header(name), TVariant(v)); },
        [&](ol::TOlItem& i, const std::string& v) {
            // The lower-case spelling is a key of its own: were it the same key as the entry
            // above, this write would replace v1 and the first round would read v2.
            SetProp(i, Header("sorvanemarking"), TVariant(v));
        },
        [&](ol::TOlItem& i, const std::string& v) {
            SetProp(i, ol::TPropKey::FromString(ol::PS_PUBLIC_STRINGS, name), TVariant(v));
        },
        [&](ol::TOlItem& i, const std::string& v) {
            SetProp(i, ol::TPropKey::FromString(ol::PS_PUBLIC_STRINGS, "sorvanemarking"),
                    TVariant(v));
        },
        [&](ol::TOlItem& i, const std::string& v) {
            // Name in lower case, two spaces before the value, one after it, and a header on
            // either side: the expected plain v5 shows that case is ignored and the padding
            // trimmed.
            SetProp(i, ol::TPropKey::FromTag(ol::PR_TRANSPORT_MESSAGE_HEADERS),
                    TVariant("Received: x\r\nsorvanemarking:  " + v + " \r\nX-Other: y\r\n"));
        },
        [&](ol::TOlItem& i, const std::string& v) { i.AddUserProperty(name, 1)->Value = v; },
    };
    for (std::size_t first = 0; first < std::size(places); ++first) {
        ol::TOlItem& item = NewMail();
        // Filling from first onwards leaves the earlier places empty on this new mail. With first
        // = 2 the places hold v3 to v6, and v3 must come back.
        for (std::size_t p = first; p < std::size(places); ++p)
            places[p](item, "v" + std::to_string(p + 1));
        EXPECT_EQ(ReadItemHeader(item.Dispatch(), name), "v" + std::to_string(first + 1)) << first;
    }
    // Failing reads of steps 1 to 5 count as empty; the user property still answers.
    ol::TOlItem& item = NewMail();
    // All six places are filled, then only the user property gets a different text, so the answer
    // tells which place it came from.
    for (const auto& place : places) place(item, "v");
    item.FindUserProperty(name)->Value = "from the user property";
    driver.FailMember("PropertyAccessor", "GetProperty", "Property read failed.");
    EXPECT_EQ(ReadItemHeader(item.Dispatch(), name), "from the user property");
    // ... whose failure raises.
    driver.FailMember("UserProperties", "Find", "Find failed.");
    EXPECT_EQ(testkit::ErrorOf([&] { ReadItemHeader(item.Dispatch(), name); }), "Find failed.");
}

TEST_F(OutlookItems, TransportHeadersJoinFoldedLines) {
    ol::TOlItem& item = NewMail();
    // The first line has a longer name with the same beginning and must not match. The wanted
    // value is folded: line break, tab and space together become the single space before "rel".
    SetProp(
        item, ol::TPropKey::FromTag(ol::PR_TRANSPORT_MESSAGE_HEADERS),
        TVariant("SorvaneMarkingX: no\r\nSorvaneMarking: {\"class\":\"R\",\r\n\t \"rel\":[]}\r\n"
                 "\r\n more after the empty line\r\n"));
    EXPECT_EQ(sorvane::TransportHeaderValue(item.Dispatch(), "sorvanemarking"),
              R"({"class":"R", "rel":[]})");
    EXPECT_EQ(sorvane::TransportHeaderValue(item.Dispatch(), "Missing"), "");
    ol::TOlItem& bare = NewMail();
    // A mail without the headers property raises here, unlike a missing name, which gives an empty
    // string. ReadItemHeader has to absorb that, as its round with only the user property set
    // shows.
    EXPECT_NE(testkit::ErrorOf([&] { sorvane::TransportHeaderValue(bare.Dispatch(), "X"); }), "");
}

// One row: Setup prepares a new mail, and an empty Marking means that none may be found.
struct TMarkingCase {
    const char* What;
    std::function<void(ol::TOlItem&)> Setup;
    std::string Marking;
};

TEST_F(OutlookItems, GetItemMarkingValidatesAgainstTheScale) {
    // The returned function keeps its own copy of v, because it runs in the loop below, long after
    // this call has ended.
    const auto header = [](std::string v) {
        return [v](ol::TOlItem& i) { SetProp(i, Header("SorvaneMarking"), TVariant(v)); };
    };
    // A valid header or user property comes back as the very text that was stored, while a banner
    // is turned into JSON: RESTRICTED becomes class R and REL TO A becomes the list ["A"]. An
    // unknown class or text that is not JSON counts as no marking.
    const TMarkingCase cases[] = {
        {"configured class", header(R"({"class":"R"})"), R"({"class":"R"})"},
        {"written in lower case by a relay",
         [](ol::TOlItem& i) { SetProp(i, Header("sorvanemarking"), TVariant(R"({"class":"U"})")); },
         R"({"class":"U"})"},
        {"a standard level not configured is kept", header(R"({"class":"SECRET"})"),
         R"({"class":"SECRET"})"},
        {"neither configured nor standard", header(R"({"class":"X"})"), ""},
        {"not JSON", header("RESTRICTED"), ""},
        {"the user property",
         [](ol::TOlItem& i) { i.AddUserProperty("SorvaneMarking", 1)->Value = R"({"class":"R"})"; },
         R"({"class":"R"})"},
        {"the body banner last",
         [](ol::TOlItem& i) { i.SetBody("\r\noRIVA//RESTRICTED//REL TO A\r\nHi"); },
         R"({"class":"R","rel":["A"]})"},
        {"the header before the banner",
         [](ol::TOlItem& i) {
             // Body and header disagree on purpose, U against R, so the result shows which one
             // won.
             i.SetBody("oRIVA//U");
             SetProp(i, Header("SorvaneMarking"), TVariant(R"({"class":"R"})"));
         },
         R"({"class":"R"})"},
        {"nothing", [](ol::TOlItem&) {}, ""},
    };
    for (const auto& c : cases) {
        ol::TOlItem& item = NewMail();
        c.Setup(item);
        EXPECT_EQ(GetItemMarking(item.Dispatch()), c.Marking) << c.What;
    }
    EXPECT_EQ(GetItemMarking(nullptr), "");
    // A task has no accessors, so no marking, whatever its body shows.
    ol::TOlItem& task = NewItem(ol::TItemKind::ikTask);
    task.SetBody("oRIVA//R");
    EXPECT_EQ(sorvane::ItemPropertyAccessor(task.Dispatch()).get(), nullptr);
    EXPECT_EQ(GetItemMarking(task.Dispatch()), "");
    // The body of the task is readable and gives a marking when asked directly, so the empty
    // answer above comes from the item's kind. Without a REL part the list is written empty, not
    // left out.
    EXPECT_EQ(sorvane::MarkingFromBody(task.Dispatch()), R"({"class":"R","rel":[]})");
}

TEST_F(OutlookItems, AnEmptyPropertyKeyReadsAndWritesNothing) {
    sorvane::MarkingPropertyName.clear();
    ol::TOlItem& item = NewMail();
    // Both this header line with nothing before its colon and the user property with an empty name
    // would match an empty key. The lookup must not use either, yet the banner still answers
    // below.
    SetProp(item, ol::TPropKey::FromTag(ol::PR_TRANSPORT_MESSAGE_HEADERS),
            TVariant(": {\"class\":\"R\"}\r\n"));
    item.AddUserProperty("", 1)->Value = R"({"class":"R"})";
    EXPECT_EQ(GetItemMarking(item.Dispatch()), "");
    item.SetBody("oRIVA//U");
    EXPECT_EQ(GetItemMarking(item.Dispatch()), R"({"class":"U","rel":[]})");

    // The unchanged count shows that the refused write left no property behind, not even one with
    // an empty name.
    const std::size_t before = item.Properties()->All().size();
    EXPECT_FALSE(sorvane::WriteOutgoingHeader(item.Dispatch(), "", R"({"class":"R"})"));
    EXPECT_EQ(item.Properties()->All().size(), before);
    EXPECT_EQ(LogLines(),
              std::vector<std::string>{
                  "ERROR - could not write outgoing header \"\": the header name is empty"});
}

TEST_F(OutlookItems, WriteOutgoingHeaderReportsFailures) {
    ol::TOlItem& item = NewMail();
    EXPECT_TRUE(
        sorvane::WriteOutgoingHeader(item.Dispatch(), "SorvaneMarking", R"({"class":"R"})"));
    EXPECT_EQ(item.Properties()->Find(Header("SorvaneMarking"))->AsString(), R"({"class":"R"})");
    EXPECT_FALSE(sorvane::WriteOutgoingHeader(item.Dispatch(), "Bad Name", "v"));
    // The line break would let the rest of the value pass as a header of its own, so the whole
    // write is refused and nothing is stored.
    EXPECT_FALSE(sorvane::WriteOutgoingHeader(item.Dispatch(), "X-Ok", "one\r\nBcc: x@y"));
    EXPECT_EQ(item.Properties()->Find(Header("X-Ok")), nullptr);
    EXPECT_EQ(
        LogLines(),
        (std::vector<std::string>{
            "ERROR - could not write outgoing header \"Bad Name\": \"Bad Name\" is not a valid "
            "internet header name.",
            "ERROR - could not write outgoing header \"X-Ok\": The value of the internet header "
            "\"X-Ok\" holds a line break."}));
    EXPECT_FALSE(sorvane::WriteOutgoingHeader(NewItem(ol::TItemKind::ikTask).Dispatch(), "X", "v"));
    // Reading the log does not empty it: still two lines means that the task was refused without a
    // message.
    EXPECT_EQ(LogLines().size(), 2u);
}

TEST_F(OutlookItems, UnsentItems) {
    struct TCase {
        const char* What;
        // Builds the item when its row is reached. The bare pointer holds no reference, so the
        // item must stay owned elsewhere until the check is done.
        std::function<com::IDispatch*()> Item;
        bool Unsent;
    };
    // With the flags gone, the EntryID decides: an item never saved counts as unsent, a saved one
    // does not. Where the flags can be read they come first, which is why the saved draft below is
    // still unsent.
    const auto flagsGone = [this](bool saved) {
        ol::TOlItem& i = NewMail();
        i.Properties()->Remove(ol::TPropKey::FromTag(ol::PR_MESSAGE_FLAGS));
        if (saved) i.Save();
        return i.Dispatch();
    };
    // An appointment is unsent only while it is neither saved nor received: status 1 unsaved gives
    // true, status 1 saved gives false, and 3 or 7 give false even unsaved.
    const auto appointment = [this](std::int32_t status, bool saved) {
        ol::TOlItem& i = NewItem(ol::TItemKind::ikAppointment);
        i.MeetingStatus = status;
        if (saved) i.Save();
        return i.Dispatch();
    };
    const TCase cases[] = {
        {"new mail", [&] { return NewMail().Dispatch(); }, true},
        {"saved draft",
         [&] {
             auto& i = NewMail();
             i.Save();
             return i.Dispatch();
         },
         true},
        {"received mail",
         [&] {
             auto& i = NewMail();
             // MAPI marks an unsent message with bit 0x8; 0x1 leaves that bit clear.
             SetProp(i, ol::TPropKey::FromTag(ol::PR_MESSAGE_FLAGS), TVariant(0x1));
             return i.Dispatch();
         },
         false},
        {"unreadable flags, no EntryID", [&] { return flagsGone(false); }, true},
        {"unreadable flags, saved", [&] { return flagsGone(true); }, false},
        {"meeting forward", [&] { return NewItem(ol::TItemKind::ikMeeting).Dispatch(); }, true},
        {"new appointment", [&] { return appointment(1, false); }, true},
        {"saved appointment", [&] { return appointment(1, true); }, false},
        {"received meeting", [&] { return appointment(3, false); }, false},
        {"received and cancelled", [&] { return appointment(7, false); }, false},
        {"task", [&] { return NewItem(ol::TItemKind::ikTask).Dispatch(); }, false},
        {"report", [&] { return NewItem(ol::TItemKind::ikReport).Dispatch(); }, false},
        {"nil", [] { return static_cast<com::IDispatch*>(nullptr); }, false},
    };
    for (const auto& c : cases) EXPECT_EQ(sorvane::IsUnsentItem(c.Item()), c.Unsent) << c.What;
}

TEST_F(OutlookItems, FileAttachments) {
    const std::string file = kit.ScratchPath("report.docx");
    rtl::WriteFileAtomic(file, "bytes", 0600);
    ol::TOlItem& mail = NewMail();
    struct TCase {
        const char* What;
        // Changes one trait of an otherwise ordinary attachment, so a false answer can be traced
        // to that trait.
        std::function<void(ol::TOlAttachment&)> Bend;
        bool File;
    };
    // The value counts, not the mere presence of a property: hidden set to false and an empty
    // content id both leave the attachment a file.
    const TCase cases[] = {
        {"by value", [](ol::TOlAttachment&) {}, true},
        {"hidden false",
         [](ol::TOlAttachment& a) {
             a.Properties()->Set(ol::TPropKey::FromTag(ol::PR_ATTACHMENT_HIDDEN), TVariant(false));
         },
         true},
        {"hidden",
         [](ol::TOlAttachment& a) {
             a.Properties()->Set(ol::TPropKey::FromTag(ol::PR_ATTACHMENT_HIDDEN), TVariant(true));
         },
         false},
        {"inline picture",
         [](ol::TOlAttachment& a) {
             a.Properties()->Set(ol::TPropKey::FromTag(ol::PR_ATTACH_CONTENT_ID),
                                 TVariant("image001@x"));
         },
         false},
        {"empty content id",
         [](ol::TOlAttachment& a) {
             a.Properties()->Set(ol::TPropKey::FromTag(ol::PR_ATTACH_CONTENT_ID), TVariant(""));
         },
         true},
        {"by reference", [](ol::TOlAttachment& a) { a.Type = 4; }, false},
        {"no file name", [](ol::TOlAttachment& a) { a.FileName.clear(); }, false},
    };
    for (const auto& c : cases) {
        ol::TOlAttachment& att = driver.Attach(mail, file);
        c.Bend(att);
        EXPECT_EQ(sorvane::IsFileAttachment(&att), c.File) << c.What;
    }
    driver.FailMember("Attachment", "Type", "gone");
    // The front attachment is the unchanged one from the first row, which counted as a file. Only
    // the failing read makes it false now, and the error does not reach the caller.
    EXPECT_FALSE(sorvane::IsFileAttachment(mail.Attachments().front().get()));
    driver.StopFailures();

    EXPECT_FALSE(sorvane::HasProtectedAttachment(mail.Dispatch()));
    // The upper-case ending checks that the extension is matched without regard to case.
    const std::string container = kit.ScratchPath("report.docx.TDF");
    rtl::WriteFileAtomic(container, "tdf", 0600);
    driver.Attach(mail, container);
    EXPECT_TRUE(sorvane::HasProtectedAttachment(mail.Dispatch()));
    EXPECT_FALSE(sorvane::HasProtectedAttachment(NewItem(ol::TItemKind::ikTask).Dispatch()));
}

TEST_F(OutlookItems, CertificateNames) {
    EXPECT_TRUE(sorvane::IsSignedCertificateName("report.CRT.TDF"));
    // Only the outer ending is dropped and the case of the rest is kept, whereas .pem is replaced
    // by .crt.
    EXPECT_EQ(sorvane::CertificateTargetName("report.CRT.TDF"), "report.CRT");
    EXPECT_EQ(sorvane::CertificateTargetName("bob.pem"), "bob.crt");
    for (const char* name : {"a.public", "a.CRT", "a.cer", "a.Pem", "a.crt.tdf"})
        EXPECT_TRUE(sorvane::IsCertificateAttachmentName(name)) << name;
    // The last extension decides, and .tdf counts only around a certificate name: a.crt.tdf passes
    // above, a.tdf does not. A bare "crt" has no extension at all.
    for (const char* name : {"a.tdf", "a.key", "crt", "a.crt.txt"})
        EXPECT_FALSE(sorvane::IsCertificateAttachmentName(name)) << name;
}

TEST_F(OutlookItems, WorkingPropertiesAndThePrintFlag) {
    ol::TOlItem& mail = NewMail();
    EXPECT_EQ(GetItemProperty(mail.Dispatch(), "X-SorvaneHandled"), "");
    SetItemProperty(mail.Dispatch(), "X-SorvaneHandled", "yes");
    auto prop = mail.FindUserProperty("x-sorvanehandled");
    ASSERT_TRUE(prop);
    EXPECT_EQ(prop->Type, 1);
    // A new property starts with flags 0x5, as the failed write further down shows; clearing the
    // print bit 0x4 leaves 0x1.
    EXPECT_EQ(prop->Flags, 0x1) << "the print bit is cleared, the other bits stay";
    SetItemProperty(mail.Dispatch(), "X-SorvaneHandled", "");
    EXPECT_EQ(mail.UserProperties().size(), 1u) << "an empty value leaves the property present";
    EXPECT_EQ(GetItemProperty(mail.Dispatch(), "X-SORVANEHANDLED"), "");
    EXPECT_TRUE(LogLines().empty());

    // A property whose flags cannot be read, or written, keeps printing and says so.
    mail.AddUserProperty("X-SorvaneNextMark", 1)->FailFlagsGet = true;
    // The property is created beforehand so that its failure can be armed; the call then has to
    // reuse it. The value is stored although the flag step fails.
    SetItemProperty(mail.Dispatch(), "X-SorvaneNextMark", "m");
    mail.AddUserProperty("Kelvaro", 1)->FailFlagsPut = true;
    SetItemProperty(mail.Dispatch(), "Kelvaro", "enabled");
    EXPECT_EQ(mail.FindUserProperty("X-SorvaneNextMark")->Value, "m");
    EXPECT_EQ(mail.FindUserProperty("Kelvaro")->Flags, 0x5);
    EXPECT_EQ(LogLines(), (std::vector<std::string>{
                              "WARNING - could not clear print flag for property X-SorvaneNextMark",
                              "WARNING - could not clear print flag for property Kelvaro"}));

    // Nothing for items without user properties; automation errors raise.
    ol::TOlItem& task = NewItem(ol::TItemKind::ikTask);
    SetItemProperty(task.Dispatch(), "X-SorvaneHandled", "yes");
    EXPECT_TRUE(task.UserProperties().empty());
    // Unlike a flag failure, which is only logged, a value that cannot be written raises, since
    // the caller would otherwise take it as stored.
    driver.FailMember("UserProperty", "Value", "Value refused.");
    EXPECT_EQ(testkit::ErrorOf([&] { SetItemProperty(mail.Dispatch(), "Kelvaro", "x"); }),
              "Value refused.");
}

TEST_F(OutlookItems, RemoveInternalPropertiesTakesOnlyTheWorkingOnes) {
    ol::TOlItem& mail = NewMail();
    // Names beginning with X-Sorvane go in any case, even with a space in them; XSorvane lacks the
    // hyphen and stays. KelvaroMode goes but KelvaroModeX stays, so that name is matched whole.
    // Several doomed names stand side by side, which would expose a loop that skips the entry
    // after a removed one.
    for (const char* name :
         {"X-SorvaneNextMark", "Other", "x-sorvane anything", "sorvanemarkingid", "KELVARO",
          "KelvaroMode", "XSorvane", "KelvaroPin", "SorvaneCertImportRefused", "KelvaroModeX"})
        mail.AddUserProperty(name, 1);
    sorvane::RemoveInternalProperties(mail.Dispatch());
    std::vector<std::string> left;
    for (const auto& p : mail.UserProperties()) left.push_back(p->Name);
    EXPECT_EQ(left, (std::vector<std::string>{"Other", "XSorvane", "KelvaroModeX"}));
}

TEST_F(OutlookItems, KindsAndTheCurrentItem) {
    EXPECT_EQ(sorvane::CurrentItem(app.get()).get(), nullptr) << "no inspector";
    ol::TOlInspector& first = driver.Compose();
    ol::TOlInspector& task = driver.Compose(ol::TItemKind::ikTask);
    // The window composed last is the active one, so the task hides the mail behind it until that
    // is activated.
    EXPECT_EQ(sorvane::CurrentItem(app.get()).get(), nullptr) << "a task is not markable";
    driver.Activate(first);
    EXPECT_EQ(sorvane::CurrentItem(app.get()).get(), first.Item().Dispatch());
    EXPECT_TRUE(sorvane::IsMailItem(first.Item().Dispatch()));
    EXPECT_FALSE(sorvane::IsMarkableKind(task.Item().Dispatch()));

    // An inline response in the reading pane is never the current item.
    ol::TOlItem& received = driver.Deliver([&] {
        // The mail has to be sent first: Sent.back() is its record, and that record's file is what
        // gets delivered as the received mail.
        driver.AddRecipient(first.Item(), "bob@example.org");
        first.Item().Subject = "Hello";
        driver.Send(first.Item());
        return app->Sent.back().File;
    }());
    ol::TOlExplorer& explorer = driver.NewExplorer();
    driver.Select(explorer, {&received});
    // Passing the explorer makes the reply open inside it instead of in a window of its own, so no
    // inspector leads to it.
    ol::TOlItem* inlineReply =
        driver.Respond(received, ol::TOutlookDriver::TResponse::rsReply, &explorer);
    ASSERT_NE(inlineReply, nullptr);
    EXPECT_EQ(explorer.InlineResponse.get(), inlineReply);
    EXPECT_EQ(sorvane::CurrentItem(app.get()).get(), nullptr) << "the task window is active again";

    // A failing call to Outlook is answered like having no current item, not raised.
    driver.FailMember("Application", "ActiveInspector", "busy");
    EXPECT_EQ(sorvane::CurrentItem(app.get()).get(), nullptr);
}

}  // namespace
