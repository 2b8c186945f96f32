// A marked mail from composing to the recipient's inbox: the working properties while
// it is composed, the two headers and TNEF at send, the message read by Python's email
// package, and the marking read back from the delivered mail.

#include "core/DebugTrace.h"
#include "core/JsonUtils.h"
#include "outlook/OutlookItems.h"
#include "outlook/tests/OutlookTestKit.h"
#include "platform/rtl/Files.h"

namespace {

using namespace outlooktest;
using com::TVariant;

constexpr const char* Marking = R"({"class":"R","org":"Sorvane","rel":["AAA","BBB"]})";

// Prints, one per line: the marking header, the raw version header line, Subject, To,
// Cc, the body, and each attachment as name=hex.
constexpr const char* ReadMessage = R"(
import email, sys
raw = open(sys.argv[1], 'rb').read()
msg = email.message_from_bytes(raw)
print(msg['SorvaneMarking'])
print([l for l in raw.split(b'\r\n') if l.startswith(b'xSorvaneVersion:')][0].decode())
print(msg['Subject']); print(msg['To']); print(msg['Cc'])
parts = list(msg.walk())
print(repr(parts[1].get_payload(decode=True).decode('utf-8')))
for p in parts[2:]:
    print(p.get_filename() + '=' + p.get_payload(decode=True).hex())
)";

class OutlookSend : public OutlookWorld {};

TEST_F(OutlookSend, MarkedMailFromDraftToInbox) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    const std::string attachment = kit.ScratchPath("figures.bin");
    rtl::WriteFileAtomic(attachment, bytes, 0600);

    ol::TOlInspector& window = driver.Compose();
    ol::TOlItem& mail = window.Item();
    com::IDispatch* item = mail.Dispatch();
    mail.Subject = "[R] Budget";
    driver.AddRecipient(mail, "bob@example.org");
    driver.AddRecipient(mail, "carol@example.org", 2);
    mail.SetBody("oRIVA//RESTRICTED//REL TO AAA, BBB\r\n\r\nThe figures.");
    driver.Attach(mail, attachment);
    sorvane::SetItemProperty(item, sorvane::CurrentMarkProperty, Marking);
    sorvane::SetItemProperty(item, sorvane::HandledProperty, "yes");
    sorvane::SetItemProperty(item, sorvane::KelvaroModeProperty, "Generic");

    // A draft keeps its working properties when it is closed and opened again.
    driver.Close(window);
    ol::TOlInspector& reopened = driver.Open(mail);
    EXPECT_EQ(sorvane::GetItemProperty(item, sorvane::CurrentMarkProperty), Marking);

    // The send side of the gate.
    ASSERT_TRUE(sorvane::WriteOutgoingHeader(item, sorvane::MarkingPropertyName, Marking));
    ASSERT_TRUE(
        sorvane::WriteOutgoingHeader(item, sorvane::VersionHeaderName, sorvane::VersionTitle));
    const auto accessor = sorvane::ItemPropertyAccessor(item);
    com::DispCall(accessor.get(), "SetProperty",
                  {TVariant(sorvane::PidLidUseTnef_Schema), TVariant(false)});
    sorvane::RemoveInternalProperties(item);
    EXPECT_TRUE(mail.UserProperties().empty());
    const com::TComPtr<ol::TOlInspector> holdWindow(&reopened);
    ASSERT_TRUE(driver.Send(mail));
    EXPECT_TRUE(reopened.IsDeleted());
    ASSERT_EQ(app->Sent.size(), 1u);
    EXPECT_FALSE(app->Sent[0].UseTnef);

    const testkit::ProgramResult read =
        testkit::RunProgram({"/usr/bin/python3", "-c", ReadMessage, app->Sent[0].File});
    ASSERT_EQ(read.exitCode, 0) << read.output;
    std::string hex;
    for (unsigned char c : bytes) {
        static constexpr char digits[] = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 0xF];
    }
    EXPECT_EQ(read.output,
              std::string(Marking) + "\n" + "xSorvaneVersion: " + sorvane::VersionTitle +
                  "\n[R] Budget\nbob@example.org\ncarol@example.org\n"
                  "'oRIVA//RESTRICTED//REL TO AAA, BBB\\r\\n\\r\\nThe figures.\\r\\n'\n"
                  "figures.bin=" +
                  hex + "\n");
    ASSERT_TRUE(sorvane::VersionTitle.starts_with(" SorvaNE v"));

    // Delivered by a relay that folds the header and leaves it lower-cased.
    ol::TOlItem& promoted = driver.Deliver(
        app->Sent[0].File, {.Fold = {"SorvaneMarking"}, .Promote = {"SorvaneMarking"}});
    EXPECT_NE(promoted.Properties()
                  ->Find(ol::TPropKey::FromTag(ol::PR_TRANSPORT_MESSAGE_HEADERS))
                  ->AsString()
                  .find(",\r\n\t"),
              std::string::npos);
    EXPECT_EQ(sorvane::GetItemMarking(promoted.Dispatch()), Marking);
    EXPECT_FALSE(sorvane::IsUnsentItem(promoted.Dispatch()));
    // Folded only: the transport headers give it back with a blank where it was folded.
    ol::TOlItem& folded = driver.Deliver(app->Sent[0].File, {.Fold = {"SorvaneMarking"}});
    const std::string fromTransport = sorvane::GetItemMarking(folded.Dispatch());
    EXPECT_NE(fromTransport, Marking);
    EXPECT_EQ(sorvane::ParseJsonObject(fromTransport, "marking")->ToJSON(), Marking);
    EXPECT_EQ(folded.Attachments().front()->Bytes, bytes);

    // A reply starts with none of the working properties.
    ol::TOlItem* reply = driver.Respond(promoted, ol::TOutlookDriver::TResponse::rsReply);
    ASSERT_NE(reply, nullptr);
    for (std::string_view name :
         {sorvane::NextMarkProperty, sorvane::CurrentMarkProperty, sorvane::LastMarkProperty,
          sorvane::HandledProperty, sorvane::PreparedProperty, sorvane::MarkingIdProperty})
        EXPECT_EQ(sorvane::GetItemProperty(reply->Dispatch(), name), "") << name;
    EXPECT_TRUE(reply->UserProperties().empty());
    EXPECT_TRUE(sorvane::IsUnsentItem(reply->Dispatch()));
    EXPECT_EQ(sorvane::GetItemMarking(reply->Dispatch()), "")
        << "the quoted banner lies below the header block";
}

}  // namespace
