#include "protection/ECC_Certificate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/rtl/DateTime.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "protection/Crypto.OpenSSL.Certificates.h"
#include "testkit/ZipBuilder.h"

using namespace sorvane;
using testkit::ErrorOf;

namespace {

TCertificateSubject IdentitySubject(const std::string& email) {
    TCertificateSubject subject;
    subject.CommonName = email;
    subject.Email = email;
    return subject;
}

mode_t FileMode(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class EccCertificateTest : public testkit::OracleTest {
protected:
    // What the openssl tool prints; the test fails when the tool fails.
    std::string Tool(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "/usr/bin/openssl");
        EXPECT_EQ(Run(arguments), 0) << FLastOutput;
        return FLastOutput;
    }
    std::string CertText(const std::string& file) { return Tool({"x509", "-in", file, "-noout", "-text"}); }

    // The certificate's notBefore or notAfter ("startdate", "enddate").
    rtl::TDateTime CertDate(const std::string& file, const std::string& which) {
        std::string line = rtl::Trim(Tool({"x509", "-in", file, "-noout", "-" + which, "-dateopt", "iso_8601"}));
        std::string text = line.substr(line.find('=') + 1);  // "2026-08-25 10:00:00Z"
        text[10] = 'T';
        std::optional<rtl::TDateTime> date = rtl::ISO8601ToDate(text);
        EXPECT_TRUE(date) << line;
        return date.value_or(rtl::TDateTime{});
    }

    std::string Serial(const std::string& file) {
        std::string line = rtl::Trim(Tool({"x509", "-in", file, "-noout", "-serial"}));
        return line.substr(line.find('=') + 1);
    }
};

// The identity the identity store makes: secp521r1, ten years, the e-mail address as
// common name and e-mail.
TEST_F(EccCertificateTest, IdentityCertificateProfile) {
    TECCCertificate identity;
    identity.Generate(IdentitySubject("alice@example.org"), "secp521r1", 3650);
    ASSERT_TRUE(identity.HasCertificate());
    ASSERT_TRUE(identity.HasPrivateKey());
    EXPECT_EQ(identity.Subject().Email, "alice@example.org");
    const std::string file = Path("alice.pem");
    identity.SaveCertificateToPEM(file);

    const std::string text = CertText(file);
    for (const char* expected : {
             "Version: 3 (0x2)",
             "Signature Algorithm: ecdsa-with-SHA512",
             "Issuer: CN = alice@example.org, emailAddress = alice@example.org\n",
             "Subject: CN = alice@example.org, emailAddress = alice@example.org\n",
             "ASN1 OID: secp521r1",
             "X509v3 Basic Constraints: critical\n                CA:FALSE\n",
             "X509v3 Key Usage: critical\n                Digital Signature, Key Agreement\n",
             "X509v3 Subject Key Identifier:",
             "X509v3 Authority Key Identifier:",
             "DirName:/CN=alice@example.org/emailAddress=alice@example.org",
             "X509v3 Subject Alternative Name: \n                email:alice@example.org\n",
         }) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
    // The extensions in their order, and nothing else.
    std::vector<std::string> extensions;
    std::regex heading(R"(\n {12}(X509v3 [A-Za-z ]+):)");
    for (std::sregex_iterator it(text.begin(), text.end(), heading), end; it != end; ++it) {
        extensions.push_back((*it)[1]);
    }
    EXPECT_EQ(extensions, (std::vector<std::string>{"X509v3 Basic Constraints", "X509v3 Key Usage",
                                                    "X509v3 Subject Key Identifier", "X509v3 Authority Key Identifier",
                                                    "X509v3 Subject Alternative Name"}));
    // The authority key id names the certificate's own key and serial.
    std::smatch ski, aki;
    ASSERT_TRUE(std::regex_search(text, ski, std::regex(R"(Subject Key Identifier: *\n *([0-9A-F:]+))")));
    ASSERT_TRUE(std::regex_search(text, aki, std::regex(R"(Authority Key Identifier: *\n *(?:keyid:)?([0-9A-F:]+))")));
    EXPECT_EQ(ski[1], aki[1]);

    // Exactly 3650 days of 86400 seconds, starting now.
    const rtl::TDateTime notBefore = CertDate(file, "startdate"), notAfter = CertDate(file, "enddate");
    EXPECT_EQ(std::llround((notAfter - notBefore) * 86400.0), 3650LL * 86400);
    EXPECT_LT(std::fabs(notBefore - rtl::NowUtc()) * 86400.0, 120.0);

    // The system's own reader sees what it needs.
    TOpenSSLCert cert(nullptr, false, nullptr, "");
    cert.AddFromPEMFile(file, rtl::SecretString());
    EXPECT_EQ(cert.GetSigAlg(), TSigAlgorithm::saES512);
    EXPECT_EQ(cert.GetCurveName(), "P-521");
    EXPECT_TRUE(cert.IsSelfSigned());
    EXPECT_FALSE(cert.IsCA());
    EXPECT_TRUE(cert.IsCurrentlyValid());
    EXPECT_TRUE(cert.AllowsKeyUsage(0));
    EXPECT_TRUE(cert.AllowsKeyUsage(4));
    EXPECT_FALSE(cert.AllowsKeyUsage(2));
    EXPECT_EQ(cert.GetDisplayName(), "alice@example.org");
}

TEST_F(EccCertificateTest, SubjectOrderAndDigestByCurve) {
    struct Row {
        const char* curve;
        const char* algorithm;
    };
    const Row rows[] = {
        {"prime256v1", "ecdsa-with-SHA256"},
        {"secp384r1", "ecdsa-with-SHA384"},
        {"secp521r1", "ecdsa-with-SHA512"},
        {"secp256k1", "ecdsa-with-SHA256"},  // any other curve
    };
    TCertificateSubject full;
    full.CommonName = "Alice Example";
    full.Organization = "Example Ltd";
    full.OrganizationalUnit = "Research";
    full.Country = "GB";
    full.State = "Kent";
    full.Locality = "Canterbury";
    for (const Row& row : rows) {
        TECCCertificate identity;
        identity.Generate(full, row.curve, 30);
        const std::string file = Path(std::string(row.curve) + ".pem");
        identity.SaveCertificateToPEM(file);
        const std::string text = CertText(file);
        EXPECT_NE(text.find(std::string("Signature Algorithm: ") + row.algorithm), std::string::npos) << row.curve;
        EXPECT_NE(text.find(std::string("ASN1 OID: ") + row.curve), std::string::npos) << row.curve;
        // Country first, common name last; without an e-mail address there is no
        // emailAddress entry and no alternative name.
        EXPECT_NE(text.find("Subject: C = GB, ST = Kent, L = Canterbury, O = Example Ltd, OU = Research, "
                            "CN = Alice Example\n"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("Subject Alternative Name"), std::string::npos) << row.curve;
        EXPECT_EQ(text.find("emailAddress"), std::string::npos) << row.curve;
    }
}

TEST_F(EccCertificateTest, UnknownCurvesAreRefused) {
    for (const char* curve : {"P-256", "nonsense", ""}) {
        TECCCertificate identity;
        EXPECT_EQ(ErrorOf([&] { identity.Generate(IdentitySubject("a@b.c"), curve, 30); }),
                  std::string("Curve \"") + curve + "\" is not supported.");
        EXPECT_FALSE(identity.HasPrivateKey());
        EXPECT_FALSE(identity.HasCertificate());
    }
    // Generating again replaces key and certificate together.
    TECCCertificate identity;
    identity.Generate(IdentitySubject("a@b.c"), "prime256v1", 1);
    identity.SaveCertificateToPEM(Path("first.pem"));
    identity.Generate(IdentitySubject("d@e.f"), "prime256v1", 1);
    identity.SaveCertificateToPEM(Path("second.pem"));
    EXPECT_EQ(identity.Subject().CommonName, "d@e.f");
    EXPECT_EQ(OpenSSL().X509_check_private_key(identity.X509(), identity.PrivateKey()), 1);
    const std::string first = Tool({"x509", "-in", Path("first.pem"), "-noout", "-pubkey"});
    const std::string second = Tool({"x509", "-in", Path("second.pem"), "-noout", "-pubkey"});
    EXPECT_NE(first, second);
}

TEST_F(EccCertificateTest, SerialsAreRandomPositiveAndShort) {
    std::vector<std::string> serials;
    for (int i = 0; i < 4; ++i) {
        TECCCertificate identity;
        identity.Generate(IdentitySubject("a@b.c"), "prime256v1", 1);
        const std::string file = Path("serial" + std::to_string(i) + ".pem");
        identity.SaveCertificateToPEM(file);
        serials.push_back(Serial(file));
    }
    for (std::size_t i = 0; i < serials.size(); ++i) {
        const std::string& serial = serials[i];
        // Printed as unsigned hex; a negative serial would carry a minus sign.
        EXPECT_TRUE(std::regex_match(serial, std::regex("[0-9A-F]{2,32}"))) << serial;
        EXPECT_TRUE(serial.size() < 32 || serial[0] <= '7') << serial;
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(serial, serials[j]);
    }
}

TEST_F(EccCertificateTest, PrivateKeyFileWithPassword) {
    TECCCertificate identity;
    identity.Generate(IdentitySubject("bob@example.org"), "secp521r1", 3650);
    const std::string certFile = Path("bob.pem"), keyFile = Path("bob.key");
    identity.SaveCertificateToPEM(certFile);
    identity.SavePrivateKeyToPEM(keyFile, rtl::SecretString("correct horse battery"));

    const std::string pem = rtl::ReadFileBytes(keyFile);
    EXPECT_EQ(pem.rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----\n", 0), 0u) << pem;
    EXPECT_EQ(FileMode(keyFile), 0600u);
    // A key file written over a more open one is private all the same.
    ASSERT_EQ(chmod(keyFile.c_str(), 0644), 0);
    identity.SavePrivateKeyToPEM(keyFile, rtl::SecretString("correct horse battery"));
    EXPECT_EQ(FileMode(keyFile), 0600u);

    // PBES2 with PBKDF2-HMAC-SHA256 at 600000 (0x927C0) iterations and AES-256-CBC.
    const std::string structure = Tool({"asn1parse", "-in", keyFile});
    for (const char* expected : {":PBES2", ":PBKDF2", ":0927C0", ":hmacWithSHA256", ":aes-256-cbc"}) {
        EXPECT_NE(structure.find(expected), std::string::npos) << expected << "\n" << structure;
    }

    // The openssl tool reads it with the password, and only with it.
    rtl::WriteFileAtomic(Path("pass.txt"), "correct horse battery\n");
    rtl::WriteFileAtomic(Path("wrong.txt"), "correct horse battery!\n");
    EXPECT_NE(Tool({"pkcs8", "-in", keyFile, "-passin", "file:" + Path("pass.txt")}).find("-----BEGIN PRIVATE KEY-----"),
              std::string::npos);
    EXPECT_NE(Run({"/usr/bin/openssl", "pkcs8", "-in", keyFile, "-passin", "file:" + Path("wrong.txt")}), 0);

    // Our loader and the certificate class open it with the password and find the key
    // that belongs to the certificate.
    TECCCertificate loaded;
    loaded.LoadPrivateKeyFromPEM(keyFile, rtl::SecretString("correct horse battery"));
    EXPECT_TRUE(loaded.HasPrivateKey());
    EXPECT_EQ(OpenSSL().X509_check_private_key(identity.X509(), loaded.PrivateKey()), 1);
    TOpenSSLCert cert(nullptr, false, nullptr, "");
    cert.AddFromPEMFile(certFile, rtl::SecretString());
    cert.AddFromPEMFile(keyFile, rtl::SecretString("correct horse battery"));
    EXPECT_TRUE(cert.HasPrivateKey());

    // A wrong password: the fixed text, then what OpenSSL queued.
    const std::string error =
        ErrorOf([&] { loaded.LoadPrivateKeyFromPEM(keyFile, rtl::SecretString("correct horse battery!")); });
    const std::string prefix = "Read failed (Wrong password?): ";
    EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
    EXPECT_GT(error.size(), prefix.size());
    EXPECT_EQ(error.find("Unknown OpenSSL Error"), std::string::npos) << error;
    EXPECT_FALSE(loaded.HasPrivateKey());
    TOpenSSLCert wrong(nullptr, false, nullptr, "");
    EXPECT_NE(ErrorOf([&] { wrong.AddFromPEMFile(keyFile, rtl::SecretString("wrong")); }), "");
}

TEST_F(EccCertificateTest, NonAsciiPasswordIsUtf8) {
    TECCCertificate identity;
    identity.Generate(IdentitySubject("c@d.e"), "prime256v1", 1);
    const std::string password = "p\xC3\xA4sswort-\xE2\x82\xAC";  // "pässwort-€"
    identity.SavePrivateKeyToPEM(Path("c.key"), rtl::SecretString(password));
    rtl::WriteFileAtomic(Path("pass.txt"), password + "\n");
    Tool({"pkcs8", "-in", Path("c.key"), "-passin", "file:" + Path("pass.txt")});
    TECCCertificate loaded;
    loaded.LoadPrivateKeyFromPEM(Path("c.key"), rtl::SecretString(password));
    EXPECT_TRUE(loaded.HasPrivateKey());
}

TEST_F(EccCertificateTest, FilesRoundTripAndErrors) {
    TECCCertificate empty;
    EXPECT_EQ(ErrorOf([&] { empty.SaveCertificateToPEM(Path("none.pem")); }), "No certificate to save");
    EXPECT_EQ(ErrorOf([&] { empty.SavePrivateKeyToPEM(Path("none.key"), rtl::SecretString("pw")); }),
              "No private key to save");

    TECCCertificate identity;
    identity.Generate(IdentitySubject("a@b.c"), "prime256v1", 10);
    // A key is never written in the clear.
    EXPECT_EQ(ErrorOf([&] { identity.SavePrivateKeyToPEM(Path("none.key"), rtl::SecretString()); }),
              "A password is required to save the private key");
    EXPECT_FALSE(rtl::FileExists(Path("none.pem")));
    EXPECT_FALSE(rtl::FileExists(Path("none.key")));

    // Saved, loaded and saved again: the same file; an existing file is replaced.
    rtl::WriteFileAtomic(Path("a.pem"), "old contents");
    identity.SaveCertificateToPEM(Path("a.pem"));
    TECCCertificate loaded;
    loaded.LoadCertificateFromPEM(Path("a.pem"));
    loaded.SaveCertificateToPEM(Path("b.pem"));
    EXPECT_EQ(rtl::ReadFileBytes(Path("b.pem")), rtl::ReadFileBytes(Path("a.pem")));
    EXPECT_FALSE(loaded.HasPrivateKey());

    EXPECT_EQ(ErrorOf([&] { loaded.LoadCertificateFromPEM(Path("missing.pem")); }),
              "File not found: " + Path("missing.pem"));
    EXPECT_EQ(ErrorOf([&] { loaded.LoadPrivateKeyFromPEM(Path("missing.key"), rtl::SecretString("pw")); }),
              "File not found: " + Path("missing.key"));
    // A file without a certificate drops the one held.
    rtl::WriteFileAtomic(Path("junk.pem"), "no PEM here\n");
    EXPECT_EQ(ErrorOf([&] { loaded.LoadCertificateFromPEM(Path("junk.pem")); }).rfind("Read failed: ", 0), 0u);
    EXPECT_FALSE(loaded.HasCertificate());
    EXPECT_EQ(ErrorOf([&] { loaded.LoadPrivateKeyFromPEM(Path("junk.pem"), rtl::SecretString("pw")); })
                  .rfind("Read failed (Wrong password?): ", 0),
              0u);

    // A folder that cannot be written: the fixed text with the file name.
    const std::string blocked = Path("no-such-folder/x.pem");
    EXPECT_EQ(ErrorOf([&] { identity.SaveCertificateToPEM(blocked); }).rfind("Failed to create file: " + blocked + ": ", 0),
              0u);
}

}  // namespace
