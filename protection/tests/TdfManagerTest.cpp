// Containers end to end: written and opened again for every kind of recipient, read by an
// independent Python implementation, refused in the fixed order of checks when tampered
// with, and never leaving a damaged or partial file where a good one was.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/rtl/Base64.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Json.h"
#include "protection/TDF.Container.h"
#include "protection/TDF.Orchestrator.h"
#include "protection/TDF.PayloadPipeline.h"
#include "protection/TDF.PayloadProcessor.h"
#include "testkit/CertFactory.h"
#include "testkit/TdfReader.h"
#include "testkit/TdfTamper.h"
#include "testkit/ZipBuilder.h"

using namespace sorvane;
using testkit::ContainerSpec;
using testkit::Json;
using testkit::ObjectAt;
using testkit::RemoveMember;
using testkit::SetMember;
using testkit::TdfTamper;

namespace {

// The label has both "pol" and "cls", the two members without which a label is refused:
// FailuresLeaveTheOldFilesAsTheyWere leaves out "pol" and expects the error.
// LabelBindingFaultsAreIntegrityFaults changes "cls" inside this same text once it is in a
// manifest.
const char* const Label = R"({"ocl":{"pol":"NATO","cls":"RESTRICTED","dcr":"2000-01-01T00:00:00Z"}})";
const char* const Metadata = R"({"profile":"document-properties","title":"Quarterly"})";
// Which of these two texts appears depends on how the container was written. With a sender the
// manifest is signed with the sender's certificate; without one it carries an HMAC. Both are
// integrity errors, so Outcome returns them without the "plain: " prefix.
const char* const RootSignatureFailed = "Root signature validation failed.";
const char* const RootHmacFailed = "Root integrity HMAC validation failed.";

// Letters at random: deflate shrinks them to a little over half, so a payload of a few
// of them spans several segments.
std::string Noise(std::size_t n, std::uint32_t seed = 7) {
    std::string s(n, '\0');
    // An xorshift generator stays at zero for good once its state is zero; the added 1 keeps seed
    // 0 from starting there. The sequence depends only on the seed, so each run of a test sees the
    // same bytes and the same compressed sizes.
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Twenty letters, 'a' to 't', carry log2(20) = 4.32 bits each, so 8 bits shrink to about
        // 54 percent at best. 40000 letters deflate to roughly 22000 bytes, which makes about six
        // segments of 4096.
        c = static_cast<char>('a' + x % 20);
    }
    return s;
}

std::string Text(const testkit::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// "" when f passes, the text of an integrity error, or "plain: " and the text of any
// other exception.
std::string Outcome(const std::function<void()>& f) {
    // Handlers are tried from top to bottom, so the integrity error has to come before
    // std::exception, which would otherwise take it and add the prefix. The tables below rely on
    // that prefix to tell a failure that allowUnverified may let pass from one that is refused
    // either way.
    try {
        f();
    } catch (const ETdfIntegrityError& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("plain: ") + e.what();
    }
    return "";
}

// Builds the text that Outcome gives for an exception other than an integrity error, so that an
// expectation states both the message and the kind of exception.
std::string Plain(const std::string& message) { return "plain: " + message; }

// Returns a reference into the manifest itself, so an edit through it changes what is saved, and
// it is valid only as long as the manifest lives. Nothing is checked on the way: the path, the
// array and the index have to exist and the item has to be an object.
rtl::TJSONObject& ArrayObject(rtl::TJSONObject& manifest, const char* path, const char* array, int index) {
    return *ObjectAt(manifest, path).Get(array)->AsArray()->Items(index)->AsObject();
}
rtl::TJSONObject& FirstSegment(rtl::TJSONObject& m) {
    return ArrayObject(m, "encryptionInformation.segmentIntegrity", "segments", 0);
}
rtl::TJSONObject& FirstKeyAccess(rtl::TJSONObject& m) {
    return ArrayObject(m, "encryptionInformation", "keyAccess", 0);
}

// The fixture gives each test three folders: "box" for the container, "out" for the opened file
// and "run" for the private temporary files. Write and Open work on the first two, and Leftovers
// looks for anything forgotten in "box" and "run". A test that expects no output has to make sure
// that an earlier successful Open did not leave one, because Open deletes nothing.
class TdfManagerTest : public testkit::OracleTest {
protected:
    void SetUp() override {
        // The runtime directory is pointed at a folder of the test before any container is
        // written. Without this, temporary files would go to the real user's folder, and
        // Leftovers, which looks in run/sorvane, would find nothing whatever happened.
        rtl::ForceDirectories(Path("run"), true);
        ::setenv("XDG_RUNTIME_DIR", Path("run").c_str(), 1);
        rtl::ForceDirectories(Path("box"));
        rtl::ForceDirectories(Path("out"));
    }

    std::string Box() const { return Path("box/file.tdf"); }
    std::string OutputFile() const { return Path("out/report.txt"); }

    // Writes the container at Box() and returns its path.
    std::string Write(const ContainerSpec& spec) {
        testkit::WriteContainer(Box(), spec);
        return Box();
    }

    // The outcome of opening the container; the output is left at OutputFile().
    std::string Open(const std::string& container, const TOpenSSLCert* key, const std::string& password = {},
                     bool allowUnverified = false) {
        // Everything an opening can throw derived from std::exception is turned into text, so a
        // table can state the result as one string, with "" for success. A null key together with
        // an empty password stands for a reader who has nothing to open the container with.
        return Outcome([&] {
            TTDFManager::DecryptFile(container, OutputFile(), key, rtl::SecretString(password), allowUnverified);
        });
    }
    std::string Output() const { return rtl::ReadFileBytes(OutputFile()); }

    std::unique_ptr<rtl::TJSONObject> Manifest(const std::string& container) {
        // The manifest is read from the package and parsed afresh, so it shows what is really in
        // the file and not what the writer held in memory. The returned object is a copy of its
        // own: changing it does not touch the container.
        TdfTamper t(container);
        std::unique_ptr<rtl::TJSONValue> v = Json(Text(t.Entry("0.manifest.json")));
        // Ownership goes from the general value to the object type by release and a cast that
        // checks nothing, so the root of the manifest has to be a JSON object.
        return std::unique_ptr<rtl::TJSONObject>(static_cast<rtl::TJSONObject*>(v.release()));
    }

    // What is left in the container's folder and in the private temporary folder.
    std::vector<std::string> Leftovers() const {
        // After a good write the expected list is just "file.tdf", and after a failed first write
        // it is empty. Any further name is a temporary file that was not removed.
        std::vector<std::string> files = rtl::ListFiles(Path("box"), "*");
        // The folder run/sorvane need not exist when no temporary file was ever made, so it is
        // listed only if it is there. The "run/" prefix keeps a file found there apart from one in
        // the container's folder, even under the same name.
        if (rtl::DirectoryExists(Path("run/sorvane")))
            for (const std::string& f : rtl::ListFiles(Path("run/sorvane"), "*")) files.push_back("run/" + f);
        return files;
    }
};

TEST_F(TdfManagerTest, EveryKindOfContainerOpensForItsReader) {
    auto alice = testkit::MakeParty("RSA:2048", "alice.pem");
    auto bob = testkit::MakeParty("EC:P-256", "bob.crt");
    auto sender = testkit::MakeParty("EC:P-384", "sender.pem");
    auto rsaSender = testkit::MakeParty("RSA:2048", "rsa-sender.pem");
    // Members that a row does not name take the defaults of ContainerSpec, including its Content,
    // which is why the comparison further down reads c.spec.Content. Key and password are what the
    // reader brings; the clear rows bring neither, since nothing there needs decrypting.
    struct {
        const char* name;
        ContainerSpec spec;
        const TOpenSSLCert* key;
        const char* password;
    } const cases[] = {
        {"RSA recipient", {.Recipients = {alice.get()}}, alice.get(), ""},
        {"EC recipient, empty file", {.Content = "", .Recipients = {bob.get()}}, bob.get(), ""},
        {"two recipients and a password, opened by password",
         {.Recipients = {alice.get(), bob.get()}, .Password = "correct horse"}, nullptr, "correct horse"},
        {"two recipients and a password, opened by the second key",
         {.Recipients = {alice.get(), bob.get()}, .Password = "correct horse"}, bob.get(), ""},
        {"password only, label bound without signature, metadata",
         {.Password = "pin 1234", .Metadata = Metadata, .Label = Label}, nullptr, "pin 1234"},
        {"signed by the sender, labelled, many segments",
         {.Content = Noise(40000), .Recipients = {bob.get()}, .Sender = sender.get(), .Label = Label,
          .SegmentSize = 4096},
         bob.get(), ""},
        {"clear, RSA sender", {.Sender = rsaSender.get(), .Encrypted = false}, nullptr, ""},
        {"clear, EC sender, labelled, metadata, many segments",
         {.Content = Noise(40000), .Sender = sender.get(), .Encrypted = false, .Metadata = Metadata, .Label = Label,
          .SegmentSize = 4096},
         nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The output of the previous row is removed first. Otherwise an opening that wrote nothing
        // could pass on the old file, and the permission check could see the mode of a file made
        // earlier.
        rtl::TryDeleteFile(OutputFile());
        Write(c.spec);
        // A failed opening ends the whole test here, since the output checks that follow would
        // have nothing to read.
        ASSERT_EQ(Open(Box(), c.key, c.password), "");
        EXPECT_EQ(Output(), c.spec.Content);
        struct stat st{};
        ASSERT_EQ(::stat(OutputFile().c_str(), &st), 0);
        // The mask drops the file type bits that stat puts in the same field. What remains must be
        // 0600: the opened file can be read and written by its owner and by nobody else.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(Leftovers(), std::vector<std::string>{"file.tdf"});
    }
}

TEST_F(TdfManagerTest, ManifestAsWritten) {
    auto alice = testkit::MakeParty("RSA:2048", "certs/alice.pem");
    auto bob = testkit::MakeParty("EC:P-256", "bob.crt");
    // Just before midnight UTC, which is already the next day where the user is, and with
    // regional separators that must not reach the manifest.
    ::setenv("TZ", "Asia/Tokyo", 1);
    ::tzset();
    // Changing the separators makes a formatter that follows regional settings show itself: it
    // would write 23.59.58 or 2025/03/04, and the exact comparisons of the timestamp and of "dat"
    // would fail.
    rtl::FormatSettings().TimeSeparator = '.';
    rtl::FormatSettings().DateSeparator = '/';
    rtl::TTestClock clock(rtl::EncodeDateTime(2025, 3, 4, 23, 59, 58, 600));
    rtl::SetClock(&clock);
    // The clock stands at 58.600 seconds and the text says 58, so the fraction is cut off and not
    // rounded up. In Tokyo, nine hours ahead, it is already 08:59:58 on 5 March, so a local time
    // would show in both the date and the hour.
    EXPECT_EQ(FormatUtcTimestamp(), "2025-03-04T23:59:58Z");

    Write({.Content = Noise(3000),
           .Recipients = {alice.get(), bob.get()},
           .Password = "pw",
           .Marking = R"({"org":" ACME ","class":"confidential","rel":["GBR"],"only":true})",
           .MimeType = "text/plain",
           .ObjectId = "OBJ-1",
           .SegmentSize = 1024});
    // The clock is a local object and the setter was given its address, so it has to be taken out
    // again before the object goes out of scope. The times of the containers written later in this
    // test are not looked at.
    rtl::SetClock(nullptr);
    const std::unique_ptr<rtl::TJSONObject> m = Manifest(Box());
    EXPECT_EQ(m->Get("objectId")->Value(), "OBJ-1");
    EXPECT_EQ(m->Get("createdAt")->Value(), "2025-03-04T23:59:58Z");
    EXPECT_EQ(m->Get("c14nAlg")->Value(), "JCS-RFC8785");
    // The comparison is on the serialized text, so it also fixes the order of the members and the
    // absence of others. 3000 is the length before compression, not the size of the payload entry.
    EXPECT_EQ(ObjectAt(*m, "payload.source").ToJSON(),
              R"({"fileName":"report.txt","mimeType":"text/plain","fileSize":3000})");
    // The marking is normalized on its way into the manifest: " ACME " loses its spaces,
    // "confidential" becomes "C", and the member "only" is not carried over. The date "dat" is the
    // day in UTC, 4 March, although it is 5 March where the user is.
    EXPECT_EQ(ObjectAt(*m, "assertions").ToJSON(),
              R"({"oRIVA":{"org":"ACME","class":"C","rel":["GBR"],"dat":"2025-03-04"}})");
    // Without a sender the root signature is an HMAC, hence HS256, even though this container has
    // certificate recipients.
    EXPECT_EQ(ObjectAt(*m, "rootSignature").Get("alg")->Value(), "HS256");
    EXPECT_EQ(ObjectAt(*m, "encryptionInformation.segmentIntegrity.aad").ToJSON(),
              R"({"profile":"SV-TDF-segment-aad-v1","fields":["aadProfile","objectId","payloadUrl"]})");
    const rtl::TJSONArray* keyAccess = ObjectAt(*m, "encryptionInformation").Get("keyAccess")->AsArray();
    // Two certificates and one password make three entries, recipients first in the order given
    // and the password last, which is why the entry at index 2 is the one with access mode "pass".
    ASSERT_EQ(keyAccess->Count(), 3);
    // Only the last part of the certificate's path is written: "certs/alice.pem" gives
    // "urn:file:alice.pem", so the folder on the sender's machine does not appear.
    EXPECT_EQ(keyAccess->Items(0)->AsObject()->Get("url")->Value(), "urn:file:alice.pem");
    EXPECT_EQ(keyAccess->Items(2)->AsObject()->Get("accessMode")->Value(), "pass");
    // Sizes count the GCM tags; the segments add up to the payload entry.
    TdfTamper t(Box());
    const rtl::TJSONArray* segments = ObjectAt(*m, "encryptionInformation.segmentIntegrity").Get("segments")->AsArray();
    // 3000 letters deflate to somewhat over 1600 bytes, more than one segment of 1024, so the sum
    // below really covers several entries. With a single segment, a mistake in how sizes add up
    // could go unseen.
    ASSERT_GT(segments->Count(), 1);
    std::size_t total = 0;
    for (int i = 0; i < segments->Count(); ++i)
        total += static_cast<std::size_t>(std::stoll(segments->Items(i)->AsObject()->Get("size")->Value()));
    // Equality means that the payload entry is nothing but the segments one after another, with no
    // header, gap or trailer. For two segments the total is the compressed length plus 2 * 16
    // bytes of tags.
    EXPECT_EQ(total, t.Entry("0.payload").size());
    // The segment size of 1024 counts compressed bytes before encryption. The GCM tag of 16 bytes
    // comes on top, so a full segment is listed with 1040.
    EXPECT_EQ(std::stoll(segments->Items(0)->AsObject()->Get("size")->Value()), 1024 + 16);

    // Without an id of its own a container gets a new GUID, without braces.
    auto sender = testkit::MakeParty("EC:P-256", "sender.pem");
    Write({.Recipients = {bob.get(), alice.get()}, .Sender = sender.get()});
    const std::unique_ptr<rtl::TJSONObject> second = Manifest(Box());
    // regex_match has to cover the whole string, so braces, lower-case digits or any extra
    // character would fail. The form is five groups of 8, 4, 4, 4 and 12 hexadecimal digits.
    EXPECT_TRUE(std::regex_match(second->Get("objectId")->Value(),
                                 std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
    // With a sender the algorithm follows the sender's key: P-256 gives ES256 where the container
    // without a sender had HS256. The recipients have no part in it.
    EXPECT_EQ(ObjectAt(*second, "rootSignature").Get("alg")->Value(), "ES256");

    // A clear container carries none of the encryption members, whatever it was given.
    Write({.Recipients = {bob.get()}, .Sender = sender.get(), .Encrypted = false, .Password = "pw"});
    const std::unique_ptr<rtl::TJSONObject> clear = Manifest(Box());
    EXPECT_EQ(ObjectAt(*clear, "payload").Get("isEncrypted")->ToJSON(), "false");
    const rtl::TJSONObject& info = ObjectAt(*clear, "encryptionInformation");
    // Get returns null for a member that is absent, so these checks mean that the member is
    // missing altogether. A member present with the value null would be something else, and the
    // reader refuses that in a clear manifest, as ChecksInTheirFixedOrder shows.
    EXPECT_EQ(info.Get("method"), nullptr);
    EXPECT_EQ(info.Get("keyAccess"), nullptr);
    EXPECT_EQ(ObjectAt(*clear, "encryptionInformation.segmentIntegrity").Get("aad"), nullptr);
    // Clear segments have no GCM tag to vouch for them, so each is listed with a plain SHA-256
    // hash instead.
    EXPECT_EQ(ObjectAt(*clear, "encryptionInformation.segmentIntegrity").Get("hashAlg")->Value(), "SHA-256");
}

TEST_F(TdfManagerTest, PythonOpensWhatWeWrite) {
    // An independent reader: Python's zipfile, JSON, PBKDF2, HKDF, key unwrap, RSA-OAEP,
    // ECDH, AES-GCM, ECDSA and zlib check the package, every hash, the key id, the root
    // signature and the segments, and give back the protected file.
    testkit::KeyAndCert rsa = testkit::MakeSelfSigned("RSA:2048", "Alice");
    testkit::KeyAndCert ec = testkit::MakeSelfSigned("EC:P-521", "Bob");
    // The private keys and certificate hashes are taken out here because the release calls below
    // hand the raw pointers on and leave rsa and ec empty. The Python program runs as a process of
    // its own and needs the keys as files.
    rtl::WriteFileAtomic(Path("rsa.key"), testkit::PrivateKeyPEM(rsa.Key.get()));
    rtl::WriteFileAtomic(Path("ec.key"), testkit::PrivateKeyPEM(ec.Key.get()));
    const std::string rsaId = testkit::CertificateSha256(rsa.Cert.get());
    const std::string ecId = testkit::CertificateSha256(ec.Cert.get());
    // TOpenSSLCert is given the released pointers, so the key and certificate are no longer
    // managed by the KeyAndCert they came from. Nothing after this point may use rsa.Key, rsa.Cert
    // or their counterparts in ec.
    TOpenSSLCert alice(rsa.Key.release(), true, rsa.Cert.release(), "alice.pem");
    TOpenSSLCert bob(ec.Key.release(), true, ec.Cert.release(), "bob.pem");
    auto sender = testkit::MakeParty("EC:P-256", "sender.pem");
    auto rsaSender = testkit::MakeParty("RSA:3072", "rsa-sender.pem");

    struct {
        const char* name;
        ContainerSpec spec;
        // For "pass" the secret is the password itself, for "key" it is the path of a private key
        // file, and for "none" it is empty. The kid is filled in only for "key", where it is the
        // SHA-256 of the certificate that belongs to the key.
        std::vector<std::string> opener;  // mode, secret, kid
    } const cases[] = {
        {"password, HMAC root signature, metadata",
         {.Content = Noise(20000), .Recipients = {&alice}, .Password = "s3cret", .Metadata = Metadata,
          .SegmentSize = 3000},
         {"pass", "s3cret", ""}},
        {"RSA recipient, EC sender", {.Content = Noise(5000), .Recipients = {&alice, &bob}, .Sender = sender.get()},
         {"key", Path("rsa.key"), rsaId}},
        {"EC recipient, RSA sender, label",
         {.Content = Noise(5000), .Recipients = {&alice, &bob}, .Sender = rsaSender.get(), .Label = Label},
         {"key", Path("ec.key"), ecId}},
        {"clear, EC sender", {.Content = Noise(9000), .Sender = sender.get(), .Encrypted = false, .SegmentSize = 2048},
         {"none", "", ""}},
        {"clear, empty file", {.Content = "", .Sender = rsaSender.get(), .Encrypted = false}, {"none", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected content is written anew for each row, so the reader can compare its result
        // with the file that was protected, also when that file is empty.
        rtl::WriteFileAtomic(Path("original.bin"), c.spec.Content);
        Write(c.spec);
        const testkit::ProgramResult r = testkit::RunTdfReader(Box(), Path("original.bin"), c.opener);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        // The output has to match to the last character, so a run that ends with code 0 but prints
        // anything besides "ok" still fails.
        EXPECT_EQ(r.output, "ok\n");
    }
}

TEST_F(TdfManagerTest, OnlyTheNamedRecipientsOpen) {
    auto alice = testkit::MakeParty("EC:P-256", "alice.crt");
    auto bob = testkit::MakeParty("EC:P-256", "bob.crt");
    Write({.Recipients = {alice.get()}});
    EXPECT_EQ(Open(Box(), alice.get()), "");
    // Three ways of not being a recipient give the same message: another key, a password where the
    // container has no password entry, and nothing at all. The answer does not say which of them
    // it was.
    EXPECT_EQ(Open(Box(), bob.get()), Plain("Authorization missing."));
    EXPECT_EQ(Open(Box(), nullptr, "a password"), Plain("Authorization missing."));
    EXPECT_EQ(Open(Box(), nullptr), Plain("Authorization missing."));
    // Letting integrity faults pass does not let a stranger in.
    EXPECT_EQ(Open(Box(), bob.get(), "", true), Plain("Authorization missing."));

    Write({.Password = "right"});
    // A key does not help with a container that has only a password entry, and the message is
    // again the general one. Once a password is tried against such an entry and fails to unwrap
    // the key, the message is a different one.
    EXPECT_EQ(Open(Box(), alice.get()), Plain("Authorization missing."));
    EXPECT_EQ(Open(Box(), nullptr, "wrong"), Plain("Invalid Password or Corrupt Key Access Block."));
    EXPECT_EQ(Open(Box(), nullptr, "right"), "");
}

TEST_F(TdfManagerTest, ClearContainerNeedsItsSender) {
    // Without a sender the root signature would have to be an HMAC, and its key is derived from
    // the content key. A clear container has no content key, so the derivation gets 0 bytes and
    // refuses. The password does not change this, because a clear container has no key access
    // entry for it.
    EXPECT_EQ(Outcome([&] { Write({.Encrypted = false, .Password = "pw"}); }),
              Plain("Invalid HKDF master key length: 0 bytes."));
    // The failure comes while the container is being written, so the test also checks that neither
    // a partial container nor a temporary file remains.
    EXPECT_FALSE(rtl::FileExists(Box()));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});

    auto sender = testkit::MakeParty("EC:P-256", "sender.pem");
    Write({.Sender = sender.get(), .Encrypted = false});
    // No key and no password are needed: the content is not encrypted, and the certificate that
    // the signature is checked with travels in the manifest.
    EXPECT_EQ(Open(Box(), nullptr), "");
    EXPECT_EQ(Output(), ContainerSpec().Content);
}

TEST_F(TdfManagerTest, EncryptedNeedsSomeoneToOpenIt) {
    auto sender = testkit::MakeParty("EC:P-256", "sender.pem");
    // A sender signs but gets no access. Without a recipient or a password the content key would
    // be stored for nobody, so writing is refused before a container appears at the target path.
    EXPECT_EQ(Outcome([&] { Write({.Sender = sender.get()}); }),
              Plain("At least one certificate recipient or password access entry is required."));
    EXPECT_FALSE(rtl::FileExists(Box()));
}

TEST_F(TdfManagerTest, TamperedMarkingIsAnIntegrityFault) {
    auto alice = testkit::MakeParty("EC:P-256", "alice.crt");
    auto sender = testkit::MakeParty("EC:P-256", "sender.pem");
    // Changes the marking in the finished container and writes it back under the same path without
    // signing again. The stored root signature therefore still belongs to the old manifest.
    const auto tamper = [](const std::string& path) {
        TdfTamper t(path);
        t.EditManifest([](rtl::TJSONObject& m) { SetMember(m, "assertions.oRIVA", "class", Json("\"U\"")); });
        t.Save();
    };

    Write({.Recipients = {alice.get()}, .Sender = sender.get()});
    tamper(Box());
    // The recipient's key is right and the payload is untouched, so the signature is the only
    // check that can fail. This is why the same container opens and gives the full content once
    // integrity errors are let pass.
    EXPECT_EQ(Open(Box(), alice.get()), RootSignatureFailed);
    EXPECT_FALSE(rtl::FileExists(OutputFile()));
    EXPECT_EQ(Open(Box(), alice.get(), "", true), "");
    EXPECT_EQ(Output(), ContainerSpec().Content);

    // The opening that was let pass left its output behind, and the next part expects that there
    // is none after a refusal.
    rtl::DeleteFile(OutputFile());
    Write({.Password = "pin"});
    tamper(Box());
    // The same change in a container without a sender is caught by the HMAC, whose key the reader
    // gets by way of the password.
    EXPECT_EQ(Open(Box(), nullptr, "pin"), RootHmacFailed);
    EXPECT_FALSE(rtl::FileExists(OutputFile()));
    EXPECT_EQ(Open(Box(), nullptr, "pin", true), "");
    EXPECT_EQ(Output(), ContainerSpec().Content);
}

TEST_F(TdfManagerTest, FlippedPayloadByte) {
    auto alice = testkit::MakeParty("EC:P-256", "alice.crt");
    auto sender = testkit::MakeParty("EC:P-256", "sender.pem");
    const std::string content = Noise(5000);
    struct {
        const char* name;
        bool encrypted;
        // For an encrypted payload, byte 0 is ciphertext of segment 0, and the last byte belongs
        // to the stored tag of the last segment. 5000 letters deflate to under 3000 bytes, and the
        // expected message names segment 0 for the last byte as well, so here the payload is one
        // segment.
        bool lastByte;  // the stored tag of an encrypted payload, zlib's check value of a clear one
        const char* allowed;
    } const cases[] = {
        {"ciphertext", true, false, "plain: Segment Integrity Check Failed (Bad Password or Corrupt Data)"},
        {"stored tag", true, true, "plain: Segment 0 authentication tag validation failed."},
        // A clear segment's hash may be let pass; zlib still notices.
        {"clear data", false, true, "plain: data error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write({.Content = content, .Recipients = {alice.get()}, .Sender = sender.get(), .Encrypted = c.encrypted});
        TdfTamper t(Box());
        testkit::Bytes& payload = t.Entry("0.payload");
        // A single bit is flipped and the length stays the same, so only the checks on content can
        // notice. The manifest still holds the old payload hash, which is therefore the first
        // check to fail.
        payload[c.lastByte ? payload.size() - 1 : 0] ^= 0x01;
        t.Save();
        EXPECT_EQ(Open(Box(), alice.get()), "Payload hash validation failed.");
        // Letting the hash error pass does not produce a file: decryption, the tag comparison or
        // zlib stops the opening later, each with an error that is not an integrity error.
        EXPECT_EQ(Open(Box(), alice.get(), "", true), c.allowed);
        EXPECT_FALSE(rtl::FileExists(OutputFile()));
        EXPECT_EQ(Leftovers(), std::vector<std::string>{"file.tdf"});
    }
}

TEST_F(TdfManagerTest, ChecksInTheirFixedOrder) {
    // Every row changes one thing in a good container and gives the outcome without and
    // with AAllowUnverified: format, profile, algorithm, key and size faults are refused
    // either way; only integrity faults may be let pass.
    auto bob = testkit::MakeParty("EC:P-256", "bob.crt");
    auto sender = testkit::MakeParty("EC:P-256", "sender.pem");
    // An HMAC-signed container with metadata, and a clear one signed by its sender.
    testkit::WriteContainer(Path("encrypted.tdf"), {.Recipients = {bob.get()}, .Metadata = Metadata});
    testkit::WriteContainer(Path("clear.tdf"), {.Sender = sender.get(), .Encrypted = false});
    using TEdit = std::function<void(rtl::TJSONObject&)>;
    // An empty path means the top level of the manifest. The pointers are captured by value and
    // point to string literals, which outlive the table. The JSON text is parsed on each call,
    // because SetMember takes over the value it is given.
    const auto set = [](const char* path, const char* name, const char* json) -> TEdit {
        return [=](rtl::TJSONObject& m) { SetMember(m, path, name, Json(json)); };
    };
    const auto remove = [](const char* path, const char* name) -> TEdit {
        return [=](rtl::TJSONObject& m) { RemoveMember(m, path, name); };
    };
    const char* const metadataEntry = "0.metadata";
    // The sizes in the rows sit just past a limit or right on it. 536870913 is 512 MiB plus 1, and
    // 67108865 is 64 MiB plus 1. An encrypted segment of 16 bytes would be a tag with no
    // ciphertext, and a clear one of 0 bytes would be empty.
    struct {
        const char* name;
        // Chooses the pattern. The encrypted one has an HMAC, so an otherwise acceptable change to
        // its manifest ends in RootHmacFailed. The clear one has a certificate signature, which
        // the rows about the signer change.
        bool encrypted;
        TEdit edit;                      // of the manifest
        std::function<void(TdfTamper&)> entries;  // of the other entries
        // The row "names in lower case" shows how to read a pair of results: the algorithm name is
        // accepted whatever its case, so the opening gets as far as the HMAC, which fails because
        // the manifest text changed. With that let pass, the container opens.
        std::string refused;
        // A row whose two texts are equal stands for a check that allowUnverified does not soften.
        // An empty text means that the container opens, and a different text names the next check
        // that fails.
        std::string allowed;
    } const cases[] = {
        {"unchanged", true, {}, {}, "", ""},
        {"unchanged clear", false, {}, {}, "", ""},
        {"canonicalization", true, set("", "c14nAlg", "\"JCS\""), {},
         Plain("Unsupported manifest canonicalization algorithm."), Plain("Unsupported manifest canonicalization algorithm.")},
        {"names in lower case", true, set("", "c14nAlg", "\"jcs-rfc8785\""), {}, RootHmacFailed, ""},
        {"compression", true, set("payload", "compressionAlg", "\"deflate\""), {},
         Plain("Unsupported payload compression algorithm."), Plain("Unsupported payload compression algorithm.")},
        {"file name", true, set("payload.source", "fileName", "\"../report.txt\""), {},
         Plain("Manifest payload.source.fileName is not a safe filename."),
         Plain("Manifest payload.source.fileName is not a safe filename.")},
        {"declared size too large", true, set("payload.source", "fileSize", "536870913"), {},
         Plain("TDF resource limit: declared output size is invalid or too large."),
         Plain("TDF resource limit: declared output size is invalid or too large.")},
        {"declared size negative", true, set("payload.source", "fileSize", "-1"), {},
         Plain("TDF resource limit: declared output size is invalid or too large."),
         Plain("TDF resource limit: declared output size is invalid or too large.")},
        {"metadata object without entry", true, {}, [=](TdfTamper& t) { t.Remove(metadataEntry); },
         Plain("Manifest metadata object and 0.metadata entry presence do not match."),
         Plain("Manifest metadata object and 0.metadata entry presence do not match.")},
        {"metadata entry without object", true, remove("", "metadata"), {},
         Plain("Manifest metadata object and 0.metadata entry presence do not match."),
         Plain("Manifest metadata object and 0.metadata entry presence do not match.")},
        {"metadata entry in capitals", false, {}, [](TdfTamper& t) { t.Add("0.METADATA", {}); },
         Plain("Manifest metadata object and 0.metadata entry presence do not match."),
         Plain("Manifest metadata object and 0.metadata entry presence do not match.")},
        {"metadata compression", true, set("metadata", "compressionAlg", "\"zlib\""), {},
         Plain("Unsupported metadata compression algorithm."), Plain("Unsupported metadata compression algorithm.")},
        {"metadata hash algorithm", true, set("metadata.hash", "alg", "\"SHA-1\""), {},
         Plain("Unsupported metadata hash algorithm."), Plain("Unsupported metadata hash algorithm.")},
        {"metadata changed", true, {}, [=](TdfTamper& t) { t.Set(metadataEntry, testkit::ToBytes("{}")); },
         "Metadata hash validation failed.", ""},
        {"payload hash algorithm", true, set("payload.hash", "alg", "\"SHA-512\""), {},
         Plain("Unsupported payload hash algorithm."), Plain("Unsupported payload hash algorithm.")},
        {"isEncrypted removed", true, remove("payload", "isEncrypted"), {},
         Plain("Manifest payload.isEncrypted is required."), Plain("Manifest payload.isEncrypted is required.")},
        {"isEncrypted removed, clear", false, remove("payload", "isEncrypted"), {},
         Plain("Manifest payload.isEncrypted is required."), Plain("Manifest payload.isEncrypted is required.")},
        {"clear with empty keyAccess", false, set("encryptionInformation", "keyAccess", "[]"), {},
         Plain("Clear payload manifest must not contain encryptionInformation.keyAccess."),
         Plain("Clear payload manifest must not contain encryptionInformation.keyAccess.")},
        {"clear with a keyAccess entry", false, set("encryptionInformation", "keyAccess", R"([{"accessMode":"pass"}])"),
         {}, Plain("Clear payload manifest must not contain encryptionInformation.keyAccess."),
         Plain("Clear payload manifest must not contain encryptionInformation.keyAccess.")},
        {"clear with null keyAccess", false, set("encryptionInformation", "keyAccess", "null"), {},
         Plain("JSON member \"encryptionInformation.keyAccess\" is not an array of objects."),
         Plain("JSON member \"encryptionInformation.keyAccess\" is not an array of objects.")},
        {"clear with null method", false, set("encryptionInformation", "method", "null"), {},
         Plain("Clear payload manifest must not contain encryptionInformation.method."),
         Plain("Clear payload manifest must not contain encryptionInformation.method.")},
        {"clear with HMAC root signature", false, set("rootSignature", "alg", "\"hs256\""), {},
         Plain("Clear payload manifest must use a certificate root signature."),
         Plain("Clear payload manifest must use a certificate root signature.")},
        {"clear with GMAC segments", false, set("encryptionInformation.segmentIntegrity", "hashAlg", "\"GMAC\""), {},
         Plain("Unsupported clear segment integrity algorithm."), Plain("Unsupported clear segment integrity algorithm.")},
        {"method removed", true, remove("encryptionInformation", "method"), {},
         Plain("Encrypted payload manifest is missing encryptionInformation.method."),
         Plain("Encrypted payload manifest is missing encryptionInformation.method.")},
        {"method null", true, set("encryptionInformation", "method", "null"), {},
         Plain("Encrypted payload manifest is missing encryptionInformation.method."),
         Plain("Encrypted payload manifest is missing encryptionInformation.method.")},
        {"encryption algorithm", true, set("encryptionInformation.method", "algorithm", "\"AES-128-GCM\""), {},
         Plain("Unsupported payload encryption algorithm."), Plain("Unsupported payload encryption algorithm.")},
        {"no key access", true, set("encryptionInformation", "keyAccess", "[]"), {},
         Plain("Encrypted payload manifest is missing keyAccess entries."),
         Plain("Encrypted payload manifest is missing keyAccess entries.")},
        {"key access removed", true, remove("encryptionInformation", "keyAccess"), {},
         Plain("Encrypted payload manifest is missing keyAccess entries."),
         Plain("Encrypted payload manifest is missing keyAccess entries.")},
        {"encrypted with SHA-256 segments", true,
         set("encryptionInformation.segmentIntegrity", "hashAlg", "\"SHA-256\""), {},
         Plain("Unsupported encrypted segment integrity algorithm."),
         Plain("Unsupported encrypted segment integrity algorithm.")},
        {"recipient id", true, [](rtl::TJSONObject& m) { SetMember(FirstKeyAccess(m), "", "kid", Json("\"00\"")); }, {},
         Plain("Authorization missing."), Plain("Authorization missing.")},
        {"encrypted segment of tag size", true,
         [](rtl::TJSONObject& m) { SetMember(FirstSegment(m), "", "size", Json("16")); }, {},
         Plain("Invalid encrypted segment size for segment 0."), Plain("Invalid encrypted segment size for segment 0.")},
        {"segment too large", true,
         [](rtl::TJSONObject& m) { SetMember(FirstSegment(m), "", "size", Json("67108865")); }, {},
         Plain("Segment 0 declares an implausible size (67108865 bytes) - refusing to allocate."),
         Plain("Segment 0 declares an implausible size (67108865 bytes) - refusing to allocate.")},
        {"clear segment of size 0", false,
         [](rtl::TJSONObject& m) { SetMember(FirstSegment(m), "", "size", Json("0")); }, {},
         Plain("Invalid segment size for segment 0."), Plain("Invalid segment size for segment 0.")},
        {"mime type", true, set("payload.source", "mimeType", "\"text/html\""), {}, RootHmacFailed, ""},
        // Let pass, the changed IV still fails every segment: GCM faults never pass.
        {"base IV", true, set("encryptionInformation.method", "iv", "\"AAAAAAAAAAAAAAAA\""), {}, RootHmacFailed,
         Plain("Segment Integrity Check Failed (Bad Password or Corrupt Data)")},
        {"signer id", false, set("rootSignature", "kid", "\"00\""), {}, "Root signature kid does not match x5c certificate.",
         ""},
        // A failure inside the check becomes an integrity fault as well.
        {"signer certificate", false, set("rootSignature", "x5c", "\"AAAA\""), {},
         "Root signature validation failed: Root signature certificate (x5c) could not be decoded.", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TdfTamper t(Path(c.encrypted ? "encrypted.tdf" : "clear.tdf"));
        // An empty std::function counts as false, so a row with {} leaves that side of the
        // container as it is. The manifest edit runs before the change to the other entries.
        if (c.edit) t.EditManifest(c.edit);
        if (c.entries) c.entries(t);
        t.SaveAs(Box());
        EXPECT_EQ(Open(Box(), bob.get()), c.refused);
        // Bob's key is also passed for the clear container, where it is not needed. It makes no
        // difference to the result, so one call serves both patterns.
        EXPECT_EQ(Open(Box(), bob.get(), "", true), c.allowed);
        // Some rows open successfully and leave an output. It is removed so that each row starts
        // without one; whether it exists is not a question here.
        rtl::TryDeleteFile(OutputFile());
    }
}

TEST_F(TdfManagerTest, EarlierCheckWinsWhenTwoFail) {
    // Two faults at once: the one checked first is reported, and once it is let pass (an
    // integrity fault) the later one is.
    auto bob = testkit::MakeParty("EC:P-256", "bob.crt");
    testkit::WriteContainer(Path("encrypted.tdf"), {.Recipients = {bob.get()}, .Metadata = Metadata});
    using TEdit = std::function<void(rtl::TJSONObject&)>;
    const auto set = [](const char* path, const char* name, const char* json) -> TEdit {
        return [=](rtl::TJSONObject& m) { SetMember(m, path, name, Json(json)); };
    };
    // Joins two edits into one. In the rows that use it, the edit whose check comes first is given
    // second, so the order in which the manifest was changed cannot be the reason for the order of
    // the errors.
    const auto both = [](TEdit a, TEdit b) -> TEdit {
        return [=](rtl::TJSONObject& m) {
            a(m);
            b(m);
        };
    };
    // Each edit below breaks one rule and leaves the others alone, so that any two can be
    // combined. Apart from these pairs, a single change to the manifest also breaks the HMAC, but
    // the format checks come earlier and hide that.
    const TEdit noC14n = set("", "c14nAlg", "\"JCS\"");
    const TEdit deflate = set("payload", "compressionAlg", "\"deflate\"");
    const TEdit unsafeName = set("payload.source", "fileName", "\"../report.txt\"");
    const TEdit hugeSize = set("payload.source", "fileSize", "536870913");
    const TEdit metadataZlib = set("metadata", "compressionAlg", "\"zlib\"");
    const TEdit payloadSha512 = set("payload.hash", "alg", "\"SHA-512\"");
    const TEdit noIsEncrypted = [](rtl::TJSONObject& m) { RemoveMember(m, "payload", "isEncrypted"); };
    const TEdit noMethod = [](rtl::TJSONObject& m) { RemoveMember(m, "encryptionInformation", "method"); };
    // No certificate hash is "00", so Bob no longer finds an entry for his key and the container
    // behaves as if it had been made for somebody else.
    const TEdit otherKid = [](rtl::TJSONObject& m) { SetMember(FirstKeyAccess(m), "", "kid", Json("\"00\"")); };
    const TEdit hugeSegment = [](rtl::TJSONObject& m) { SetMember(FirstSegment(m), "", "size", Json("67108865")); };
    const auto flipPayload = [](TdfTamper& t) { t.Entry("0.payload")[0] ^= 1; };
    const auto changeMetadata = [](TdfTamper& t) { t.Set("0.metadata", testkit::ToBytes("{}")); };
    // The payload changed at a position and the manifest's payload hash made to match, so
    // that the change is found only when the payload is opened.
    const auto changeAndRehash = [](bool tag) {
        return [tag](TdfTamper& t) {
            testkit::Bytes& payload = t.Entry("0.payload");
            payload[tag ? payload.size() - 1 : 0] ^= 1;
            // The digest is taken over the payload after the change. Its 32 raw bytes, not their
            // hexadecimal form, are encoded as Base64, giving 44 characters that can stand between
            // quotes in JSON without escaping.
            const TSHA256Digest d = TPayloadProcessor::CalculateSHA256(payload.data(),
                                                                       static_cast<std::int64_t>(payload.size()));
            const std::string hash = rtl::Base64Encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
            // The new hash makes the payload check succeed, but it also changes the manifest, so
            // the HMAC fails next. That is the point of the two rows using this: the manifest is
            // judged before the damage in the segment is reported.
            t.EditManifest([&](rtl::TJSONObject& m) { SetMember(m, "payload.hash", "value", Json("\"" + hash + "\"")); });
        };
    };
    // Ten bytes are cut from the end while the segment list keeps its sizes, so the last segment
    // is shorter than the manifest says. The payload hash notices first; with that let pass,
    // decryption runs out of data.
    const auto cutPayload = [](TdfTamper& t) { t.Entry("0.payload").resize(t.Entry("0.payload").size() - 10); };
    struct {
        const char* name;
        TEdit edit;
        std::function<void(TdfTamper&)> entries;
        std::string refused;
        std::string allowed;
    } const cases[] = {
        {"canonicalization before compression", both(deflate, noC14n), {},
         Plain("Unsupported manifest canonicalization algorithm."),
         Plain("Unsupported manifest canonicalization algorithm.")},
        {"compression before file name", both(unsafeName, deflate), {}, Plain("Unsupported payload compression algorithm."),
         Plain("Unsupported payload compression algorithm.")},
        {"file name before declared size", both(hugeSize, unsafeName), {},
         Plain("Manifest payload.source.fileName is not a safe filename."),
         Plain("Manifest payload.source.fileName is not a safe filename.")},
        {"declared size before metadata presence", hugeSize, [](TdfTamper& t) { t.Remove("0.metadata"); },
         Plain("TDF resource limit: declared output size is invalid or too large."),
         Plain("TDF resource limit: declared output size is invalid or too large.")},
        {"metadata before the payload", both(payloadSha512, metadataZlib), {},
         Plain("Unsupported metadata compression algorithm."), Plain("Unsupported metadata compression algorithm.")},
        {"metadata hash before the payload's algorithm", payloadSha512, changeMetadata,
         "Metadata hash validation failed.", Plain("Unsupported payload hash algorithm.")},
        {"payload hash before the manifest's members", noIsEncrypted, flipPayload, "Payload hash validation failed.",
         Plain("Manifest payload.isEncrypted is required.")},
        {"isEncrypted before the encrypted rules", both(noMethod, noIsEncrypted), {},
         Plain("Manifest payload.isEncrypted is required."), Plain("Manifest payload.isEncrypted is required.")},
        {"encrypted rules before key access", both(otherKid, noMethod), {},
         Plain("Encrypted payload manifest is missing encryptionInformation.method."),
         Plain("Encrypted payload manifest is missing encryptionInformation.method.")},
        {"key access before the segment list", both(hugeSegment, otherKid), {}, Plain("Authorization missing."),
         Plain("Authorization missing.")},
        // The key is opened and the payload read in one pass ahead of their place in the
        // order; what they find still comes in that place.
        {"metadata hash before key access", otherKid, changeMetadata, "Metadata hash validation failed.",
         Plain("Authorization missing.")},
        {"payload hash before key access", otherKid, flipPayload, "Payload hash validation failed.",
         Plain("Authorization missing.")},
        {"payload hash before the segment list", hugeSegment, flipPayload, "Payload hash validation failed.",
         Plain("Segment 0 declares an implausible size (67108865 bytes) - refusing to allocate.")},
        {"payload hash before the payload's end", {}, cutPayload, "Payload hash validation failed.",
         Plain("Decryption cryptographic execution block fault.")},
        {"root signature before a damaged segment", {}, changeAndRehash(false), RootHmacFailed,
         Plain("Segment Integrity Check Failed (Bad Password or Corrupt Data)")},
        {"root signature before a changed tag", {}, changeAndRehash(true), RootHmacFailed,
         Plain("Segment 0 authentication tag validation failed.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TdfTamper t(Path("encrypted.tdf"));
        if (c.edit) t.EditManifest(c.edit);
        if (c.entries) c.entries(t);
        t.SaveAs(Box());
        EXPECT_EQ(Open(Box(), bob.get()), c.refused);
        // With integrity errors let pass, the second of the two changes comes to light, which
        // proves that it was there all along and was only reported later.
        EXPECT_EQ(Open(Box(), bob.get(), "", true), c.allowed);
        // In this table both openings fail in each row, so no output may appear and none has to be
        // removed between rows.
        EXPECT_FALSE(rtl::FileExists(OutputFile()));
    }
}

TEST_F(TdfManagerTest, RoundTripsAcrossSegmentSizesBlocksAndThreads) {
    // Written and opened with one thread and with many, around the borders of the blocks
    // deflated apart (256 KiB), incompressible and compressible, in segments of several
    // sizes: the payload streamed into the container and read back in one pass.
    auto bob = testkit::MakeParty("EC:P-256", "bob.crt");
    auto sender = testkit::MakeParty("EC:P-256", "sender.pem");
    constexpr std::size_t Block = 262144;
    // Three full blocks and 1000 bytes, 787432 in all, so the last block is a short one.
    std::string random(3 * Block + 1000, '\0');
    std::uint64_t x = 88172645463325252ull;
    for (char& c : random) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // The top byte of the 64-bit state takes all 256 values, unlike the 20 letters of Noise,
        // so deflate finds nothing to shorten.
        c = static_cast<char>(x >> 56);
    }
    // The lengths are 0, 1, 262143, 262144, 262145, 787432 and 524305. One byte below, at and
    // above a block show whether a last block that is full, or holds a single byte, is joined
    // correctly.
    const std::string inputs[] = {"", "x", random.substr(0, Block - 1), random.substr(0, Block),
                                  random.substr(0, Block + 1), random, Noise(2 * Block + 17)};
    // The thread count is a setting outside this test, so it must not stay changed for the tests
    // after it. The destructor also runs when an ASSERT below returns early.
    struct TRestore {
        ~TRestore() { SetPayloadThreads(0); }
    } restore;
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input.size());
        // 997 does not divide the block size, so segment borders wander through the blocks, with
        // some 790 segments for the longest input. 1048576 is larger than any payload here, so
        // everything falls into one segment.
        for (const std::int32_t segment : {997, 65536, 1048576}) {
            SCOPED_TRACE(segment);
            for (const int threads : {1, 8}) {
                SCOPED_TRACE(threads);
                // The size 65536 is used for the clear container and the other two for encrypted
                // ones. Only the clear one gets a sender, since it cannot do without; the
                // encrypted ones use the HMAC.
                const bool encrypted = segment != 65536;  // and clear, signed by the sender
                SetPayloadThreads(threads);
                Write({.Content = input, .Recipients = {bob.get()}, .Sender = encrypted ? nullptr : sender.get(),
                       .Encrypted = encrypted, .Label = Label, .SegmentSize = segment});
                // What one thread wrote is opened with eight and the other way round: 9 - 1 = 8
                // and 9 - 8 = 1. The bytes in the container therefore cannot depend on both sides
                // dividing the work alike.
                SetPayloadThreads(9 - threads);
                ASSERT_EQ(Open(Box(), bob.get()), "");
                ASSERT_EQ(Output(), input);
            }
        }
    }
    EXPECT_EQ(Leftovers(), std::vector<std::string>{"file.tdf"});
}

TEST_F(TdfManagerTest, BytesAfterTheLastSegmentAreHashedToo) {
    // The payload hash covers the whole entry, also what no segment lists; let pass, the
    // segments open as before.
    auto bob = testkit::MakeParty("EC:P-256", "bob.crt");
    const std::string content = Noise(30000);
    Write({.Content = content, .Recipients = {bob.get()}, .SegmentSize = 4096});
    TdfTamper t(Box());
    testkit::Bytes& payload = t.Entry("0.payload");
    // The four bytes follow the last listed segment and the manifest stays as it was, so its HMAC
    // remains valid and the payload hash is the only check that fails. Reading just the listed
    // segments would miss them.
    payload.insert(payload.end(), {'m', 'o', 'r', 'e'});
    t.Save();
    EXPECT_EQ(Open(Box(), bob.get()), "Payload hash validation failed.");
    EXPECT_FALSE(rtl::FileExists(OutputFile()));
    EXPECT_EQ(Open(Box(), bob.get(), "", true), "");
    EXPECT_EQ(Output(), content);
}

TEST_F(TdfManagerTest, LabelBindingFaultsAreIntegrityFaults) {
    auto bob = testkit::MakeParty("EC:P-256", "bob.crt");
    auto sender = testkit::MakeParty("EC:P-256", "sender.pem");
    // Writer and reader take the time from the same test clock, so the test can move it between
    // the two steps. With the real clock, the binding would have to be made an hour ahead in some
    // other way.
    rtl::TTestClock clock(rtl::EncodeDateTime(2025, 3, 4, 10, 20, 30, 0));
    rtl::SetClock(&clock);
    for (const bool encrypted : {true, false}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "clear");
        // The writing time is set again at the start of each round, so that the binding is dated
        // 10:20:30 for the encrypted and for the clear container alike.
        clock.SetUtc(rtl::EncodeDateTime(2025, 3, 4, 10, 20, 30, 0));
        Write({.Recipients = {bob.get()}, .Sender = sender.get(), .Encrypted = encrypted, .Label = Label});
        // A reader whose clock lies an hour behind: the manifest and its signature are
        // intact, only the binding fails.
        clock.SetUtc(rtl::EncodeDateTime(2025, 3, 4, 9, 20, 30, 0));
        EXPECT_EQ(Open(Box(), bob.get()), "STANAG 4778 binding validation failed: binding creation time is in the future");
        EXPECT_FALSE(rtl::FileExists(OutputFile()));
        EXPECT_EQ(Open(Box(), bob.get(), "", true), "");
        EXPECT_EQ(Output(), ContainerSpec().Content);
        // The opening that was let pass left a file. It is removed here and at the end of the
        // round, because the next round again expects that a refusal leaves none.
        rtl::DeleteFile(OutputFile());

        // A changed label breaks the root signature, which is checked first.
        clock.SetUtc(rtl::EncodeDateTime(2025, 3, 4, 10, 20, 30, 0));
        TdfTamper t(Box());
        t.EditManifest([](rtl::TJSONObject& m) {
            SetMember(m, "assertions.stanag4774.statement.value.ocl", "cls", Json("\"SECRET\""));
        });
        t.Save();
        EXPECT_EQ(Open(Box(), bob.get()), RootSignatureFailed);
        EXPECT_EQ(Open(Box(), bob.get(), "", true), "");
        EXPECT_EQ(Output(), ContainerSpec().Content);
        rtl::DeleteFile(OutputFile());
    }
    // The setter holds the address of the local clock, so it is cleared before the function
    // returns. The checks above are EXPECTs, which do not return early, so a failed one still
    // leads here.
    rtl::SetClock(nullptr);
}

TEST_F(TdfManagerTest, DeclaredSizeSmallerThanTheContent) {
    auto bob = testkit::MakeParty("EC:P-256", "bob.crt");
    // Exactly 3 MiB, 3145728 bytes. The declared sizes in the table are chosen around this number
    // and around 1 MiB less than twice that step.
    const std::string content = Noise(3 << 20);
    testkit::WriteContainer(Path("good.tdf"), {.Content = content, .Recipients = {bob.get()}});
    // The limit for decompression is the declared size plus 1 MiB. Declaring 2097151 gives a limit
    // of 3145727, one byte too few for the content, so decompression stops. Declaring 2097152
    // gives 3145728, just enough, and then the comparison of the lengths refuses it. A declared
    // size one byte too large fails the same comparison.
    struct {
        std::int64_t fileSize;
        const char* allowed;
    } const cases[] = {
        // More than 1 MiB beyond the declared size: decompression stops at the limit.
        {1 << 20, "plain: Decompressed payload exceeds the expected size (limit 2097152 bytes) - refusing to continue."},
        {(2 << 20) - 1, "plain: Decompressed payload exceeds the expected size (limit 3145727 bytes) - refusing to continue."},
        // Within the slack, the final length check refuses it.
        {2 << 20, "plain: Decompressed payload length does not match manifest payload.source.fileSize."},
        {(3 << 20) - 1, "plain: Decompressed payload length does not match manifest payload.source.fileSize."},
        {(3 << 20) + 1, "plain: Decompressed payload length does not match manifest payload.source.fileSize."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileSize);
        TdfTamper t(Path("good.tdf"));
        t.EditManifest([&](rtl::TJSONObject& m) {
            SetMember(m, "payload.source", "fileSize", std::make_unique<rtl::TJSONNumber>(c.fileSize));
        });
        t.SaveAs(Box());
        // The changed size breaks the HMAC, which is reported first. The size itself is judged
        // only after that has been let pass.
        EXPECT_EQ(Open(Box(), bob.get()), RootHmacFailed);
        EXPECT_EQ(Open(Box(), bob.get(), "", true), c.allowed);
        EXPECT_FALSE(rtl::FileExists(OutputFile()));
    }
    EXPECT_EQ(Leftovers(), std::vector<std::string>{"file.tdf"});
}

TEST_F(TdfManagerTest, SourceSizeLimit) {
    auto bob = testkit::MakeParty("EC:P-256", "bob.crt");
    // A sparse file: the size is real, the disk holds next to nothing.
    const std::string source = Path("sparse.bin");
    {
        rtl::TFileStream f(source, rtl::TFileMode::fmCreate);
        // One byte over the limit. The inner block closes the stream before the file is opened
        // again for reading.
        f.SetSize(TdfMaxSourceBytes + 1);
    }
    // Opens the source anew on each call, so reading starts at its beginning and sees the size the
    // file has at that moment. The same lambda can then serve for the size just over the limit and
    // for the limit itself.
    const auto protect = [&] {
        rtl::TFileStream input(source, rtl::TFileMode::fmOpenRead);
        TTDFManager::EncryptFile(input, "sparse.bin", Box(), {bob.get()}, nullptr, 1048576,
                                 R"({"org":"ACME","class":"U"})", true, rtl::SecretString(), "", "", "", "");
    };
    EXPECT_EQ(Outcome(protect), Plain("TDF resource limit: source file is too large."));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});

    {
        rtl::TFileStream f(source, rtl::TFileMode::fmOpenReadWrite);
        // Shortened by the one byte, the file now meets the limit exactly and has to be accepted.
        // It reads as zeros throughout, which deflate shrinks about a thousandfold, so the limit
        // on the compressed payload stays out of the way.
        f.SetSize(TdfMaxSourceBytes);
    }
    ASSERT_EQ(Outcome(protect), "");
    EXPECT_EQ(ObjectAt(*Manifest(Box()), "payload.source").Get("fileSize")->Value(), "536870912");
    // The output limit is capped at the same size, which the file meets exactly.
    ASSERT_EQ(Open(Box(), bob.get()), "");
    EXPECT_EQ(rtl::FileSize(OutputFile()), TdfMaxSourceBytes);
}

// Bytes that deflate cannot shrink, made as they are read; counts what was read.
class TIncompressibleInput : public rtl::TStream {
public:
    explicit TIncompressibleInput(std::int64_t size) : FSize(size) {}
    std::size_t Read(void* buffer, std::size_t count) override {
        // Near the end only what is left is delivered, and after that 0, which marks the end of
        // the stream. FPos therefore never goes beyond FSize.
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(count), FSize - FPos));
        auto* out = static_cast<std::uint8_t*>(buffer);
        for (std::size_t i = 0; i < n; ++i) {
            FState ^= FState << 13;
            FState ^= FState >> 7;
            FState ^= FState << 17;
            out[i] = static_cast<std::uint8_t>(FState >> 56);
        }
        FPos += static_cast<std::int64_t>(n);
        return n;
    }
    std::size_t Write(const void*, std::size_t) override { throw rtl::EStreamError("Stream write error"); }
    std::int64_t Seek(std::int64_t offset, rtl::TSeekOrigin origin) override {
        // Only going back to the very beginning moves the position; any other request just reports
        // it. Going back resets the count but not the generator, so a second pass would give other
        // bytes. The tests using this class compare sizes, not contents.
        if (origin == rtl::TSeekOrigin::soBeginning && offset == 0) FPos = 0;
        return FPos;
    }
    std::int64_t Size() override { return FSize; }
    void SetSize(std::int64_t) override { throw rtl::EStreamError("Stream write error"); }
    std::int64_t Consumed() const { return FPos; }

private:
    std::int64_t FSize;
    std::int64_t FPos = 0;
    std::uint64_t FState = 88172645463325252ull;
};

TEST_F(TdfManagerTest, PayloadBeyondTheCapIsRefusedAsItIsWritten) {
    // The cap lowered to 4 MiB stands for the real 256 MiB (the benchmark refuses a real
    // 512 MiB file): the refusal comes after little more than the cap has been written,
    // not after the whole input, and leaves nothing behind.
    auto bob = testkit::MakeParty("EC:P-256", "bob.crt");
    // This limit too is a setting outside the test. The struct below puts it back with 0 even when
    // an ASSERT ends the test early, so that later tests do not meet the small limit.
    SetTdfPayloadWriteLimitForTests(4 << 20);
    struct TRestore {
        ~TRestore() { SetTdfPayloadWriteLimitForTests(0); }
    } restore;
    for (const bool encrypted : {true, false}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "clear");
        auto alice = testkit::MakeParty("EC:P-256", "alice.crt");
        // The size is exactly the largest source allowed, so the check on the source passes and
        // the refusal can only come from the compressed payload. A fresh stream for each round
        // starts its count at zero.
        TIncompressibleInput input(TdfMaxSourceBytes);
        EXPECT_EQ(Outcome([&] {
                      TTDFManager::EncryptFile(input, "big.bin", Box(), {bob.get()}, encrypted ? nullptr : alice.get(),
                                               1048576, R"({"org":"ACME","class":"U"})", encrypted, rtl::SecretString(),
                                               "", "", "", "");
                  }),
                  Plain("TDF resource limit: compressed payload is too large."));
        // What the pipeline holds in flight at most, beyond the cap.
        EXPECT_LT(input.Consumed(), std::int64_t{48} << 20);
        EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    }
    // Up to the cap itself a payload is written.
    TIncompressibleInput fits((4 << 20) - 4096);
    ASSERT_EQ(Outcome([&] {
                  TTDFManager::EncryptFile(fits, "fits.bin", Box(), {bob.get()}, nullptr, 1048576,
                                           R"({"org":"ACME","class":"U"})", true, rtl::SecretString(), "", "", "", "");
              }),
              "");
    ASSERT_EQ(Open(Box(), bob.get()), "");
    EXPECT_EQ(rtl::FileSize(OutputFile()), (4 << 20) - 4096);
}

TEST_F(TdfManagerTest, FailuresLeaveTheOldFilesAsTheyWere) {
    auto alice = testkit::MakeParty("EC:P-256", "alice.crt");
    auto bob = testkit::MakeParty("EC:P-256", "bob.crt");
    Write({.Recipients = {alice.get()}});
    // The container made for Alice is kept byte for byte. Each row then tries to write one for Bob
    // to the same path, so even a replacement that is valid in itself would be noticed.
    const std::string before = rtl::ReadFileBytes(Box());
    struct {
        const char* name;
        ContainerSpec spec;
        // Brings about an obstacle outside the container's own data, such as a read-only file.
        // Rows whose error lies in the spec leave this and restore empty.
        std::function<void()> arrange;
        std::function<void()> restore;
        // Here an empty text does not mean success, as it does in the other tables: it means that
        // the write has to fail, whatever the message. The two rows with an obstacle on the file
        // use it.
        std::string error;
    } const cases[] = {
        {"read-only container", {.Recipients = {bob.get()}}, [&] { rtl::FileSetAttr(Box(), rtl::faReadOnly); },
         [&] { rtl::FileSetAttr(Box(), rtl::faNormal); }, ""},
        {"container held open", {.Recipients = {bob.get()}}, [&] { rtl::SetFileHeldForTests(Box(), true); },
         [&] { rtl::SetFileHeldForTests(Box(), false); }, ""},
        {"unsafe file name", {.Recipients = {bob.get()}, .FileName = "CON.txt"}, {}, {},
         Plain("Manifest payload.source.fileName is not a safe filename.")},
        {"no originator", {.Recipients = {bob.get()}, .Marking = R"({"class":"R"})"}, {}, {},
         Plain("oRIVA originator is required.")},
        {"label without policy", {.Recipients = {bob.get()}, .Label = R"({"ocl":{"cls":"R"}})"}, {}, {},
         Plain("STANAG 4774 label: \"ocl\" with \"pol\" and \"cls\" is required.")},
        {"metadata too large", {.Recipients = {bob.get()}, .Metadata = std::string(16777217, ' ')}, {}, {},
         Plain("TDF resource limit: metadata is too large.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.arrange) c.arrange();
        const std::string outcome = Outcome([&] { Write(c.spec); });
        // The obstacle is removed before the checks, so that the container can be read and the
        // next row meets only its own. Outcome has caught the exception by then, so this step is
        // not skipped by the failure.
        if (c.restore) c.restore();
        if (c.error.empty()) EXPECT_NE(outcome, "");
        else EXPECT_EQ(outcome, c.error);
        EXPECT_EQ(rtl::ReadFileBytes(Box()), before);
        EXPECT_EQ(Leftovers(), std::vector<std::string>{"file.tdf"});
    }

    // A container that does not open leaves an earlier output as it was.
    rtl::WriteFileAtomic(OutputFile(), "earlier output");
    // Bob is still refused although the rows above tried to write containers for him, which
    // confirms from the reader's side that Alice's is the one in place.
    EXPECT_EQ(Open(Box(), bob.get()), Plain("Authorization missing."));
    TdfTamper t(Box());
    t.Entry("0.payload")[0] ^= 1;
    // The damaged copy is saved outside the "box" folder, so the good container stays as it is and
    // the last look at Leftovers finds nothing extra.
    t.SaveAs(Path("damaged.tdf"));
    // Alice's key fits and the payload hash is let pass, so this opening gets as far as decrypting
    // before it fails. Even then the earlier output keeps its content, so the target is not
    // touched until the result is complete.
    EXPECT_EQ(Open(Path("damaged.tdf"), alice.get(), "", true),
              Plain("Segment Integrity Check Failed (Bad Password or Corrupt Data)"));
    EXPECT_EQ(rtl::ReadFileBytes(OutputFile()), "earlier output");
    // A good one replaces it.
    EXPECT_EQ(Open(Box(), alice.get()), "");
    EXPECT_EQ(Output(), ContainerSpec().Content);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{"file.tdf"});
}

}  // namespace
