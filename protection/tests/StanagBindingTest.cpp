#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/rtl/Base64.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/Streams.h"
#include "protection/Crypto.OpenSSL.Primitives.h"
#include "protection/TDF.Orchestrator.h"
#include "protection/TDF.PayloadProcessor.h"
#include "protection/tests/IntegrityOutcome.h"
#include "testkit/CertFactory.h"
#include "testkit/ZipBuilder.h"

using namespace sorvane;
using tdftest::Outcome;
using testkit::ErrorOf;

namespace {

TBytes Bytes(const std::string& text) { return TBytes(text.begin(), text.end()); }
std::string Text(const TBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
std::string B64Url(const std::string& bytes) { return rtl::Base64UrlEncode(bytes); }

std::string Reason(const std::string& reason) { return "STANAG 4778 binding validation failed: " + reason; }

TBytes Digest(const TBytes& data, const EVP_MD* md) {
    TBytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EXPECT_EQ(OpenSSL().EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr), 1);
    out.resize(length);
    return out;
}

const EVP_MD* DigestFor(const std::string& alg) {
    if (alg.ends_with("512")) return OpenSSL().EVP_sha512();
    if (alg.ends_with("384")) return OpenSSL().EVP_sha384();
    return OpenSSL().EVP_sha256();
}

std::unique_ptr<TOpenSSLCert> Signer(const std::string& kind) {
    testkit::KeyAndCert made = testkit::MakeSelfSigned(kind, "Sender");
    return std::make_unique<TOpenSSLCert>(made.Key.release(), true, made.Cert.release(), "sender.pem");
}

const char* const SampleLabel =
    R"({"ocl":{"pol":"NATO","cls":"RESTRICTED","dcr":"1999-01-01T00:00:00Z","idt":"old id",)"
    R"("scl":{"dcr":"1999","pol":"EU"},"ctg":[{"n":"\u00e9quipe","v":[1,2]}]},"oth":{"x":1}})";
const char* const ObjectId = "6F1C2B3A-4D5E-4F60-8172-93A4B5C6D7E8";
const char* const MarkingDate = "2025-03-04";

// What the container writer hands the binding and what the reader gets back.
struct Container {
    std::unique_ptr<TOpenSSLCert> Sender;  // none: a PIN or password container
    TZTDFManifest Manifest;
    TBytes Payload = Bytes("segments of the payload entry");
};

// A container written now, with a sender of the given kind ("" for none).
std::unique_ptr<Container> MakeContainer(const std::string& senderKind, bool encrypted = true,
                                         const std::string& label = SampleLabel) {
    auto c = std::make_unique<Container>();
    if (!senderKind.empty()) c->Sender = Signer(senderKind);
    TZTDFManifest& m = c->Manifest;
    m.objectId = ObjectId;
    m.createdAt = rtl::DateToISO8601(rtl::NowUtc());
    m.payload->isEncrypted = encrypted;
    m.oRIVA->org = "ACME";
    m.oRIVA->class_ = "R";
    m.oRIVA->dat = MarkingDate;
    TBytes digest;
    if (c->Sender) {
        m.rootSignature->alg = SigAlgToText(c->Sender->GetSigAlg());
        m.rootSignature->x5c = c->Sender->GetCertificateBase64();
        digest = Digest(c->Payload, DigestFor(m.rootSignature->alg));
    } else {
        m.rootSignature->alg = "HS256";
    }
    m.stanag4774 = BuildStanag4774Assertion(label, ObjectId, MarkingDate, c->Sender.get(), digest, encrypted);
    return c;
}

std::string Verify(const Container& c) {
    return Outcome([&] { VerifyStanag4778Binding(c.Manifest, c.Payload); });
}

// ---- taking a binding apart and putting it together again ----

rtl::TJSONValue* At(rtl::TJSONValue* v, const std::string& path) {
    std::size_t start = 0;
    while (v && start < path.size()) {
        std::size_t dot = path.find('.', start);
        if (dot == std::string::npos) dot = path.size();
        const std::string name = path.substr(start, dot - start);
        if (v->IsArray()) {
            int index = 0;
            for (char ch : name) index = index * 10 + (ch - '0');
            v = index < v->AsArray()->Count() ? v->AsArray()->Items(index) : nullptr;
        } else {
            v = v->IsObject() ? v->AsObject()->Get(name) : nullptr;
        }
        start = dot + 1;
    }
    return v;
}

// Sets the member at the path to the JSON value, or removes it.
void Edit(rtl::TJSONValue* root, const std::string& path, const std::optional<std::string>& value) {
    const std::size_t dot = path.rfind('.');
    rtl::TJSONValue* parent = dot == std::string::npos ? root : At(root, path.substr(0, dot));
    ASSERT_TRUE(parent && parent->IsObject()) << path;
    const std::string name = dot == std::string::npos ? path : path.substr(dot + 1);
    rtl::TJSONObject* obj = parent->AsObject();
    if (const int i = obj->IndexOf(name); i >= 0) obj->Delete(i);
    if (value) {
        std::unique_ptr<rtl::TJSONValue> parsed = rtl::ParseJSONValue(*value);
        ASSERT_TRUE(parsed) << *value;
        obj->Add(name, std::move(parsed));
    }
}

std::vector<std::string> SplitDots(const std::string& text) {
    std::vector<std::string> parts(1);
    for (char ch : text) {
        if (ch == '.')
            parts.emplace_back();
        else
            parts.back() += ch;
    }
    return parts;
}

struct Jws {
    std::unique_ptr<rtl::TJSONValue> Assertion, Header, Payload;
    std::string Signature;  // the third part as written
};

Jws Split(const std::string& assertion) {
    Jws jws;
    jws.Assertion = rtl::ParseJSONValue(assertion);
    const std::vector<std::string> parts =
        SplitDots(static_cast<rtl::TJSONString*>(At(jws.Assertion.get(), "binding.bdo.bdis.0.bdi"))->Text());
    jws.Header = rtl::ParseJSONValue(*rtl::Base64UrlDecode(parts.at(0)));
    jws.Payload = rtl::ParseJSONValue(*rtl::Base64UrlDecode(parts.at(1)));
    jws.Signature = parts.at(2);
    return jws;
}

// The compact JWS of the (edited) header and payload, signed again when a signer is given.
std::string Join(const Jws& jws, const TOpenSSLCert* signer) {
    const std::string input = B64Url(jws.Header->ToJSON()) + "." + B64Url(jws.Payload->ToJSON());
    if (!signer) return input + "." + jws.Signature;
    return input + "." + B64Url(Text(TTDFCryptoEngine::DERToRaw(signer->SignData(Bytes(input)), *signer)));
}

enum class Where { Assertion, Header, Payload };

struct Mutation {
    std::string Name;
    Where Target = Where::Assertion;
    std::string Path;  // empty: no JSON edit
    std::optional<std::string> Value;
    std::string Expected;
    std::function<void(Container&)> ContainerEdit = {};
    std::function<void(std::string&)> BdiEdit = {};
};

// Applies the mutation to the container's binding, re-signing the JWS with the sender's key
// so that only the mutated requirement fails.
void Apply(Container& c, const Mutation& m) {
    Jws jws = Split(c.Manifest.stanag4774);
    if (!m.Path.empty()) {
        rtl::TJSONValue* target = m.Target == Where::Assertion ? jws.Assertion.get()
                                  : m.Target == Where::Header  ? jws.Header.get()
                                                               : jws.Payload.get();
        Edit(target, m.Path, m.Value);
    }
    std::string bdi = Join(jws, c.Sender.get());
    if (m.BdiEdit) m.BdiEdit(bdi);
    // Only where the mutation left a compact serialisation to replace.
    if (rtl::TJSONValue* old = At(jws.Assertion.get(), "binding.bdo.bdis.0.bdi"); old && old->IsString()) {
        Edit(At(jws.Assertion.get(), "binding.bdo.bdis.0"), "bdi", rtl::TJSONString(bdi).ToJSON());
    }
    c.Manifest.stanag4774 = jws.Assertion->ToJSON();
    if (m.ContainerEdit) m.ContainerEdit(c);
}

std::string Quoted(const std::string& text) { return rtl::TJSONString(text).ToJSON(); }

// Edits of one part of the compact serialisation.
std::function<void(std::string&)> OnPart(int part, std::function<void(std::string&)> edit) {
    return [part, edit](std::string& bdi) {
        std::vector<std::string> parts = SplitDots(bdi);
        edit(parts.at(part));
        bdi = parts[0] + "." + parts[1] + "." + parts[2];
    };
}

// A spare bit set in the last character of a part whose length leaves spare bits.
void SetSpareBit(std::string& part) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    char& last = part.back();
    last = alphabet[alphabet.find(last) | 1];
}

class StanagBindingTest : public ::testing::Test {
protected:
    void SetUp() override {
        FClock.SetUtc(rtl::EncodeDateTime(2025, 3, 4, 10, 20, 30, 0));
        rtl::SetClock(&FClock);
    }
    void TearDown() override { rtl::SetClock(nullptr); }

    std::int64_t NowSeconds() { return rtl::DateTimeToUnixMs(FClock.NowUtc()) / 1000; }

    rtl::TTestClock FClock;
};

TEST_F(StanagBindingTest, UnsignedAssertionAsWritten) {
    const std::string assertion = BuildStanag4774Assertion(SampleLabel, "OBJ-1", "2025-03-04", nullptr, {}, false);
    // dcr and idt move to the end of "ocl" with the container's values; "scl" gets the date.
    const std::string label =
        R"({"ocl":{"pol":"NATO","cls":"RESTRICTED","scl":{"pol":"EU","dcr":"2025-03-04T00:00:00Z"},)"
        R"("ctg":[{"n":"\u00E9quipe","v":[1,2]}],"dcr":"2025-03-04T00:00:00Z","idt":"OBJ-1"},"oth":{"x":1}})";
    const std::string header = R"({"alg":"none","typ":"JOSE","cty":"vnd.nato.bindingdataobject+json"})";
    const std::string payload =
        "{\"mbs\":[{\"dtrs\":[{\"cty\":\"octet-stream\",\"uri\":\"0.payload\"}],\"mds\":{\"@context\":{\"@base\":"
        "\"urn:nato:stanag:5636:A:1:elements:json\"},\"ocl\":{\"cls\":\"RESTRICTED\",\"ctg\":[{\"n\":\"\u00e9quipe\","
        "\"v\":[1,2]}],\"dcr\":\"2025-03-04T00:00:00Z\",\"idt\":\"OBJ-1\",\"pol\":\"NATO\",\"scl\":{\"dcr\":"
        "\"2025-03-04T00:00:00Z\",\"pol\":\"EU\"}}}}]}";
    EXPECT_EQ(assertion,
              R"({"id":"stanag4774","type":"handling","scope":"payload","appliesToState":"unencrypted",)"
              R"("statement":{"schema":"urn:nato:stanag:4774:7:A:1:iepd:confidentiality-label:json",)"
              R"("format":"json-structured","value":)" +
                  label + R"(},"binding":{"method":"stanag4778","bdo":{"typ":"urn:nato:stanag:4778:bindingInformation:1:0",)"
                          R"("prf":"SV-TDF-1.0","bdis":[{"bdi":")" +
                  B64Url(header) + "." + B64Url(payload) + R"(."}]}}})");

    // A password container verifies it through its HMAC root signature alone.
    auto c = MakeContainer("");
    EXPECT_EQ(Verify(*c), "");
    EXPECT_NE(c->Manifest.stanag4774.find("\"appliesToState\":\"encrypted\""), std::string::npos);
}

TEST_F(StanagBindingTest, SignedBindingPerAlgorithm) {
    struct Case {
        const char* kind;
        const char* alg;
        const char* digestAlg;
        std::size_t digestBytes;
    };
    const Case cases[] = {{"EC:P-256", "ES256", "sha-256", 32},
                          {"EC:P-384", "ES384", "sha-384", 48},
                          {"EC:P-521", "ES512", "sha-512", 64},
                          {"RSA:2048", "RS256", "sha-256", 32}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.kind);
        auto c = MakeContainer(k.kind);
        Jws jws = Split(c->Manifest.stanag4774);
        EXPECT_EQ(jws.Header->ToJSON(), std::string(R"({"alg":")") + k.alg + R"(","iat":)" +
                                            std::to_string(NowSeconds()) + R"(,"x5c":[")" +
                                            c->Sender->GetCertificateBase64() +
                                            R"("],"typ":"JOSE","cty":"vnd.nato.bindingdataobject+json"})");
        rtl::TJSONValue* dtr = At(jws.Payload.get(), "mbs.0.dtrs.0");
        EXPECT_EQ(At(dtr, "alg")->Value(), k.digestAlg);
        EXPECT_EQ(rtl::Base64UrlDecode(At(dtr, "hash")->Value())->size(), k.digestBytes);
        EXPECT_EQ(Verify(*c), "");

        // Through the manifest's own JSON form, as a reader gets it.
        std::unique_ptr<TZTDFManifest> read = TZTDFManifest::FromJson(c->Manifest.ToJson());
        EXPECT_EQ(Outcome([&] { VerifyStanag4778Binding(*read, c->Payload); }), "");

        // With the payload's SHA-256 already taken, a SHA-256 binding uses it and reads
        // nothing; the others read the payload.
        const TSHA256Digest sha = TPayloadProcessor::CalculateSHA256(c->Payload.data(),
                                                                     static_cast<std::int64_t>(c->Payload.size()));
        TSHA256Digest other = sha;
        other[0] ^= 1;
        const bool sha256 = std::string(k.digestAlg) == "sha-256";
        rtl::TMemoryStream stream(c->Payload);
        rtl::TMemoryStream empty;
        EXPECT_EQ(Outcome([&] { VerifyStanag4778Binding(*read, sha256 ? empty : stream, &sha); }), "");
        EXPECT_EQ(Outcome([&] { VerifyStanag4778Binding(*read, stream, &other); }),
                  sha256 ? "STANAG 4778 binding validation failed: stored payload digest mismatch" : "");
    }
}

// Empty label members stay in the manifest, or the two label copies would differ.
TEST_F(StanagBindingTest, LabelWithEmptyMembersSurvivesTheManifest) {
    auto c = MakeContainer("EC:P-256", true, R"({"ocl":{"pol":"NATO","cls":"R","ctg":[],"sub":"","x":null},"e":{}})");
    std::unique_ptr<TZTDFManifest> read = TZTDFManifest::FromJson(c->Manifest.ToJson());
    EXPECT_EQ(Outcome([&] { VerifyStanag4778Binding(*read, c->Payload); }), "");
}

TEST_F(StanagBindingTest, WriterRefusals) {
    const std::string required = "STANAG 4774 label: \"ocl\" with \"pol\" and \"cls\" is required.";
    for (const char* label : {"", "[]", "not json", R"({"ocl":1})", R"({"OCL":{"pol":"N","cls":"R"}})",
                              R"({"ocl":{"pol":"NATO"}})", R"({"ocl":{"pol":"","cls":"R"}})", R"({"ocl":{"pol":"N","cls":5}})"}) {
        SCOPED_TRACE(label);
        EXPECT_EQ(ErrorOf([&] { BuildStanag4774Assertion(label, ObjectId, MarkingDate, nullptr, {}, true); }), required);
    }
    // A key whose algorithm has no name, or a key without certificate, would write a
    // binding that never verifies.
    const std::string unsupported =
        "STANAG 4778 binding requires a signing certificate with a supported key algorithm.";
    auto k1 = Signer("EC:secp256k1");
    EXPECT_EQ(ErrorOf([&] { BuildStanag4774Assertion(SampleLabel, ObjectId, MarkingDate, k1.get(), TBytes(32), true); }),
              unsupported);
    TOpenSSLCert bare(testkit::MakeKey("EC:P-256").release(), true, nullptr, "");
    EXPECT_EQ(ErrorOf([&] { BuildStanag4774Assertion(SampleLabel, ObjectId, MarkingDate, &bare, TBytes(32), true); }),
              unsupported);
}

TEST_F(StanagBindingTest, NoLabelNoTest) {
    TZTDFManifest m;
    m.rootSignature->alg = "RS512";
    EXPECT_NO_THROW(VerifyStanag4778Binding(m, {}));
}

// One row per requirement, in the order they are tested, each re-signed so that only the
// mutated requirement fails.
TEST_F(StanagBindingTest, EveryRequirementOfACertificateBinding) {
    auto other = Signer("EC:P-256");
    const std::string otherX5c = Quoted(other->GetCertificateBase64());
    const std::string mustBeObject = "plain: STANAG 4778 binding JSON must be an object.";
    const Where A = Where::Assertion, H = Where::Header, P = Where::Payload;
    const std::vector<Mutation> rows = {
        {"1 not an object", A, "", {}, mustBeObject, [](Container& c) { c.Manifest.stanag4774 = "[1]"; }},
        {"2 id", A, "id", "\"stanag4775\"", Reason("assertion id")},
        {"2 id missing", A, "id", {}, Reason("assertion id")},
        {"3 type", A, "type", "\"Handling\"", Reason("assertion type")},
        {"4 scope", A, "scope", "\"container\"", Reason("assertion scope")},
        {"5 state", A, "appliesToState", "\"unencrypted\"", Reason("payload state")},
        {"5 state of a clear container", A, "", {}, Reason("payload state"),
         [](Container& c) { c.Manifest.payload->isEncrypted = false; }},
        {"6 statement", A, "statement", {}, Reason("missing object statement")},
        {"6 statement not an object", A, "statement", "[]", Reason("missing object statement")},
        {"7 schema", A, "statement.schema", "\"urn:nato:stanag:4774:7:A:1\"", Reason("label schema")},
        {"8 format", A, "statement.format", "\"json\"", Reason("label format")},
        {"9 value", A, "statement.value", "\"label\"", Reason("missing object value")},
        {"9 ocl", A, "statement.value.ocl", {}, Reason("missing object ocl")},
        {"10 pol", A, "statement.value.ocl.pol", "\"\"", Reason("label policy and classification")},
        {"10 cls", A, "statement.value.ocl.cls", "7", Reason("label policy and classification")},
        {"11 idt", A, "statement.value.ocl.idt", "\"another id\"", Reason("label object identifier")},
        {"12 dcr", A, "statement.value.ocl.dcr", "\"2025-03-05T00:00:00Z\"", Reason("label classification date")},
        {"12 marking date", A, "", {}, Reason("label classification date"),
         [](Container& c) { c.Manifest.oRIVA->dat = "2025-03-05"; }},
        {"13 binding", A, "binding", {}, Reason("missing object binding")},
        {"13 method", A, "binding.method", "\"STANAG4778\"", Reason("binding method")},
        {"14 bdo", A, "binding.bdo", "1", Reason("missing object bdo")},
        {"14 typ", A, "binding.bdo.typ", "\"urn:nato:stanag:4778\"", Reason("binding type")},
        {"15 prf", A, "binding.bdo.prf", "\"SV-TDF-1.1\"", Reason("binding profile")},
        {"16 bdis", A, "binding.bdo.bdis", {}, Reason("missing array bdis")},
        {"16 bdis object", A, "binding.bdo.bdis", "{}", Reason("missing array bdis")},
        {"16 two bdis", A, "binding.bdo.bdis", R"([{"bdi":""},{"bdi":""}])",
         Reason("bdis must contain exactly one object for this profile")},
        {"16 bdis string", A, "binding.bdo.bdis", R"(["a.b.c"])",
         Reason("bdis must contain exactly one object for this profile")},
        {"17 four parts", A, "", {}, Reason("JWS compact serialization"), {}, [](std::string& b) { b += ".AAAA"; }},
        {"17 two parts", A, "", {}, Reason("JWS compact serialization"), {},
         [](std::string& b) { b = b.substr(0, b.rfind('.')); }},
        {"17 not a string", A, "binding.bdo.bdis.0.bdi", R"(["a","b","c"])", Reason("JWS compact serialization")},
        {"18 padding", A, "", {}, Reason("invalid BASE64URL character"), {}, OnPart(1, [](std::string& p) { p += "="; })},
        {"18 standard alphabet", A, "", {}, Reason("invalid BASE64URL character"), {},
         OnPart(0, [](std::string& p) { p[2] = '+'; })},
        {"18 length", A, "", {}, Reason("invalid BASE64URL length"), {},
         OnPart(2, [](std::string& p) {
             while (p.size() % 4 != 1) p += 'A';
         })},
        {"18 spare bits", A, "", {}, Reason("noncanonical BASE64URL"), {}, OnPart(2, SetSpareBit)},
        {"18 header not an object", A, "", {}, mustBeObject, {}, OnPart(0, [](std::string& p) { p = B64Url("[1]"); })},
        {"18 payload not JSON", A, "", {}, mustBeObject, {}, OnPart(1, [](std::string& p) { p = B64Url("{\"mbs\""); })},
        {"19 cty", H, "cty", "\"json\"", Reason("JWS content type")},
        {"20 typ", H, "typ", "\"JWT\"", Reason("JWS type")},
        {"21 crit", H, "crit", R"(["exp"])", Reason("unsupported critical JWS extensions")},
        {"22 b64", H, "b64", "true", Reason("unsupported JWS payload encoding")},
        {"23 mbs", P, "mbs", {}, Reason("missing array mbs")},
        {"23 no mbs element", P, "mbs", "[]", Reason("mbs must contain exactly one object for this profile")},
        {"24 mds", P, "mbs.0.mds", {}, Reason("missing object mds")},
        {"24 context", P, "mbs.0.mds.@context", "\"urn\"", Reason("missing object @context")},
        {"24 base", P, "mbs.0.mds.@context.@base", "\"urn:nato:stanag:5636\"", Reason("metadata context")},
        {"25 ocl", P, "mbs.0.mds.ocl", {}, Reason("missing object ocl")},
        {"25 ocl value", P, "mbs.0.mds.ocl.cls", "\"SECRET\"", Reason("label copies differ")},
        {"26 mdrs", P, "mbs.0.mdrs", "[]", Reason("unexpected additional metadata or data references")},
        {"26 dts", P, "mbs.0.dts", "null", Reason("unexpected additional metadata or data references")},
        {"27 dtrs", P, "mbs.0.dtrs", {}, Reason("missing array dtrs")},
        {"27 two dtrs", P, "mbs.0.dtrs", R"([{},{}])", Reason("dtrs must contain exactly one object for this profile")},
        {"27 uri", P, "mbs.0.dtrs.0.uri", "\"1.payload\"", Reason("payload URI")},
        {"27 cty", P, "mbs.0.dtrs.0.cty", "\"application/octet-stream\"", Reason("payload content type")},
        {"28 header alg", H, "alg", "\"ES384\"", Reason("binding signature algorithm differs from root signature")},
        {"28 alg case", H, "alg", "\"es256\"", Reason("binding signature algorithm differs from root signature")},
        {"28 none", H, "alg", "\"none\"", Reason("binding signature algorithm differs from root signature")},
        {"28 root alg", A, "", {}, Reason("binding signature algorithm differs from root signature"),
         [](Container& c) { c.Manifest.rootSignature->alg = "ES384"; }},
        {"29 x5c", H, "x5c", {}, Reason("missing signing certificate")},
        {"29 x5c string", H, "x5c", otherX5c, Reason("missing signing certificate")},
        {"30 two x5c", H, "x5c", "[" + otherX5c + "," + otherX5c + "]", Reason("expected one signing certificate")},
        {"30 x5c number", H, "x5c", "[1]", Reason("expected one signing certificate")},
        {"31 other signer", H, "x5c", "[" + otherX5c + "]",
         Reason("binding signer differs from authenticated manifest signer")},
        {"32 iat string", H, "iat", Quoted(std::to_string(NowSeconds())), Reason("issued-at must be a NumericDate")},
        {"32 iat missing", H, "iat", {}, Reason("issued-at must be a NumericDate")},
        {"33 iat fraction", H, "iat", std::to_string(NowSeconds()) + ".5", Reason("issued-at must be an integer")},
        {"33 iat exponent", H, "iat", "1.7e9", Reason("issued-at must be an integer")},
        {"33 iat beyond 64 bits", H, "iat", "18446744073709551616", Reason("issued-at must be an integer")},
        {"34 iat negative", H, "iat", "-1", Reason("binding creation time is in the future")},
        {"34 iat ahead", H, "iat", std::to_string(NowSeconds() + 301), Reason("binding creation time is in the future")},
        {"35 iat before createdAt", H, "iat", std::to_string(NowSeconds() - 301),
         Reason("binding creation time does not match this container")},
        {"35 createdAt not a date", A, "", {}, "plain: Manifest createdAt is not a valid UTC time: 4 March",
         [](Container& c) { c.Manifest.createdAt = "4 March"; }},
        {"36 key", H, "alg", "\"ES384\"", Reason("algorithm does not match signing key"),
         [](Container& c) { c.Manifest.rootSignature->alg = "ES384"; }},
        {"37 signature of other data", A, "", {}, Reason("invalid JWS signature"), {},
         [&](std::string& b) {
             b = b.substr(0, b.rfind('.') + 1) +
                 B64Url(Text(TTDFCryptoEngine::DERToRaw(other->SignData(Bytes("other")), *other)));
         }},
        {"37 no signature", A, "", {}, Reason("invalid JWS signature"), {},
         OnPart(2, [](std::string& p) { p.clear(); })},
        {"37 short signature", A, "", {}, Reason("invalid JWS signature"), {},
         OnPart(2, [](std::string& p) { p = p.substr(0, 84); })},
        {"38 digest alg", P, "mbs.0.dtrs.0.alg", "\"sha-384\"", Reason("payload digest algorithm")},
        {"38 digest alg missing", P, "mbs.0.dtrs.0.alg", {}, Reason("payload digest algorithm")},
        {"39 hash", P, "mbs.0.dtrs.0.hash", Quoted(B64Url(std::string(32, 'x'))), Reason("stored payload digest mismatch")},
        {"39 hash missing", P, "mbs.0.dtrs.0.hash", {}, Reason("stored payload digest mismatch")},
        {"39 payload replaced", A, "", {}, Reason("stored payload digest mismatch"),
         [](Container& c) { c.Payload.back() ^= 1; }},
        {"duplicate header member", H, "", {}, "plain: Duplicate JSON key \"typ\" at $.", {},
         OnPart(0, [](std::string& p) {
             std::string header = *rtl::Base64UrlDecode(p);
             header.insert(header.size() - 1, ",\"typ\":\"JOSE\"");
             p = B64Url(header);
         })},
    };
    for (const Mutation& row : rows) {
        SCOPED_TRACE(row.Name);
        auto c = MakeContainer("EC:P-256");
        ASSERT_EQ(Verify(*c), "");
        Apply(*c, row);
        EXPECT_EQ(Verify(*c), row.Expected);
    }
}

TEST_F(StanagBindingTest, PinContainerBinding) {
    auto k = Signer("EC:P-256");
    const std::vector<Mutation> rows = {
        {"unchanged", Where::Header, "", {}, ""},
        {"alg HS256", Where::Header, "alg", "\"HS256\"", Reason("PIN binding must be explicitly noncryptographic")},
        {"alg missing", Where::Header, "alg", {}, Reason("PIN binding must be explicitly noncryptographic")},
        {"alg None", Where::Header, "alg", "\"None\"", Reason("PIN binding must be explicitly noncryptographic")},
        {"signature", Where::Header, "", {}, Reason("PIN binding must be explicitly noncryptographic"), {},
         [](std::string& b) { b += "AAAA"; }},
        {"digest alg", Where::Payload, "mbs.0.dtrs.0.alg", "\"sha-256\"",
         Reason("noncryptographic binding must not claim a signed digest")},
        {"digest", Where::Payload, "mbs.0.dtrs.0.hash", "\"AAAA\"",
         Reason("noncryptographic binding must not claim a signed digest")},
        // The common requirements hold here as well.
        {"label copies", Where::Payload, "mbs.0.mds.ocl.pol", "\"EU\"", Reason("label copies differ")},
        {"crit", Where::Header, "crit", "[]", Reason("unsupported critical JWS extensions")},
    };
    for (const Mutation& row : rows) {
        SCOPED_TRACE(row.Name);
        auto c = MakeContainer("");
        Apply(*c, row);
        EXPECT_EQ(Verify(*c), row.Expected);
    }

    // A signed binding in a container whose root signature is the HMAC form.
    auto signedPin = MakeContainer("EC:P-256");
    signedPin->Manifest.rootSignature->alg = "HS256";
    signedPin->Manifest.rootSignature->x5c.clear();
    EXPECT_EQ(Verify(*signedPin), Reason("PIN binding must be explicitly noncryptographic"));
}

// The issue time may lie up to 300 s either side of the container's creation time and up
// to 300 s ahead of the verifier's clock.
TEST_F(StanagBindingTest, TimeBoundaries) {
    const rtl::TDateTime start = FClock.NowUtc();
    struct Case {
        const char* name;
        std::int64_t createdAt;  // seconds after start
        std::int64_t iat;        // the clock while writing, seconds after start
        std::int64_t verifyAt;
        std::string expected;
    };
    const Case cases[] = {
        {"iat 300 s after createdAt", 0, 300, 300, ""},
        {"iat 301 s after createdAt", 0, 301, 301, Reason("binding creation time does not match this container")},
        {"iat 300 s before createdAt", 300, 0, 300, ""},
        {"iat 301 s before createdAt", 301, 0, 301, Reason("binding creation time does not match this container")},
        {"iat 300 s ahead of the clock", 300, 300, 0, ""},
        {"iat 301 s ahead of the clock", 301, 301, 0, Reason("binding creation time is in the future")},
        {"verified much later", 0, 0, 86400 * 365, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FClock.SetUtc(start + static_cast<double>(k.iat) / 86400.0);
        auto c = MakeContainer("EC:P-256");
        c->Manifest.createdAt = rtl::DateToISO8601(start + static_cast<double>(k.createdAt) / 86400.0);
        FClock.SetUtc(start + static_cast<double>(k.verifyAt) / 86400.0);
        EXPECT_EQ(Verify(*c), k.expected);
    }
}

TEST_F(StanagBindingTest, LabelCopiesCompareCanonically) {
    // Reordered members in either copy do not matter.
    auto c = MakeContainer("EC:P-384");
    Jws jws = Split(c->Manifest.stanag4774);
    rtl::TJSONObject* ocl = At(jws.Payload.get(), "mbs.0.mds.ocl")->AsObject();
    auto reversed = std::make_unique<rtl::TJSONObject>();
    for (int i = ocl->Count() - 1; i >= 0; --i) reversed->Add(ocl->Name(i), ocl->Items(i)->Clone());
    Edit(At(jws.Payload.get(), "mbs.0.mds"), "ocl", reversed->ToJSON());
    Edit(At(jws.Assertion.get(), "statement.value.ocl"), "pol", {});
    Edit(At(jws.Assertion.get(), "statement.value.ocl"), "pol", "\"NATO\"");
    Edit(At(jws.Assertion.get(), "binding.bdo.bdis.0"), "bdi", Quoted(Join(jws, c->Sender.get())));
    c->Manifest.stanag4774 = jws.Assertion->ToJSON();
    EXPECT_EQ(Verify(*c), "");

    // One changed value does.
    Edit(At(jws.Assertion.get(), "statement.value.ocl.ctg.0"), "n", "\"equipe\"");
    c->Manifest.stanag4774 = jws.Assertion->ToJSON();
    EXPECT_EQ(Verify(*c), Reason("label copies differ"));
}

// ---- the JWS checked by the openssl tool ----

std::string DerLength(std::size_t n) {
    return n < 128 ? std::string(1, static_cast<char>(n)) : std::string("\x81") + static_cast<char>(n);
}

std::string DerInteger(std::string bigEndian) {
    while (bigEndian.size() > 1 && bigEndian[0] == '\0') bigEndian.erase(0, 1);
    if (static_cast<unsigned char>(bigEndian[0]) & 0x80) bigEndian.insert(0, 1, '\0');
    return "\x02" + DerLength(bigEndian.size()) + bigEndian;
}

// r||s as the DER SEQUENCE of two INTEGERs that the openssl tool reads.
std::string EcdsaRawToDer(const std::string& raw) {
    const std::string body = DerInteger(raw.substr(0, raw.size() / 2)) + DerInteger(raw.substr(raw.size() / 2));
    return "\x30" + DerLength(body.size()) + body;
}

class StanagBindingOracleTest : public testkit::OracleTest {};

TEST_F(StanagBindingOracleTest, OpensslToolVerifiesOurJws) {
    for (const char* kind : {"EC:P-256", "EC:P-521", "RSA:2048"}) {
        SCOPED_TRACE(kind);
        auto c = MakeContainer(kind);
        Jws jws = Split(c->Manifest.stanag4774);
        const std::string bdi = At(jws.Assertion.get(), "binding.bdo.bdis.0.bdi")->Value();
        const std::string alg = At(jws.Header.get(), "alg")->Value();
        const std::string signature = *rtl::Base64UrlDecode(jws.Signature);
        rtl::WriteFileAtomic(Path("input"), bdi.substr(0, bdi.rfind('.')));
        rtl::WriteFileAtomic(Path("sig"), alg[0] == 'E' ? EcdsaRawToDer(signature) : signature);
        rtl::WriteFileAtomic(Path("x5c.der"), *rtl::Base64Decode(At(jws.Header.get(), "x5c.0")->Value()));
        rtl::WriteFileAtomic(Path("payload"), Text(c->Payload));

        ASSERT_EQ(Run({"/usr/bin/openssl", "x509", "-inform", "DER", "-in", Path("x5c.der"), "-pubkey", "-noout", "-out",
                       Path("pub.pem")}),
                  0)
            << FLastOutput;
        const std::string digest = "-sha" + alg.substr(2);
        EXPECT_EQ(Run({"/usr/bin/openssl", "dgst", digest, "-verify", Path("pub.pem"), "-signature", Path("sig"),
                       Path("input")}),
                  0)
            << FLastOutput;
        EXPECT_NE(FLastOutput.find("Verified OK"), std::string::npos) << FLastOutput;

        // The digest of the payload entry, as the tool computes it.
        ASSERT_EQ(Run({"/usr/bin/openssl", "dgst", digest, "-binary", "-out", Path("digest"), Path("payload")}), 0)
            << FLastOutput;
        EXPECT_EQ(At(jws.Payload.get(), "mbs.0.dtrs.0.hash")->Value(), B64Url(rtl::ReadFileBytes(Path("digest"))));
    }
}

}  // namespace
