// The identity store: the loaders and their texts, the creation wizard with an identity the
// openssl tool reads back, replacing and registering identities without ever losing the
// old pair, unlocking the signing key, the address of the default Outlook profile, and the
// cached secrets: cleared on every path that must clear them, and found nowhere after use.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/vcl/Controls.h"
#include "platform/win/KnownFolders.h"
#include "platform/win/Registry.h"
#include "protection/tests/ZelCryptFixture.h"
#include "protection/zelCrypt.h"

using namespace sorvane;

namespace {

// Crt() and Key() fall back to this name, and the wizard tests type it as their answer, so one
// constant ties the typed address to the file names and the certificate subject.
const char* const Address = "carol@example.org";
const char* const WizardTitle = "Generate Certificate for you";
const char* const PasswordTitle = "Sorvane - Certificate Password";
// A plain char pointer, so one side of every concatenation with it has to be a std::string; that
// is why the uses below wrap the second part in std::string or in parentheses.
const char* const SavedFailed = "The certificate files could not be saved: ";

// Runs the program named by argv[0] and returns its output. A non-zero exit is a non-fatal failure
// that prints the output, and the caller still gets the text and goes on comparing.
std::string OpenSsl(const std::vector<std::string>& argv) {
    const testkit::ProgramResult r = testkit::RunProgram(argv);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output;
}

// "notBefore=Mar  4 10:20:30 2025 GMT" as seconds since 1970.
std::time_t CertificateTime(const std::string& line) {
    // Zeroed first because strptime sets just the fields its format names and leaves the others as
    // they were.
    std::tm tm{};
    // Parsing starts behind the '='; without one, npos + 1 wraps to 0 and the whole line is
    // parsed. The temporary string is gone after this statement, so rest may be compared with null
    // but not read.
    const char* rest =
        ::strptime(line.substr(line.find('=') + 1).c_str(), "%b %d %H:%M:%S %Y GMT", &tm);
    EXPECT_NE(rest, nullptr) << line;
    // timegm takes the fields as UTC, which is what the GMT in the line means; mktime would shift
    // the result by the machine's time zone.
    return ::timegm(&tm);
}

// The Expect helpers script a dialog before the call that raises it, so each test lists them in
// the order the code under test shows them and then makes the call. Crt() and Key() append the
// name straight to Folder(), which therefore has to end in a path delimiter.
class IdentityStoreTest : public zeltest::ZelCryptTest {
  protected:
    std::string Crt(const std::string& name = Address) const { return Folder() + name + ".crt"; }
    std::string Key(const std::string& name = Address) const { return Folder() + name + ".key"; }

    // The input box of the wizard: checks what it is filled with and types the answer.
    void ExpectAddress(const std::string& filled, const std::string& answer) {
        // The lambda runs later, when the code under test opens the box. Capturing by value copies
        // both strings, since the references passed to this helper may be dead by then.
        Kit.Dialogs().Expect(WizardTitle, [=, this](vcl::TDialogUser& u) {
            // The caption and the text are kept for SecretsAppearNowhere, which searches
            // everything in Shown. What is typed below is not recorded.
            Shown.push_back(u.Caption() + "\n" + u.Text());
            EXPECT_NE(u.Text().find("Enter your complete SMTP address (example: name@example.com)"),
                      std::string::npos);
            // In the first round this is the proposal from the Outlook profile, or empty without
            // one; after a refused answer it is that answer, so the user can correct it.
            EXPECT_EQ(u.Control("Value").Text(), filled);
            // An empty answer stands for pressing Cancel, so this helper cannot be used to submit
            // an empty address.
            if (answer.empty()) {
                u.Click("Cancel");
                return;
            }
            u.Type("Value", answer);
            u.Click("OK");
        });
    }
    // The box that opens the wizard; mrCancel as the answer ends the wizard before an address is
    // asked.
    void ExpectStart(int answer = vcl::mrOk) {
        ExpectBox(vcl::mtInformation,
                  "Your Digital Certificate will be created now. This is a short process:\r 1. "
                  "Enter your SMTP (Email) "
                  "address\r 2. Enter and REMEMBER the password for protecting the private part of "
                  "your certificate",
                  answer);
    }
    // Also serves RegisterOwnIdentity, which asks with the same title and text when a key arrives
    // without a password.
    void ExpectNewPassword(const std::string& password, bool cancel = false) {
        ExpectSecret(WizardTitle,
                     "Enter your certificate password (with minimum 10 characters)\rDONT FORGET",
                     password, cancel);
    }
    // The path in the message is the folder plus the bare name, without .crt or .key, because it
    // stands for both files.
    void ExpectCreated(const std::string& name) {
        ExpectBox(vcl::mtInformation,
                  "congratulation - your certificate has been created.\rIt has a public part and a "
                  "private part. "
                  "Share the public part with everyone who should be able to send you encrypted "
                  "attachments.\rPath:" +
                      Folder() + name);
    }
    // Scripts the run without detours: start, address, password, confirmation. The address box is
    // expected empty, so no Outlook profile with a usable address may be in the registry. The
    // ASSERT leaves this helper alone; the calling test continues after a failure.
    void CreateWithWizard(const std::string& name, const std::string& password) {
        ExpectStart();
        ExpectAddress("", name);
        ExpectNewPassword(password);
        ExpectCreated(name);
        ASSERT_TRUE(CreateIdentityWizard());
    }

    // An Outlook profile "Work" with its mail accounts: subkey name -> values.
    struct TAccountValue {
        std::string Name;
        std::string Text;
        bool Binary = false;  // REG_BINARY, UTF-16LE with its NUL
    };
    // Returns void because the ASSERT macros need it. Builds the registry tree that
    // DefaultOutlookEmail() reads: the name of the default profile, then one subkey for each
    // account below that profile.
    void WriteProfile(
        const std::vector<std::pair<std::string, std::vector<TAccountValue>>>& accounts,
        std::vector<std::uint8_t> defaultAccount) {
        win::TRegistry reg;
        reg.SetRootKey(win::HKEY_CURRENT_USER);
        ASSERT_TRUE(reg.OpenKey("\\Software\\Microsoft\\Office\\16.0\\Outlook", true));
        reg.WriteString("DefaultProfile", "Work");
        const std::string profile =
            "\\Software\\Microsoft\\Office\\16."
            "0\\Outlook\\Profiles\\Work\\9375CFF0413111d3B88A00104B2A6676";
        ASSERT_TRUE(reg.OpenKey(profile, true));
        // The value holds the number of the default account with the low byte first: 0A 00 00 00
        // selects the subkey "0000000A". An empty vector leaves the value out, which is the case
        // of a profile without a default.
        if (!defaultAccount.empty())
            reg.WriteBinaryData("{ED475418-B0D6-11D2-8C3B-00104B2A6676}", defaultAccount);
        for (const auto& [subkey, values] : accounts) {
            ASSERT_TRUE(reg.OpenKey(profile + "\\" + subkey, true));
            for (const TAccountValue& v : values) {
                if (!v.Binary) {
                    reg.WriteString(v.Name, v.Text);
                    continue;
                }
                std::vector<std::uint8_t> bytes;
                // Adding '\0' to the string puts the terminator into the loop as well, so "A"
                // becomes 41 00 00 00. Following each char with a zero byte gives correct UTF-16LE
                // for ASCII text, so the test values have to stay ASCII.
                for (char c : v.Text + '\0') {
                    bytes.push_back(static_cast<std::uint8_t>(c));
                    bytes.push_back(0);
                }
                reg.WriteBinaryData(v.Name, bytes);
            }
        }
    }
};

TEST_F(IdentityStoreTest, PlausibleAddresses) {
    // The refused texts each break one rule: nothing before the '@', a dot right behind it, a dot
    // at the very end, no dot in the domain, a space, a second '@', an empty text, and a dot that
    // stands only before the '@'.
    struct {
        const char* Text;
        bool Plausible;
    } const cases[] = {
        {"a@b.c", true},    {"first.last@mail.example.org", true},
        {"@b.c", false},    {"a@.c", false},
        {"a@b.", false},    {"a@bc", false},
        {"a b@c.d", false}, {"a@b@c.d", false},
        {"", false},        {"a.b@c", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsPlausibleEmail(c.Text), c.Plausible) << c.Text;
}

TEST_F(IdentityStoreTest, WizardMakesAnIdentityOpensslReads) {
    // The default account's "Email" is no address, its "Account Name" is.
    WriteProfile({{"0000000A", {{"Email", "Carol"}, {"Account Name", Address, true}}}},
                 {0x0A, 0, 0, 0});
    // Taken before the wizard runs, so the start of validity can be compared with the clock
    // further down.
    const std::time_t before = std::time(nullptr);
    ExpectStart();
    ExpectAddress(Address, "Carol");
    ExpectBox(vcl::mtWarning, "Please enter your complete email address, e.g. name@example.com");
    // An address that is no plain file name is asked again as well.
    ExpectAddress("Carol", "../x@example.org");
    ExpectBox(vcl::mtWarning, "Please enter your complete email address, e.g. name@example.com");
    // The blanks around the address are trimmed: the file names, the cached name and the subject
    // checked below all hold the bare address.
    ExpectAddress("../x@example.org", std::string("  ") + Address + " ");
    // Nine characters, one below the limit; the ten typed next are the shortest password accepted,
    // so the pair pins the boundary.
    ExpectNewPassword("123456789");
    ExpectBox(vcl::mtWarning, "The password must have at least 10 characters.");
    ExpectNewPassword("1234567890");
    ExpectCreated(Address);
    ASSERT_TRUE(CreateIdentityWizard());
    EXPECT_EQ(TECCCert.myECCCertName, Address);
    EXPECT_EQ(TECCCert.myECCCertPasswd.Reveal(), "1234567890");
    EXPECT_FALSE(rtl::FileExists(Scratch("roaming/x@example.org.crt")));

    EXPECT_EQ(ModeOf(rtl::ExcludeTrailingPathDelimiter(Folder())), 0700u);
    EXPECT_EQ(ModeOf(Key()), 0600u);
    EXPECT_EQ(ModeOf(Crt()), 0644u);
    const std::string openssl = "/usr/bin/openssl";
    // The public half is derived from the encrypted private key and then compared with the one in
    // the certificate, which proves that the two files belong together and that the password opens
    // the key.
    const std::string keyPublic =
        OpenSsl({openssl, "pkey", "-in", Key(), "-passin", "pass:1234567890", "-pubout"});
    EXPECT_NE(keyPublic.find("BEGIN PUBLIC KEY"), std::string::npos);
    EXPECT_EQ(keyPublic, OpenSsl({openssl, "x509", "-in", Crt(), "-noout", "-pubkey"}));
    // RunProgram is called directly because a failing exit is wanted here, and OpenSsl() would
    // record that as a test failure. The password tried is the right one without its last digit.
    EXPECT_NE(
        testkit::RunProgram({openssl, "pkey", "-in", Key(), "-passin", "pass:123456789"}).exitCode,
        0);
    const std::string text = OpenSsl({openssl, "x509", "-in", Crt(), "-noout", "-text"});
    EXPECT_NE(text.find("ASN1 OID: secp521r1"), std::string::npos) << text;
    const std::string subject =
        OpenSsl({openssl, "x509", "-in", Crt(), "-noout", "-subject", "-nameopt", "RFC2253"});
    // RFC2253 output prints the name parts in reverse, so emailAddress in front means that the
    // certificate stores CN first and the address second.
    EXPECT_EQ(subject, std::string("subject=emailAddress=") + Address + ",CN=" + Address + "\n");
    const std::string dates =
        OpenSsl({openssl, "x509", "-in", Crt(), "-noout", "-startdate", "-enddate"});
    // The output has two lines, split at the first newline. The second part keeps its trailing
    // newline, which does no harm: strptime stops after "GMT".
    const std::time_t notBefore = CertificateTime(dates.substr(0, dates.find('\n')));
    const std::time_t notAfter = CertificateTime(dates.substr(dates.find('\n') + 1));
    // Two minutes either way leave room for a slow key generation and for a start time set
    // slightly in the past.
    EXPECT_LE(std::abs(notBefore - before), 120);
    // Exactly 3650 days of 86400 seconds, 315360000 in all; ten calendar years would be two or
    // three days longer.
    EXPECT_EQ(notAfter - notBefore, 3650L * 86400);
    // Self-signed: it verifies against itself.
    EXPECT_EQ(OpenSsl({openssl, "verify", "-CAfile", Crt(), "-partial_chain", Crt()}),
              Crt() + ": OK\n");
}

// Cancelling at each of the three steps returns false with no further box scripted, and no
// certificate file is left behind.
TEST_F(IdentityStoreTest, WizardGivesUp) {
    ExpectStart(vcl::mrCancel);
    EXPECT_FALSE(CreateIdentityWizard());
    ExpectStart();
    ExpectAddress("", "");
    EXPECT_FALSE(CreateIdentityWizard());
    ExpectStart();
    ExpectAddress("", Address);
    ExpectNewPassword("", true);
    EXPECT_FALSE(CreateIdentityWizard());
    EXPECT_FALSE(rtl::FileExists(Crt()));

    // Creating fails (no roaming folder): the identity in the cache goes as well.
    TECCCert.myECCCertName = "earlier@example.org";
    TECCCert.myECCCertPasswd.Assign("earlier password");
    win::SetKnownFolderFailureForTests(true);
    ExpectStart();
    ExpectAddress("", Address);
    ExpectNewPassword("1234567890");
    ExpectBox(vcl::mtError, "unable to create certificate");
    EXPECT_FALSE(CreateIdentityWizard());
    win::SetKnownFolderFailureForTests(false);
    EXPECT_EQ(TECCCert.myECCCertName, "");
    EXPECT_TRUE(TECCCert.myECCCertPasswd.Empty());
}

TEST_F(IdentityStoreTest, CreatingAgainReplacesBothFilesOrNeither) {
    rtl::ForceDirectories(Folder(), true);
    const rtl::SecretString password("first password");
    ASSERT_TRUE(CreateIdentityFiles(Folder(), Address, password));
    // A looser key file is not kept loose when replaced.
    ::chmod(Key().c_str(), 0644);
    const std::string oldCrt = rtl::ReadFileBytes(Crt());
    const std::string oldKey = rtl::ReadFileBytes(Key());
    ASSERT_TRUE(CreateIdentityFiles(Folder(), Address, rtl::SecretString("second password")));
    // The key pair is generated anew on each call, so with the same name both files differ, not
    // just the encryption of the key.
    EXPECT_NE(rtl::ReadFileBytes(Crt()), oldCrt);
    EXPECT_NE(rtl::ReadFileBytes(Key()), oldKey);
    EXPECT_EQ(ModeOf(Key()), 0600u);
    EXPECT_NO_THROW(LoadCertificateWithKey(Crt(), Key(), rtl::SecretString("second password")));

    // Either file cannot be replaced: the pair that was there stays, whole.
    const std::string crt = rtl::ReadFileBytes(Crt());
    const std::string key = rtl::ReadFileBytes(Key());
    // Each file is blocked in turn. Whichever is written first, one of the two rounds fails at the
    // other file, and there the pair survives only if nothing is replaced too early or the first
    // change is undone.
    for (const std::string& held : {Crt(), Key()}) {
        SCOPED_TRACE(held);
        rtl::SetFileHeldForTests(held, true);
        // The inner parentheses are needed: they build a std::string first, as two char pointers
        // cannot be added.
        ExpectBox(vcl::mtError, SavedFailed + ("Cannot create file \"" + held + "\". " +
                                               rtl::SysErrorMessage(EBUSY)));
        EXPECT_FALSE(CreateIdentityFiles(Folder(), Address, rtl::SecretString("third password")));
        rtl::SetFileHeldForTests(held, false);
        EXPECT_EQ(rtl::ReadFileBytes(Crt()), crt);
        EXPECT_EQ(rtl::ReadFileBytes(Key()), key);
    }
    // A name that is no plain file name writes nothing.
    ExpectBox(vcl::mtError,
              SavedFailed + std::string("\"../evil\" cannot be used as a file name."));
    EXPECT_FALSE(CreateIdentityFiles(Folder(), "../evil", password));
    EXPECT_FALSE(rtl::FileExists(Scratch("roaming/evil.crt")));
    // Exactly the .crt and the .key remain, so the failed attempts left no temporary or backup
    // copies in the folder.
    EXPECT_EQ(rtl::ListFiles(Folder(), "*").size(), 2u);
}

TEST_F(IdentityStoreTest, LoadersAndTheirTexts) {
    const zeltest::TParty bob = MakeParty("bob@example.org", "bob password 22");
    // Readable text without any PEM block. It serves below both as an invalid certificate and as a
    // key file that holds no key.
    rtl::WriteFileAtomic(File("text.crt"), "no certificate here");
    const std::string crt = Folder() + "bob@example.org.crt";
    const std::string key = Folder() + "bob@example.org.key";
    const rtl::SecretString right(bob.Password);
    // Each row makes one input bad and keeps the others good, so the message can come from that
    // input alone. A key file without a key gives the same text as a wrong password; a caller
    // cannot tell the two apart by it.
    struct {
        const char* Name;
        std::function<void()> Load;
        std::string Error;
    } const cases[] = {
        {"no certificate file", [&] { LoadPublicCertificate(File("none.crt")); },
         "Certificate not found: " + File("none.crt")},
        {"no certificate inside", [&] { LoadPublicCertificate(File("text.crt")); },
         "Invalid certificate file: " + File("text.crt")},
        {"identity without certificate",
         [&] { LoadCertificateWithKey(File("none.crt"), key, right); },
         "Certificate not found: " + File("none.crt")},
        {"identity without key", [&] { LoadCertificateWithKey(crt, File("none.key"), right); },
         "Private key not found: " + File("none.key")},
        {"invalid certificate", [&] { LoadCertificateWithKey(File("text.crt"), key, right); },
         "Invalid certificate file: " + File("text.crt")},
        {"key file without a key", [&] { LoadCertificateWithKey(crt, File("text.crt"), right); },
         "Wrong certificate password"},
        {"wrong password",
         [&] { LoadCertificateWithKey(crt, key, rtl::SecretString("bob password 23")); },
         "Wrong certificate password"},
    };
    for (const auto& c : cases) EXPECT_EQ(testkit::ErrorOf(c.Load), c.Error) << c.Name;

    // Loading the certificate alone gives an object without a private key whose source name is the
    // .crt; loading it with the key names the .key instead. The ID is the same both ways, since it
    // depends on the certificate and not on the key.
    const std::unique_ptr<TOpenSSLCert> pub = LoadPublicCertificate(crt);
    EXPECT_FALSE(pub->HasPrivateKey());
    EXPECT_EQ(pub->SourceFileName(), "bob@example.org.crt");
    EXPECT_EQ(pub->GetCertificateID(), bob.Id);
    const std::unique_ptr<TOpenSSLCert> own = LoadCertificateWithKey(crt, key, right);
    EXPECT_TRUE(own->HasPrivateKey());
    EXPECT_EQ(own->SourceFileName(), "bob@example.org.key");
    EXPECT_EQ(own->GetCertificateID(), bob.Id);
}

TEST_F(IdentityStoreTest, Registering) {
    testkit::KeyAndCert pair = testkit::MakeSelfSigned("EC:P-384", "Dave");
    testkit::KeyAndCert other = testkit::MakeSelfSigned("EC:P-384", "Eve");
    rtl::WriteFileAtomic(File("dave.crt"), testkit::CertificatePEM(pair.Cert.get()));
    rtl::WriteFileAtomic(File("dave.key"),
                         testkit::PrivateKeyPEM(pair.Key.get(), "dave password 1"));
    rtl::WriteFileAtomic(File("dave-plain.key"), testkit::PrivateKeyPEM(pair.Key.get()));
    // Eve's key is encrypted with Dave's password on purpose: it can be unlocked, so the refusal
    // below can come only from the comparison with the certificate.
    rtl::WriteFileAtomic(File("eve.key"),
                         testkit::PrivateKeyPEM(other.Key.get(), "dave password 1"));
    const std::string name = "dave@example.org";

    rtl::SecretString password("dave password 1");
    ExpectBox(vcl::mtError, "No name given to register this certificate under.");
    EXPECT_FALSE(RegisterOwnIdentity(File("dave.crt"), File("dave.key"), "", password));
    ExpectBox(vcl::mtError, "This private key does not match the certificate - not registered.");
    EXPECT_FALSE(RegisterOwnIdentity(File("dave.crt"), File("eve.key"), name, password));
    EXPECT_FALSE(rtl::FileExists(Crt(name)));
    ExpectBox(vcl::mtError, "The certificate or private key could not be read: File not found: " +
                                File("none.key"));
    EXPECT_FALSE(RegisterOwnIdentity(File("dave.crt"), File("none.key"), name, password));
    ExpectBox(vcl::mtError,
              SavedFailed + std::string("\"../dave\" cannot be used as a file name."));
    EXPECT_FALSE(RegisterOwnIdentity(File("dave.crt"), File("dave.key"), "../dave", password));
    // None of the four refusals has even created the identity folder. This has to be checked
    // before the first successful registration, which does create it.
    EXPECT_FALSE(rtl::DirectoryExists(Folder()));

    ASSERT_TRUE(RegisterOwnIdentity(File("dave.crt"), File("dave.key"), name, password));
    EXPECT_EQ(ModeOf(Key(name)), 0600u);
    EXPECT_EQ(ModeOf(rtl::ExcludeTrailingPathDelimiter(Folder())), 0700u);
    // The certificate is taken over byte for byte, not parsed and written out again.
    EXPECT_EQ(rtl::ReadFileBytes(Crt(name)), rtl::ReadFileBytes(File("dave.crt")));
    // The expected ID is the SHA-256 of the certificate, computed by the test kit independently of
    // the loader.
    EXPECT_EQ(LoadCertificateWithKey(Crt(name), Key(name), password)->GetCertificateID(),
              testkit::CertificateSha256(pair.Cert.get()));

    // A mismatching pair changes nothing of the identity registered.
    const std::string key = rtl::ReadFileBytes(Key(name));
    ExpectBox(vcl::mtError, "This private key does not match the certificate - not registered.");
    EXPECT_FALSE(RegisterOwnIdentity(File("dave.crt"), File("eve.key"), name, password));
    EXPECT_EQ(rtl::ReadFileBytes(Key(name)), key);

    // A key that came without a password gets one of at least 10 characters, which the
    // caller receives for the cache; the file is private even over a loose one.
    ::chmod(Key(name).c_str(), 0644);
    // The password goes in and out: passed empty for an unencrypted key, it comes back holding
    // what the user chose. The refused "short" must not be what is returned.
    rtl::SecretString none;
    ExpectNewPassword("short");
    ExpectBox(vcl::mtWarning, "The password must have at least 10 characters.");
    ExpectNewPassword("a new password");
    ASSERT_TRUE(RegisterOwnIdentity(File("dave.crt"), File("dave-plain.key"), name, none));
    EXPECT_EQ(none.Reveal(), "a new password");
    EXPECT_EQ(ModeOf(Key(name)), 0600u);
    // This is the PEM header of an encrypted PKCS#8 key, so the plain key was not simply copied
    // into the folder.
    EXPECT_NE(rtl::ReadFileBytes(Key(name)).find("ENCRYPTED PRIVATE KEY"), std::string::npos);
    EXPECT_NO_THROW(LoadCertificateWithKey(Crt(name), Key(name), none));
    rtl::SecretString cancelled;
    ExpectNewPassword("", true);
    // Cancelling the password prompt gives up the registration without an error box.
    EXPECT_FALSE(RegisterOwnIdentity(File("dave.crt"), File("dave-plain.key"), name, cancelled));
}

TEST_F(IdentityStoreTest, UnlockingTheSigningKey) {
    EXPECT_EQ(UnlockOwnSigningKey(), nullptr);  // no identity: nothing is asked
    const zeltest::TParty bob = MakeParty("bob@example.org", "bob password 22");
    TECCCert.myECCCertName = bob.Name;
    const std::string prompt =
        "Enter the password for your certificate to sign this file:\nbob@example.org";
    ExpectSecret(PasswordTitle, prompt, "", true);
    EXPECT_EQ(UnlockOwnSigningKey(), nullptr);
    // A wrong password leads to the box asking whether to try again. Cancel ends the attempt, and
    // the password that failed must not stay in the cache.
    ExpectSecret(PasswordTitle, prompt, "wrong");
    ExpectWrongPasswordBox(bob.Name, vcl::mrCancel);
    EXPECT_EQ(UnlockOwnSigningKey(), nullptr);
    EXPECT_TRUE(TECCCert.myECCCertPasswd.Empty());
    ExpectSecret(PasswordTitle, prompt, bob.Password);
    // The right password is cached by this call, which is why no prompt is scripted for the next
    // one.
    ASSERT_NE(UnlockOwnSigningKey(), nullptr);
    EXPECT_NE(UnlockOwnSigningKey(), nullptr);  // cached

    // The key file was replaced under another password: the cached one fails first.
    const zeltest::TParty again = MakeParty("bob@example.org", "replaced password");
    // The cached password is tried without asking, so the wrong-password box comes before any
    // prompt. OK then leads to the prompt, and the new password takes the place of the old one in
    // the cache.
    ExpectWrongPasswordBox(bob.Name, vcl::mrOk);
    ExpectSecret(PasswordTitle, prompt, again.Password);
    const std::unique_ptr<TOpenSSLCert> key = UnlockOwnSigningKey();
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->GetCertificateID(), again.Id);
    EXPECT_EQ(TECCCert.myECCCertPasswd.Reveal(), again.Password);
    // The key file and the right cached password are still there, yet without the certificate
    // there is no signing key, and the user is asked nothing.
    rtl::DeleteFile(Crt("bob@example.org"));
    EXPECT_EQ(UnlockOwnSigningKey(), nullptr);
}

TEST_F(IdentityStoreTest, DefaultOutlookAddress) {
    EXPECT_EQ(DefaultOutlookEmail(), "");
    struct {
        const char* Name;
        std::vector<std::pair<std::string, std::vector<TAccountValue>>> Accounts;
        std::vector<std::uint8_t> Default;
        const char* Address;
    } const cases[] = {
        {"default account's Email",
         {{"00000001", {{"Email", "one@example.org"}}},
          {"00000002", {{"Email", "two@example.org"}}}},
         {2, 0, 0, 0},
         "two@example.org"},
        {"Email as UTF-16",
         {{"0000000B", {{"Email", " bin@example.org", true}}}},
         {0x0B, 0, 0, 0, 9},
         "bin@example.org"},
        {"no default: the first in order that has one",
         {{"b", {{"Email", "b@example.org"}}},
          {"A", {{"Email", "none"}}},
          {"C", {{"Email", "c@example.org"}}}},
         {},
         "b@example.org"},
        {"default account without an address",
         {{"00000005", {{"Email", "x"}}}, {"z", {{"Account Name", "z@example.org"}}}},
         {5, 0, 0, 0},
         "z@example.org"},
        {"too short a default",
         {{"00000007", {{"Email", "seven@example.org"}}}},
         {7, 0, 0},
         "seven@example.org"},
        {"nothing plausible",
         {{"00000001", {{"Email", "x"}, {"Account Name", "y"}}}},
         {1, 0, 0, 0},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each row starts from an empty registry; otherwise the accounts of the row before would
        // still be found.
        win::UseInMemoryRegistry();
        WriteProfile(c.Accounts, c.Default);
        EXPECT_EQ(DefaultOutlookEmail(), c.Address);
    }
}

TEST_F(IdentityStoreTest, EveryClearingPathEmptiesTheCache) {
    InstallGeneric();
    const zeltest::TParty bob = MakeParty("bob@example.org", "bob password 22");
    auto bobCert = LoadPublicCertificate(Crt("bob@example.org"));
    // One container for Bob's certificate and one for a PIN, so that opening them goes through the
    // identity password and the cached PIN respectively.
    testkit::WriteContainer(File("for-bob.tdf"), {.Recipients = {bobCert.get()}});
    testkit::WriteContainer(File("pin.tdf"), {.Password = "right pin"});
    const auto open = [&](const std::string& container) {
        bool verified = false;
        return OpenProtectedFile(container, File("out.txt"), true, verified);
    };
    // Each path fills the cache itself and then runs into the event that has to clear it. The loop
    // below does the checks, so a new clearing path needs just one more row.
    struct {
        const char* Name;
        std::function<void()> Run;
    } const paths[] = {
        {"wrong password when opening",
         [&] {
             TECCCert.myECCCertName = bob.Name;
             TECCCert.myECCCertPasswd.Assign("not bob's");
             ExpectWrongPasswordBox(bob.Name, vcl::mrCancel);
             EXPECT_EQ(open(File("for-bob.tdf")), crWrongPassword);
         }},
        {"wrong password when signing",
         [&] {
             TECCCert.myECCCertName = bob.Name;
             TECCCert.myECCCertPasswd.Assign("not bob's");
             ExpectWrongPasswordBox(bob.Name, vcl::mrCancel);
             EXPECT_EQ(UnlockOwnSigningKey(), nullptr);
         }},
        {"open prompt cancelled",
         [&] {
             TECCCert.myECCCertName = bob.Name;
             // The text is typed before Cancel is pressed, so the check afterwards shows that an
             // abandoned entry does not reach the cache.
             ExpectSecret(PasswordTitle, "Enter password", "typed, then cancelled", true);
             EXPECT_EQ(open(File("for-bob.tdf")), crCancelled);
         }},
        {"failed wizard",
         [&] {
             TECCCert.myECCCertName = bob.Name;
             TECCCert.myECCCertPasswd.Assign(bob.Password);
             win::SetKnownFolderFailureForTests(true);
             ExpectStart();
             ExpectAddress("", Address);
             ExpectNewPassword("1234567890");
             ExpectBox(vcl::mtError, "unable to create certificate");
             EXPECT_FALSE(CreateIdentityWizard());
             // Switched off inside the same path, because the paths after it run in the same test
             // and need the folder again.
             win::SetKnownFolderFailureForTests(false);
             EXPECT_EQ(TECCCert.myECCCertName, "");
         }},
        {"PIN taken as wrong",
         [&] {
             // The cached PIN is tried first, so the prompt that appears is already the one for a
             // wrong PIN.
             CachedPin.Assign("wrong pin");
             ExpectSecret("Sorvane - Wrong PIN", "This is not the PIN of pin.tdf.", "", true);
             EXPECT_EQ(open(File("pin.tdf")), crCancelled);
         }},
        {"start-up load",
         [&] {
             CachedPin.Assign("right pin");
             Kit.Attach(ohaNone);
             Kit.FinishStartup();
         }},
    };
    for (const auto& p : paths) {
        SCOPED_TRACE(p.Name);
        p.Run();
        EXPECT_TRUE(TECCCert.myECCCertPasswd.Empty());
        EXPECT_TRUE(CachedPin.Empty());
        // Nothing pending means that every scripted dialog was really shown; otherwise the cache
        // could be empty because the path was never reached.
        EXPECT_EQ(Kit.Dialogs().Pending(), 0u);
        // Both secrets are cleared between the paths so that a failure in one does not spill over
        // into the next.
        ClearIdentityPassword();
        ForgetCachedPin();
    }
}

TEST_F(IdentityStoreTest, UnloadWipesTheCache) {
    // The cache lives in static storage; unloading the library runs its destructor. Short
    // secrets sit inside the objects themselves, so their bytes can be looked at after it.
    alignas(TECCCertRecord) unsigned char record[sizeof(TECCCertRecord)];
    // Built in a raw buffer so that the memory still belongs to the test after the destructor has
    // run; a deleted heap object could not be inspected.
    auto* cache = new (record) TECCCertRecord;
    cache->myECCCertName = "name";
    cache->myECCCertPasswd.Assign("Pw-0xC0FFEE");
    alignas(rtl::SecretString) unsigned char pin[sizeof(rtl::SecretString)];
    auto* cachedPin = new (pin) rtl::SecretString("PIN-7319");
    // The secret must be findable before the destructor runs. Without this check the search
    // afterwards would also succeed if the bytes had never been inside the object.
    ASSERT_NE(std::search(record, record + sizeof record, "Pw-0xC0FFEE", "Pw-0xC0FFEE" + 11),
              record + sizeof record);
    cache->~TECCCertRecord();
    cachedPin->~SecretString();
    EXPECT_EQ(std::search(record, record + sizeof record, "Pw-0xC0FFEE", "Pw-0xC0FFEE" + 11),
              record + sizeof record);
    EXPECT_EQ(std::search(pin, pin + sizeof pin, "PIN-7319", "PIN-7319" + 8), pin + sizeof pin);
}

TEST_F(IdentityStoreTest, SecretsAppearNowhere) {
    InstallGeneric();
    Kit.Attach(ohaNone);
    Kit.FinishStartup();
    // Both secrets are unusual enough that a match in a file, a dialog or the log cannot be
    // chance.
    const std::string password = "Qx7-Distinctive-Passphrase";
    const std::string pin = "Pn4471-Distinct";
    const std::string input = File("plain.txt");
    rtl::WriteFileAtomic(input, "content");

    CreateWithWizard(Address, password);
    ASSERT_EQ(ExportProtectedFile(input, File("pin.tdf"), "SessionKey", rtl::SecretString(pin), "",
                                  {}, "", "", ""),
              crDone);
    ASSERT_EQ(ExportProtectedFile(input, File("generic.tdf"), "Generic", {}, "", {}, "", "", ""),
              crDone);
    ASSERT_EQ(ExportProtectedFile(input, File("own.tdf"), "ECC", {}, "", {Address}, "", "", ""),
              crDone);
    // The wizard has left the password in the cache; clearing it forces the prompts that follow,
    // and with them the chance to leak what is typed.
    ClearIdentityPassword();
    // The wrong entry contains the right password as its beginning, so the search for the password
    // also finds a leaked wrong attempt. The PIN below is handled the same way.
    ExpectSecret(PasswordTitle, "Enter password for your certificate", password + "-wrong");
    ExpectWrongPasswordBox(Address, vcl::mrOk);
    ExpectSecret(PasswordTitle, "Enter password for your certificate", password);
    bool verified = false;
    ASSERT_EQ(OpenProtectedFile(File("own.tdf"), File("own.txt"), true, verified), crDone);
    ExpectSecret("Sorvane - PIN", "pin.tdf", pin + "-wrong");
    ExpectSecret("Sorvane - Wrong PIN", "pin.tdf", pin);
    ASSERT_EQ(OpenProtectedFile(File("pin.tdf"), File("pin.txt"), true, verified), crDone);
    ClearIdentityPassword();
    ExpectSecret(PasswordTitle, "public certificate transfer", password);
    ASSERT_EQ(ExportPublicCertificate(File("transfer.tdf"), ""), crDone);
    // A last log line and the detaching come before the files are collected, so whatever they
    // write is searched too.
    Kit.Module().AddToLog("WARNING - the run ends here");
    Kit.Detach();

    std::vector<std::string> places;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Scratch("")))
        if (entry.is_regular_file()) places.push_back(entry.path().string());
    // The log and the key file have to be among the files found; an empty or misplaced list would
    // let the search pass without looking at anything.
    ASSERT_TRUE(std::find(places.begin(), places.end(), Scratch("roaming/Sorvane.log")) !=
                places.end());
    ASSERT_TRUE(std::find(places.begin(), places.end(), Key()) != places.end());
    for (const std::string& secret : {password, pin}) {
        for (const std::string& place : places)
            EXPECT_EQ(rtl::ReadFileBytes(place).find(secret), std::string::npos)
                << secret << " in " << place;
        for (const std::string& text : Shown)
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
        for (const std::string& line : Kit.LogTexts())
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
    // The run scripts ten dialogs: four for the wizard, three for opening own.tdf, two for the PIN
    // and one for the transfer. More than eight recorded texts show that the search above had
    // something to look through.
    EXPECT_GT(Shown.size(), 8u);
}

}  // namespace
