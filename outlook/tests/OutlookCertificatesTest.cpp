// Certificate exchange by mail on the Outlook stand-in: the own certificate attached as a
// signed package with its fingerprint, the import of attached certificates through the
// trust questions (answered by the scripted driver), its refusals, the sender check of
// received mails, and the offer when a received mail is opened. Stored certificates and
// fingerprints are compared with the openssl command line.

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "outlook/tests/OutlookProtectionKit.h"
#include "platform/rtl/Strings.h"
#include "protection/FingerprintWords.h"
#include "testkit/CertFactory.h"
#include "testkit/TdfReader.h"

namespace {

using namespace outlooktest;
using namespace sorvane;

constexpr const char* Information0 = "INFORMATION: 0 public certificate(s) imported";

// The dialog's text with its line breaks as CR, as the texts are written here.
std::string WithoutLf(const std::string& s) {
    return rtl::StringReplaceAll(rtl::StringReplaceAll(s, "\r\n", "\r"), "\n", "\r");
}

// A certificate with a fresh key: its PEM, its id and its key's PEM.
struct TCert {
    std::string Pem, Id, KeyPem;
};
TCert MakeCert(const testkit::NameEntries& subject, long notBefore = -3600, long notAfter = 86400) {
    testkit::CertSpec spec;
    spec.Subject = subject;
    spec.NotBeforeSecs = notBefore;
    spec.NotAfterSecs = notAfter;
    const sorvane::TPKeyPtr key = testkit::MakeKey("EC:P-256");
    const sorvane::TX509Ptr cert = testkit::MakeCertificate(key.get(), spec);
    return {testkit::CertificatePEM(cert.get()), testkit::CertificateSha256(cert.get()),
            testkit::PrivateKeyPEM(key.get())};
}

class OutlookCertificates : public ProtectionWorld {
  protected:
    // A clear container of the file signed by the party (as its own identity).
    std::string PackageBy(const zeltest::TParty& signer, const std::string& content) {
        const std::string src = Plain("content.crt", content);
        const std::string out = Scratch("package.tdf");
        rtl::TryDeleteFile(out);
        BeOwn(signer, true);
        EXPECT_EQ(ExportProtectedFile(src, out, "None", {}, "ACME", {}, "", "", ""), crDone);
        BeOwn(Alice, true);
        return rtl::ReadFileBytes(out);
    }
    // The trust or changed question of that title, answered by the button; keeps the
    // message and the fingerprint shown.
    void ExpectChoice(const std::string& title, const std::string& button) {
        Kit.Dialogs().Expect(title, [=, this](vcl::TDialogUser& u) {
            Messages.push_back(WithoutLf(u.Control("Message").Caption()));
            Fingerprints.push_back(u.Control("Fingerprint").Caption());
            u.Click(button);
        });
    }
    void ExpectError(const std::string& text) {
        Kit.Dialogs().ExpectMessage(vcl::mtError, text, vcl::mrOk);
    }
    void ExpectCount(int n) {
        Kit.Dialogs().ExpectMessage(
            vcl::mtInformation,
            "INFORMATION: " + std::to_string(n) + " public certificate(s) imported", vcl::mrOk);
    }
    std::string Stored(const std::string& base) const { return Folder() + base + ".crt"; }

    std::vector<std::string> Messages, Fingerprints;
};

// ---- importing ----------------------------------------------------------------------------

TEST_F(OutlookCertificates, SignedPackagePlainFileAndPrivateKey) {
    const zeltest::TParty dave = MakeParty("dave", "dave password 1");
    const TCert daveCert = {rtl::ReadFileBytes(Folder() + "dave.crt"), dave.Id, ""};
    const std::string package = PackageBy(dave, daveCert.Pem);
    ASSERT_TRUE(rtl::TryDeleteFile(Folder() + "dave.crt"));
    ASSERT_TRUE(rtl::TryDeleteFile(Folder() + "dave.key"));
    const TCert bob = MakeCert({{"CN", "Bob"}, {"emailAddress", "Bob@Example.org"}});

    ol::TOlItem& mail = Received("dave@example.com");
    Put(mail, "dave.crt.tdf", package);
    Put(mail, "bob.pem", bob.Pem);
    Put(mail, "key.pem", bob.KeyPem + bob.Pem);
    Put(mail, "readme.txt", "not a certificate");
    ExpectChoice("Sorvane - Trust Certificate?", "Trust this certificate");
    ExpectChoice("Sorvane - Trust Certificate?", "Trust this certificate");
    ExpectCount(2);
    host->ImportAttachedPublicCertificates();
    EXPECT_EQ(Kit.Dialogs().Pending(), 0u);

    ASSERT_EQ(Messages.size(), 2u);
    // The package names no e-mail address; the plain file another than the sender's.
    EXPECT_TRUE(Messages[0].starts_with(
        "WARNING: This certificate names no e-mail address, but the email was sent by "
        "dave@example.com.\r\rDo you want to trust this certificate for Kel Varo encryption?"))
        << Messages[0];
    EXPECT_NE(Messages[0].find("\r\rThe package is signed by this certificate, so the sender "
                               "holds its private key.\rCompare the fingerprint"),
              std::string::npos);
    EXPECT_TRUE(Messages[1].starts_with(
        "WARNING: This certificate names Bob@Example.org, but the email was sent by "
        "dave@example.com.\r\r"))
        << Messages[1];
    EXPECT_NE(Messages[1].find("This certificate file is not signed."), std::string::npos);
    EXPECT_EQ(Fingerprints[1], FingerprintBlock(bob.Id));

    // Stored under the display name and the lower-cased address, as openssl writes PEM.
    for (const auto& [base, pem] : {std::pair{std::string("dave"), daveCert.Pem},
                                    std::pair{std::string("bob@example.org"), bob.Pem}}) {
        SCOPED_TRACE(base);
        ASSERT_TRUE(rtl::FileExists(Stored(base)));
        EXPECT_EQ(ModeOf(Stored(base)), 0644u);
        const testkit::ProgramResult x =
            testkit::RunProgram({"/usr/bin/openssl", "x509", "-in", Stored(base)});
        EXPECT_EQ(x.exitCode, 0);
        EXPECT_EQ(rtl::ReadFileBytes(Stored(base)), x.output);
    }
    const testkit::ProgramResult fp =
        testkit::RunProgram({"/usr/bin/openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in",
                             Stored("bob@example.org")});
    std::string hex = fp.output.substr(fp.output.find('=') + 1);
    std::erase(hex, ':');
    std::erase(hex, '\n');
    std::string shown = Fingerprints[1].substr(0, Fingerprints[1].find("\r\n\r\n"));
    std::erase_if(shown, [](char c) { return c == ' ' || c == '\r' || c == '\n'; });
    EXPECT_EQ(shown, hex);
    EXPECT_FALSE(rtl::FileExists(Stored("key")));
    EXPECT_TRUE(TempEntries().empty());

    // The same again: already trusted, nothing asked, nothing counted.
    ExpectCount(0);
    host->ImportAttachedPublicCertificates();
}

TEST_F(OutlookCertificates, RefusalsEachWithItsBox) {
    const zeltest::TParty dave = MakeParty("dave", "dave password 1");
    const TCert carol = MakeCert({{"O", "Nobody"}});
    const TCert odd = MakeCert({{"CN", "Odd"}, {"emailAddress", "o:d?d@example.com"}});
    const TCert old = MakeCert({{"CN", "Old"}}, -7200, -3600);
    const TCert other = MakeCert({{"CN", "Other"}});

    ol::TOlItem& mail = driver.Compose().Item();  // unsent: no sender to compare
    Put(mail, "wrong.crt.tdf", PackageBy(dave, other.Pem));
    Put(mail, "broken.crt.tdf", "PK not a container");
    Put(mail, "junk.cer", "no certificate");
    Put(mail, "old.crt", old.Pem);
    Put(mail, "carol.pem", carol.Pem);
    Put(mail, "odd.pem", odd.Pem);
    ExpectError(
        "The certificate package \"wrong.crt.tdf\" was not signed by the certificate it "
        "contains.\rContained certificate: " +
        FormatHexGroups(other.Id, 0) + "\rSigned by:             " + FormatHexGroups(dave.Id, 0) +
        "\r(it was not imported)");
    ExpectError(
        "The certificate package \"broken.crt.tdf\" is damaged or its signature is "
        "invalid.\r(it was not imported)");
    ExpectError("\"junk.cer\" is not a valid certificate.\r(it was not imported)");
    ExpectError("\"old.crt\" is not valid at this time.\r(it was not imported)");
    ExpectChoice("Sorvane - Trust Certificate?", "Trust this certificate");
    ExpectChoice("Sorvane - Trust Certificate?", "Trust this certificate");
    ExpectCount(2);
    host->ImportAttachedPublicCertificates();
    EXPECT_EQ(Kit.Dialogs().Pending(), 0u);
    // Named after the attachment when the certificate names nobody; the address with
    // "_" for the characters no file name holds.
    EXPECT_EQ(rtl::ReadFileBytes(Stored("carol")), carol.Pem);
    EXPECT_EQ(rtl::ReadFileBytes(Stored("o_d_d@example.com")), odd.Pem);
    EXPECT_TRUE(TempEntries().empty());
}

TEST_F(OutlookCertificates, ChangedCertificateAndStop) {
    const TCert first = MakeCert({{"CN", "Eve"}, {"emailAddress", "eve@example.com"}});
    const TCert second = MakeCert({{"CN", "Eve"}, {"emailAddress", "eve@example.com"}});
    rtl::WriteFileAtomic(Stored("eve@example.com"), first.Pem, 0644);
    const TCert fred = MakeCert({{"CN", "Fred"}});

    ol::TOlItem& mail = Received("eve@example.com");
    Put(mail, "eve.pem", second.Pem);
    Put(mail, "fred.pem", fred.Pem);
    // Stop in the changed question passes on; Stop in a trust question ends the import.
    ExpectChoice("Sorvane - Certificate Changed", "Stop");
    ExpectChoice("Sorvane - Trust Certificate?", "Stop");
    ExpectCount(0);
    host->ImportAttachedPublicCertificates();
    ASSERT_EQ(Messages.size(), 2u);
    EXPECT_TRUE(Messages[0].starts_with(
        "WARNING: You already trust a DIFFERENT certificate for eve@example.com.\r\rTrusted "
        "now: " +
        FormatHexGroups(first.Id, 0) + "\r\rThe new certificate:\r"))
        << Messages[0];
    EXPECT_EQ(rtl::ReadFileBytes(Stored("eve@example.com")), first.Pem);
    EXPECT_FALSE(rtl::FileExists(Stored("fred")));

    ExpectChoice("Sorvane - Certificate Changed", "Trust this certificate");
    ExpectChoice("Sorvane - Trust Certificate?", "Do not trust");
    ExpectCount(1);
    host->ImportAttachedPublicCertificates();
    EXPECT_EQ(rtl::ReadFileBytes(Stored("eve@example.com")), second.Pem);
    EXPECT_FALSE(rtl::FileExists(Stored("fred")));
}

// ---- the offer --------------------------------------------------------------------------

TEST_F(OutlookCertificates, OfferOnceAnsweredYesOrNo) {
    const std::string question =
        "This email contains a public certificate that is not in your trusted Certificate "
        "folder.\rDo you want to import attached public certificates now?";
    const TCert gina = MakeCert({{"CN", "Gina"}, {"emailAddress", "gina@example.com"}});
    ol::TOlItem& mail = Received("gina@example.com");
    Put(mail, "gina.crt", gina.Pem);

    Kit.Dialogs().ExpectMessage(vcl::mtConfirmation, question, vcl::mrCancel);
    host->OfferCertificateImport(mail.Dispatch());
    EXPECT_EQ(Prop(mail, CertImportRefusedProperty), "");
    Kit.Dialogs().ExpectMessage(vcl::mtConfirmation, question, vcl::mrYes);
    ExpectChoice("Sorvane - Trust Certificate?", "Trust this certificate");
    ExpectCount(1);
    host->OfferCertificateImport(mail.Dispatch());
    EXPECT_EQ(Prop(mail, CertImportRefusedProperty), "yes");
    host->OfferCertificateImport(mail.Dispatch());  // never again

    // A name that cannot be a file in the folder counts as new; No is remembered too.
    ol::TOlItem& other = Received("h@example.com");
    Put(other, "..pem", gina.Pem);
    Kit.Dialogs().ExpectMessage(vcl::mtConfirmation, question, vcl::mrNo);
    host->OfferCertificateImport(other.Dispatch());
    EXPECT_EQ(Prop(other, CertImportRefusedProperty), "yes");
    // Only key files and stored certificates: nothing offered.
    ol::TOlItem& quiet = Received("i@example.com");
    Put(quiet, "private.key", "k");
    Put(quiet, "gina.pem", gina.Pem);
    rtl::WriteFileAtomic(Folder() + "gina.crt", gina.Pem, 0644);
    host->OfferCertificateImport(quiet.Dispatch());
}

// ---- the own certificate ------------------------------------------------------------------

TEST_F(OutlookCertificates, AttachTheOwnCertificate) {
    ol::TOlItem& mail = driver.Compose().Item();
    ExpectChoice("Sorvane - Your Certificate", "OK");
    host->AttachMyPublicCertificate();
    ASSERT_EQ(Names(mail), (std::vector<std::string>{"alice.crt.tdf"}));
    EXPECT_EQ(DisplayNames(mail), Names(mail));
    EXPECT_FALSE(mail.EntryID.empty()) << "saved";
    EXPECT_EQ(Fingerprints.at(0), FingerprintBlock(Alice.Id));
    EXPECT_EQ(Messages.at(0),
              "Your public certificate has been attached.\r\rGive the recipient this fingerprint "
              "- or its words or safety number - by another way than this email (by phone or "
              "in person), so they can check that the certificate really comes from you.\r\rYour "
              "fingerprint (SHA-256):");
    // The package holds the certificate, signed by it: another user imports it.
    const std::string pkg = Saved(*mail.Attachments()[0], "p.tdf");
    const testkit::ProgramResult r = testkit::RunTdfReader(pkg, Folder() + "alice.crt", {"none"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(TempEntries().empty());

    ASSERT_TRUE(rtl::TryDeleteFile(Folder() + "alice.crt"));
    ExpectError(
        "Your Public Key File does not exist\r(copy the file back to the folder, or "
        "generate/register a certificate)");
    host->AttachMyPublicCertificate();
    EXPECT_EQ(mail.Attachments().size(), 1u);
}

}  // namespace
