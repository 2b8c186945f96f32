// The signed binding of a package's label to its content parts: signing and verifying
// Word, Excel and PowerPoint packages, every step of the verifier with one broken binding
// each, packages tampered with by another ZIP writer, and independent oracles (Python's
// zipfile, re and hashlib, the openssl command line, xmllint, python-docx, openpyxl and
// LibreOffice) for what the binding holds and whether the signed files still open.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "labels/LabelReader.h"
#include "labels/LabelWriter.h"
#include "labels/OoxmlBinding.h"
#include "labels/OoxmlPackage.h"
#include "platform/rtl/Base64.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/Strings.h"
#include "protection/Crypto.OpenSSL.Primitives.h"
#include "testkit/CertFactory.h"
#include "testkit/OoxmlBuilder.h"
#include "testkit/ZipBuilder.h"

namespace {

using namespace sorvane;
using testkit::OoxmlBuilder;
using testkit::OoxmlKind;

// The marking is stored under this name as a custom property, and in Word packages also as a
// document variable. Tests that rewrite the marking must use the same name, or they would add a
// second property instead of changing this one.
const std::string kProp = "Classification";
const std::string kMarking = R"({"class":"R","org":"ACME"})";
// The label holds an escaped character, a nested array and an "oth" member outside "ocl", because
// only "ocl" is copied into the signed payload. The escape means this text need not equal what the
// JSON writer returns, so tests compare with ParseObject(kLabel)->ToJSON() and not with the
// constant itself.
const std::string kLabel =
    R"({"ocl":{"pol":"NATO","cls":"RESTRICTED","ctg":[{"n":"\u00e9quipe","v":[1,2]}]},"oth":{"x":1}})";
const std::string kSignerMail = "signer@example.org";

// Makes a new key of the given kind, such as "EC:P-256", and a certificate for it. The certificate
// is built while the smart pointer still holds the key; both are then released into the returned
// object. The subject is the same for all kinds, so tests tell two signers apart by certificate ID
// and not by name.
std::unique_ptr<TOpenSSLCert> MakeSigner(const std::string& kind) {
    sorvane::TPKeyPtr key = testkit::MakeKey(kind);
    testkit::CertSpec spec;
    spec.Subject = {{"CN", "Signer"}, {"emailAddress", kSignerMail}};
    sorvane::TX509Ptr cert = testkit::MakeCertificate(key.get(), spec);
    return std::make_unique<TOpenSSLCert>(key.release(), true, cert.release(), "signer.pem");
}

std::string Str(const TBytes& b) {
    return std::string(b.begin(), b.end());
}
TBytes Bytes(std::string_view s) {
    return TBytes(s.begin(), s.end());
}

// The label item's text of a package (the binding element or the bare label).
std::string StoredLabel(const std::string& path) {
    // The archive is opened with OpenOfficePackage, so a package that it refuses raises here
    // instead of giving an empty label.
    auto archive = OpenOfficePackage(path);
    std::string item;
    return FindStanagLabelItem(*archive, item);
}

// Runs the same search as StoredLabel but drops the text and keeps the entry name from the out
// parameter. Tests ask for the name instead of assuming a fixed customXml entry.
std::string LabelItemName(const std::string& path) {
    auto archive = OpenOfficePackage(path);
    std::string item;
    FindStanagLabelItem(*archive, item);
    return item;
}

// A function that returns a value cannot use ASSERT, so bad text records a failure and yields an
// empty object. The caller then goes on and may look up members that are not there, so the first
// failure in the output is the one to read. On success, release() hands the value over to the
// returned pointer.
std::unique_ptr<rtl::TJSONObject> ParseObject(const std::string& text) {
    std::unique_ptr<rtl::TJSONValue> v = rtl::ParseJSONValue(text);
    EXPECT_TRUE(v && v->IsObject()) << text;
    if (!v || !v->IsObject()) return std::make_unique<rtl::TJSONObject>();
    return std::unique_ptr<rtl::TJSONObject>(static_cast<rtl::TJSONObject*>(v.release()));
}

// The result points into the given object and is owned by it. Get's result is used unchecked, so
// the member must exist; the edits below rely on working on a complete binding element.
rtl::TJSONObject* Obj(rtl::TJSONObject* o, std::string_view name) {
    return o->Get(name)->AsObject();
}

// Walks binding, bdo, bdis[0] and returns the object that holds the JWS. The pointer is borrowed
// from the element and ends with it.
rtl::TJSONObject* Bdi(rtl::TJSONObject& element) {
    return Obj(Obj(&element, "binding"), "bdo")->Get("bdis")->AsArray()->Items(0)->AsObject();
}

std::string JwsOf(rtl::TJSONObject& element) {
    return Bdi(element)->Get("bdi")->Value();
}

// Deletes before adding, so the object never holds the name "bdi" twice. Add appends, but "bdi" is
// the only member of its object, so the written order stays the same.
void SetJws(rtl::TJSONObject& element, const std::string& jws) {
    rtl::TJSONObject* bdi = Bdi(element);
    bdi->Delete(bdi->IndexOf("bdi"));
    bdi->Add("bdi", std::make_unique<rtl::TJSONString>(jws));
}

// Rewrites header and payload of the compact JWS as the edits say and signs it again
// with the key, so that only the edited content is wrong.
using TEdit = std::function<void(rtl::TJSONObject&)>;
// A given headerText goes into the JWS exactly as written and editHeader has no effect on it; that
// is how a header with a repeated name gets a signature made over its own text. The payload is
// written by ToJSON after the edit and is not made canonical again, so edited members may stand in
// another order than in a freshly signed payload.
std::string Resign(const std::string& jws, const TOpenSSLCert& key, const TEdit& editHeader,
                   const TEdit& editPayload, const std::string& headerText = {}) {
    const std::vector<std::string> pieces = rtl::SplitString(jws, '.');
    auto header = ParseObject(*rtl::Base64UrlDecode(pieces[0]));
    auto payload = ParseObject(*rtl::Base64UrlDecode(pieces[1]));
    if (editHeader) editHeader(*header);
    if (editPayload) editPayload(*payload);
    const std::string input =
        rtl::Base64UrlEncode(headerText.empty() ? header->ToJSON() : headerText) + "." +
        rtl::Base64UrlEncode(payload->ToJSON());
    // SignData's result is converted from DER to the raw form that a JWS carries, before it is
    // encoded as the third piece.
    const TBytes raw = TTDFCryptoEngine::DERToRaw(key.SignData(Bytes(input)), key);
    return input + "." + rtl::Base64UrlEncode(Str(raw));
}

// A replaced member moves to the end of its object, and a missing one is simply added. Edits that
// delete by index therefore have to count positions in an object that Replace has not touched.
void Replace(rtl::TJSONObject& o, const std::string& name, std::unique_ptr<rtl::TJSONValue> v) {
    const int i = o.IndexOf(name);
    if (i >= 0) o.Delete(i);
    o.Add(name, std::move(v));
}

// Returns the list of part references at mbs[0].dtrs, one object per bound part with its URI, hash
// and algorithm. The array stays owned by the payload, so edits to it are signed by Resign.
rtl::TJSONArray* Dtrs(rtl::TJSONObject& payload) {
    return payload.Get("mbs")->AsArray()->Items(0)->AsObject()->Get("dtrs")->AsArray();
}

// Rewrites a package with Python's zipfile: each operation is [kind, name, content...]:
// "set" replaces an entry's content, "delete" removes it, "add" appends an entry (also a
// second one of a name), "before" inserts [name, content, before-name]. A number as
// content means that many zero bytes.
const char* const kRezip = R"PY(
import json, sys, warnings, zipfile
warnings.simplefilter('ignore')
src, dst, ops = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
with zipfile.ZipFile(src) as z:
    items = [(i.filename, z.read(i)) for i in z.infolist()]
def data(v):
    return b'\0' * v if isinstance(v, int) else v.encode('utf-8')
for op in ops:
    kind, name = op[0], op[1]
    if kind == 'set':
        items = [(n, data(op[2]) if n == name else d) for n, d in items]
    elif kind == 'delete':
        items = [(n, d) for n, d in items if n != name]
    elif kind == 'add':
        items.append((name, data(op[2])))
    elif kind == 'before':
        at = [n for n, _ in items].index(op[3])
        items.insert(at, (name, data(op[2])))
with zipfile.ZipFile(dst, 'w', zipfile.ZIP_DEFLATED) as z:
    for n, d in items:
        z.writestr(n, d)
)PY";

std::unique_ptr<rtl::TJSONString> JStr(const char* s) {
    return std::make_unique<rtl::TJSONString>(s);
}

// Lets the JSON writer do the quoting, since part contents are XML full of double quotes that
// would otherwise end the string early.
std::string JsonText(const std::string& s) {
    return rtl::TJSONString(s).ToJSON();
}

// One operation for the Python script. Zeros of 0 or more replaces Content with that many zero
// bytes, and -1 means that Content is used. The rows below fill the members by position, so their
// order here must stay Kind, Name, Content, Zeros, Before.
struct TOp {
    std::string Kind, Name, Content;
    std::int64_t Zeros = -1;
    std::string Before;
};

// Turns the operations into the script's JSON argument: a delete of "a" and an add of "b" with
// content "x" give [["delete","a"],["add","b","x"]]. An empty list gives "[]", with which the
// script only writes the package anew.
std::string OpsJson(const std::vector<TOp>& ops) {
    std::string out = "[";
    for (const TOp& op : ops) {
        // The text starts as "[", so a length above 1 means that an operation has been written and
        // a comma is due.
        if (out.size() > 1) out += ",";
        out += "[" + JsonText(op.Kind) + "," + JsonText(op.Name);
        // A delete has no content. A zero count is written without quotes, so that Python reads an
        // int and builds the bytes itself; a quoted number would become the entry's text.
        if (op.Kind != "delete")
            out += "," + (op.Zeros >= 0 ? std::to_string(op.Zeros) : JsonText(op.Content));
        // Comes after the content, so it lands at index 3, where the script's "before" branch
        // looks for the name to insert in front of.
        if (!op.Before.empty()) out += "," + JsonText(op.Before);
        out += "]";
    }
    return out + "]";
}

const char* ExtOf(OoxmlKind kind) {
    return kind == OoxmlKind::okWord ? ".docx" : kind == OoxmlKind::okExcel ? ".xlsx" : ".pptx";
}

// Files directly in this folder are bound to the label, files in its subfolders are not. The
// fixture's image has to lie directly here for its removal to be noticed.
std::string MediaFolder(OoxmlKind kind) {
    return kind == OoxmlKind::okWord    ? "word/media/"
           : kind == OoxmlKind::okExcel ? "xl/media/"
                                        : "ppt/media/";
}

// The verifier either reports the signer completely or not at all, and this checks both forms.
// With kept set, any signer from MakeSigner passes, as only the common subject and the length of
// the ID are compared; tests that need one certain signer compare the ID themselves.
void ExpectFields(const TBindingCheck& c, bool kept, const std::string& what) {
    if (kept) {
        EXPECT_EQ(c.Signer, "Signer <" + kSignerMail + ">") << what;
        EXPECT_EQ(c.SignerId.size(), 64u) << what;
        EXPECT_FALSE(c.SignerCert.empty()) << what;
        EXPECT_NE(c.SignedAt, 0) << what;
    } else {
        EXPECT_EQ(c.Signer, "") << what;
        EXPECT_EQ(c.SignerId, "") << what;
        EXPECT_EQ(c.SignerCert, "") << what;
        EXPECT_EQ(c.SignedAt, 0) << what;
    }
}

// Supplies packages, a signer and a fixed clock. Builder describes an unsigned package, Signed
// saves and binds it, WithElement and WithItemText swap the text of its label item, and Rezip
// changes entries with Python. GoogleTest creates a new fixture object for each test, so the key
// and the clock start fresh.
class OoxmlBindingTest : public testkit::OracleTest {
  protected:
    // The clock is installed by pointer for code outside the fixture, so signing times become
    // predictable.
    void SetUp() override { rtl::SetClock(&FClock); }
    // Has to run before FClock is destroyed with the fixture, or the installed pointer would
    // outlive the clock.
    void TearDown() override { rtl::SetClock(nullptr); }

    // A classified package of the kind with one media part.
    OoxmlBuilder Builder(OoxmlKind kind, const std::string& label = kLabel) {
        // Word gets the marking twice, as document variable and as custom property; the other
        // kinds only have the custom property.
        OoxmlBuilder b(kind);
        if (kind == OoxmlKind::okWord) b.DocVariable(kProp, kMarking);
        b.CustomProperty(kProp, kMarking).CustomXml(WrapStanagXml(label));
        // The bytes need not be an image, because the binding only hashes them.
        b.Part(MediaFolder(kind) + "image1.png", "PNG not really", "");
        return b;
    }
    std::string Save(const OoxmlBuilder& b, const std::string& name) {
        b.WriteFile(Path(name));
        return Path(name);
    }
    // The unsigned source gets a "src-" name of its own because CreateBinding refuses to write
    // onto its source. A failed signing is recorded as a failure, but the path is returned all the
    // same.
    std::string Signed(OoxmlKind kind, const std::string& name, const TOpenSSLCert& key) {
        const std::string src = Save(Builder(kind), "src-" + name);
        EXPECT_TRUE(CreateBinding(src, Path(name), &key));
        return Path(name);
    }
    // The package with its label item holding the edited binding element.
    std::string WithElement(const std::string& signedPath, const std::string& name,
                            const std::function<void(rtl::TJSONObject&)>& edit) {
        // Edits a parsed copy of the stored element and writes it to a new file. The signed
        // package stays as it was, so one package can serve as the start for many broken ones.
        auto element = ParseObject(StoredLabel(signedPath));
        edit(*element);
        return WithItemText(signedPath, name, element->ToJSON());
    }
    std::string WithItemText(const std::string& signedPath, const std::string& name,
                             const std::string& text) {
        // The text is wrapped as it is and need not be JSON, which allows elements that cannot be
        // built as an object, such as cut-off text or a name given twice.
        const std::string xml = WrapStanagXml(text);
        EXPECT_TRUE(
            ReplacePackagePart(signedPath, Path(name), LabelItemName(signedPath), Bytes(xml)));
        return Path(name);
    }
    std::string Rezip(const std::string& src, const std::string& name,
                      const std::vector<TOp>& ops) {
        // The operations travel as a command-line argument, so large contents go in as a zero
        // count. A script that fails, for instance on a "before" name that is not there, shows up
        // as a non-zero exit with its output.
        EXPECT_EQ(Run({"/usr/bin/python3", "-c", kRezip, src, Path(name), OpsJson(ops)}), 0)
            << FLastOutput;
        return Path(name);
    }

    // The time has zero milliseconds on purpose: the JWS keeps its issue time in whole seconds,
    // and the tests compare it with this clock in milliseconds. A fraction here would be lost on
    // signing and break those comparisons.
    rtl::TTestClock FClock{rtl::EncodeDateTime(2026, 3, 1, 14, 5, 9, 0)};
    std::unique_ptr<TOpenSSLCert> FKey = MakeSigner("EC:P-256");
};

// ---- signing and verifying ----

TEST_F(OoxmlBindingTest, SignedPackagesOfEachKindVerifyWithTheirSigner) {
    for (OoxmlKind kind : {OoxmlKind::okWord, OoxmlKind::okExcel, OoxmlKind::okPowerPoint}) {
        const std::string path = Signed(kind, std::string("s") + ExtOf(kind), *FKey);
        const TBindingCheck c = VerifyBinding(path);
        EXPECT_EQ(c.State, TBindingState::bsValid) << path << " " << c.Detail;
        EXPECT_EQ(c.Detail, "");
        EXPECT_EQ(c.Signer, "Signer <signer@example.org>");
        EXPECT_EQ(c.SignerId, FKey->GetCertificateID());
        EXPECT_EQ(c.SignerCert, FKey->GetCertificateBase64());
        EXPECT_EQ(rtl::DateTimeToUnixMs(c.SignedAt), rtl::DateTimeToUnixMs(FClock.NowUtc()));
        // The item holds the binding element with the label as its statement.
        auto element = ParseObject(StoredLabel(path));
        EXPECT_EQ(element->Get("scope")->Value(), "document");
        // Both sides are parsed and written by the same JSON code, so the escape in kLabel cannot
        // cause a difference.
        EXPECT_EQ(Obj(element.get(), "statement")->Get("value")->ToJSON(),
                  ParseObject(kLabel)->ToJSON());
        // Readers of the label get the bare label from a signed package too, not the binding
        // element around it.
        EXPECT_EQ(ReadStanagLabel(path), ParseObject(kLabel)->ToJSON());
    }
}

TEST_F(OoxmlBindingTest, BindingElementAndHeaderAreWrittenMemberByMember) {
    const std::string path = Signed(OoxmlKind::okWord, "m.docx", *FKey);
    auto element = ParseObject(StoredLabel(path));
    const std::string jws = JwsOf(*element);
    // The signature text is replaced by a fixed word, so the rest of the element can be compared
    // as one string, including the order of its members. The real JWS was taken out beforehand and
    // is examined below.
    SetJws(*element, "JWS");
    EXPECT_EQ(
        element->ToJSON(),
        R"({"id":"stanag4774","type":"handling","scope":"document","statement":{"schema":"urn:nato:stanag:4774:7:A:1:iepd:confidentiality-label:json",)"
        R"("format":"json-structured","value":)" +
            ParseObject(kLabel)->ToJSON() +
            R"(},"binding":{"method":"stanag4778","bdo":{"typ":"urn:nato:stanag:4778:bindingInformation:1:0",)"
            R"("prf":"Sorvane-OOXML-1.0","bdis":[{"bdi":"JWS"}]}}})");
    const std::vector<std::string> pieces = rtl::SplitString(jws, '.');
    // An ASSERT, because the pieces are indexed right after it.
    ASSERT_EQ(pieces.size(), 3u);
    // The issue time is in seconds, hence the division by 1000. The whole header is compared as
    // text, so a new or moved member fails here.
    EXPECT_EQ(*rtl::Base64UrlDecode(pieces[0]),
              R"({"alg":"ES256","iat":)" +
                  std::to_string(rtl::DateTimeToUnixMs(FClock.NowUtc()) / 1000) + R"(,"x5c":[")" +
                  FKey->GetCertificateBase64() +
                  R"("],"typ":"JOSE","cty":"vnd.nato.bindingdataobject+json"})");
    // The payload is signed in canonical form; its label copy is the label's "ocl".
    const std::string payload = *rtl::Base64UrlDecode(pieces[1]);
    // Making canonical text canonical again changes nothing, so equality shows that the payload
    // was already in that form when it was signed.
    EXPECT_EQ(Str(TTDFCryptoEngine::GetCanonicalJSON(payload)), payload);
    // The parsed payload is a temporary that ends with this statement. The clone keeps the first
    // "mbs" entry alive for the checks below.
    auto mb = ParseObject(payload)->Get("mbs")->AsArray()->Items(0)->Clone();
    rtl::TJSONObject* mds = Obj(mb->AsObject(), "mds");
    EXPECT_EQ(mds->Get("@context")->ToJSON(),
              R"({"@base":"urn:nato:stanag:5636:A:1:elements:json"})");
    // The label writes "pol" before "cls" and escapes a letter, so the texts may differ although
    // the values agree. Both sides are made canonical before they are compared.
    EXPECT_EQ(Str(TTDFCryptoEngine::GetCanonicalJSONFromValue(mds->Get("ocl"))),
              Str(TTDFCryptoEngine::GetCanonicalJSONFromValue(ParseObject(kLabel)->Get("ocl"))));
    // References are sorted by part name, and "docProps/app.xml" comes before "docProps/core.xml"
    // and anything under "word/", so it is the first one. The edits further down that take
    // Items(0) rely on this.
    const rtl::TJSONObject* first = mb->AsObject()->Get("dtrs")->AsArray()->Items(0)->AsObject();
    EXPECT_EQ(first->Get("cty")->Value(), "octet-stream");
    EXPECT_EQ(first->Get("uri")->Value(), "pack:///docProps/app.xml");
    EXPECT_EQ(first->Get("alg")->Value(), "sha-256");
}

TEST_F(OoxmlBindingTest, BuildingBlocks) {
    EXPECT_EQ(HashAlgName("ES256"), "sha-256");
    EXPECT_EQ(HashAlgName("RS384"), "sha-384");
    EXPECT_EQ(HashAlgName("ES512"), "sha-512");
    EXPECT_EQ(HashPart(Bytes("abc"), "ES256").size(), 32u);
    EXPECT_EQ(HashPart(Bytes("abc"), "RS384").size(), 48u);
    // An empty part still has a hash of full length: 512 bits are 64 bytes.
    EXPECT_EQ(HashPart({}, "ES512").size(), 64u);
    // The known SHA-256 of "abc" in base64url without padding. It contains both "-" and "_", so
    // the ordinary base64 alphabet would fail here.
    EXPECT_EQ(rtl::Base64UrlEncode(Str(HashPart(Bytes("abc"), "ES256"))),
              "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");

    // Office's own packages hold entries in any case; the list is sorted by UTF-16 code
    // units, so a character beyond U+FFFF (a surrogate pair) sorts before U+FF5E.
    testkit::ZipBuilder z;
    // The emoji U+1F600 is D83D DE00 in UTF-16, and D83D is less than FF5E, so it sorts first. In
    // UTF-8 its lead byte F0 is greater than EF, so sorting plain bytes would swap the two.
    // Upper-case names sort before lower-case ones for the same reason: matching ignores case,
    // sorting does not.
    for (const char* n :
         {"word/media/\xef\xbd\x9e.png", "word/media/\xf0\x9f\x98\x80.png", "Word/Header2.xml",
          "word/header1.xml", "word/media/sub/x.png", "word/document.xml.bak", "word/settings.xml",
          "customXml/item1.xml", "[Content_Types].xml", "_rels/.rels", "XL/Charts/Styles3.xml",
          "xl/charts/chartA.xml", "ppt/slideMaster/slideMaster1.xml", "docProps/custom.xml"})
        z.Add(n, "x");
    z.WriteFile(Path("b.docx"));
    auto archive = OpenPackage(Path("b.docx"));
    // Seven of the fourteen names are left out: the file in a media subfolder, the ".bak" file,
    // the settings, the custom XML item, the content types, the relationships and the chart
    // without a number.
    EXPECT_EQ(BoundParts(*archive),
              (std::vector<std::string>{"Word/Header2.xml", "XL/Charts/Styles3.xml",
                                        "docProps/custom.xml", "ppt/slideMaster/slideMaster1.xml",
                                        "word/header1.xml", "word/media/\xf0\x9f\x98\x80.png",
                                        "word/media/\xef\xbd\x9e.png"}));

    // OpenPackage checks the directory but not the entries: a case-duplicate opens.
    testkit::ZipBuilder dup;
    dup.Add("word/document.xml", "a");
    dup.Add("WORD/document.xml", "b");
    dup.WriteFile(Path("dup.docx"));
    // Both entries are counted although their names differ only in case; refusing such a pair is
    // left to OpenOfficePackage, checked next.
    EXPECT_EQ(OpenPackage(Path("dup.docx"))->FileCount(), 2);
    EXPECT_NE(testkit::ErrorOf([&] { OpenOfficePackage(Path("dup.docx")); }), "");
    rtl::WriteFileAtomic(Path("junk.docx"), "not a zip");
    EXPECT_NE(testkit::ErrorOf([&] { OpenPackage(Path("junk.docx")); }), "");
}

// Checks how differences are reported: state bsChanged, the signer still given, and a detail text
// that lists changed, removed and added parts in that order. Empty groups are left out.
TEST_F(OoxmlBindingTest, ContentChangesAfterSigningAreListed) {
    const std::string ppt = Signed(OoxmlKind::okPowerPoint, "p.pptx", *FKey);
    const TBindingCheck slide = VerifyBinding(
        Rezip(ppt, "p1.pptx", {{"set", "ppt/slides/slide1.xml", "<p:sld xmlns:p=\"x\"/>"}}));
    EXPECT_EQ(slide.State, TBindingState::bsChanged);
    EXPECT_EQ(slide.Detail, "changed: ppt/slides/slide1.xml");
    ExpectFields(slide, true, "slide");

    const std::string doc = Signed(OoxmlKind::okWord, "d.docx", *FKey);
    const TBindingCheck moved = VerifyBinding(
        Rezip(doc, "d1.docx",
              {{"delete", "word/media/image1.png"}, {"add", "word/header1.xml", "<w:hdr/>"}}));
    EXPECT_EQ(moved.State, TBindingState::bsChanged);
    EXPECT_EQ(moved.Detail, "removed: word/media/image1.png; added: word/header1.xml");

    // The header is added before the footer, yet the detail names footer7 first: names within a
    // group are sorted and do not follow the order in the ZIP file.
    const TBindingCheck all = VerifyBinding(Rezip(doc, "d2.docx",
                                                  {{"set", "word/document.xml", "<w:document/>"},
                                                   {"set", "word/styles.xml", "<w:styles/>"},
                                                   {"delete", "word/media/image1.png"},
                                                   {"add", "word/header1.xml", "<w:hdr/>"},
                                                   {"add", "word/footer7.xml", "<w:ftr/>"}}));
    EXPECT_EQ(all.State, TBindingState::bsChanged);
    EXPECT_EQ(all.Detail,
              "changed: word/document.xml, word/styles.xml; removed: word/media/image1.png; added: "
              "word/footer7.xml, "
              "word/header1.xml");
    ExpectFields(all, true, "all");

    // Another spelling of a bound name is the same part, not an added one.
    const TBindingCheck cased = VerifyBinding(Rezip(
        doc, "d3.docx",
        {{"delete", "word/media/image1.png"}, {"add", "Word/Media/IMAGE1.png", "PNG not really"}}));
    // The hash still matches because the content is the same; only the spelling of the name
    // differs.
    EXPECT_EQ(cased.State, TBindingState::bsValid) << cased.Detail;

    // Relationships, content types and unbound parts are free to change.
    const TBindingCheck free = VerifyBinding(Rezip(doc, "d4.docx",
                                                   {{"add", "word/theme/theme1.xml", "<a:theme/>"},
                                                    {"add", "customXml/item9.xml", "<other/>"}}));
    EXPECT_EQ(free.State, TBindingState::bsValid) << free.Detail;
}

// The state bsNone covers all files in which no binding is found, including missing and damaged
// ones. The verifier does not raise for them, so callers need no separate check before asking.
TEST_F(OoxmlBindingTest, UnboundOrUnreadableFilesAreNone) {
    const std::string bare = Save(Builder(OoxmlKind::okExcel), "bare.xlsx");
    EXPECT_EQ(VerifyBinding(bare).State, TBindingState::bsNone);
    rtl::WriteFileAtomic(Path("junk.docx"), "PK not a zip at all");
    EXPECT_EQ(VerifyBinding(Path("junk.docx")).State, TBindingState::bsNone);
    EXPECT_EQ(VerifyBinding(Path("missing.docx")).State, TBindingState::bsNone);
    const std::string signedDoc = Signed(OoxmlKind::okWord, "s.docx", *FKey);
    // Byte for byte the signed package under another extension, so only the file name can account
    // for the different result.
    rtl::WriteFileAtomic(Path("s.zip"), rtl::ReadFileBytes(signedDoc));
    EXPECT_EQ(VerifyBinding(Path("s.zip")).State, TBindingState::bsNone);
    const TBindingCheck none = VerifyBinding(bare);
    EXPECT_EQ(none.Detail, "");
    EXPECT_EQ(none.Signer, "");
}

// Signing a signed package binds its label anew and replaces the old binding. Signer, time and
// algorithm all change between the two rounds, so a value left over from the first would be
// noticed.
TEST_F(OoxmlBindingTest, SigningTwiceKeepsOneBinding) {
    const std::string once = Signed(OoxmlKind::okWord, "once.docx", *FKey);
    // Moves the clock on, so that the first signing time cannot pass for the second.
    FClock.Advance(60000);
    auto other = MakeSigner("EC:P-384");
    ASSERT_TRUE(CreateBinding(once, Path("twice.docx"), other.get()));
    const TBindingCheck c = VerifyBinding(Path("twice.docx"));
    EXPECT_EQ(c.State, TBindingState::bsValid) << c.Detail;
    EXPECT_EQ(c.SignerId, other->GetCertificateID());
    EXPECT_EQ(rtl::DateTimeToUnixMs(c.SignedAt), rtl::DateTimeToUnixMs(FClock.NowUtc()));
    const std::string stored = StoredLabel(Path("twice.docx"));
    // Counts of one show that the new element wraps the label itself; wrapping the old element
    // would leave a second "binding" and "statement" inside it.
    EXPECT_EQ(testkit::CountOccurrences(stored, "\"binding\""), 1u);
    EXPECT_EQ(testkit::CountOccurrences(stored, "\"statement\""), 1u);
    EXPECT_EQ(ReadStanagLabel(Path("twice.docx")), ParseObject(kLabel)->ToJSON());
}

TEST_F(OoxmlBindingTest, WritingTheMarkingAgainChangesTheBinding) {
    for (OoxmlKind kind : {OoxmlKind::okWord, OoxmlKind::okExcel, OoxmlKind::okPowerPoint}) {
        const std::string ext = ExtOf(kind);
        const std::string path = Signed(kind, "w" + ext, *FKey);
        // An empty label argument leaves the label item and its binding in place, so the verifier
        // still finds the signature and reports the custom properties as changed.
        ASSERT_TRUE(
            WriteClassificationProperty(path, Path("m" + ext), kProp, R"({"class":"C"})", ""));
        const TBindingCheck marking = VerifyBinding(Path("m" + ext));
        EXPECT_EQ(marking.State, TBindingState::bsChanged) << ext;
        EXPECT_EQ(marking.Detail, "changed: docProps/custom.xml") << ext;
        // With a label given, the item is written again as a bare label. The old binding goes with
        // it, so the result is bsNone and not bsChanged, even though this is the very label that
        // was signed.
        ASSERT_TRUE(
            WriteClassificationProperty(path, Path("l" + ext), kProp, R"({"class":"C"})", kLabel));
        EXPECT_EQ(VerifyBinding(Path("l" + ext)).State, TBindingState::bsNone) << ext;
    }
}

// Refusals come in two kinds: unsuitable input makes CreateBinding return false, while keys that
// cannot sign and unreadable packages raise. In both cases no destination file may appear or
// change.
TEST_F(OoxmlBindingTest, RefusalsWriteNothing) {
    const std::string src = Save(Builder(OoxmlKind::okWord), "src.docx");
    auto noName = MakeSigner("ED25519");
    // The row below needs a signer whose algorithm has no name. The ASSERT stops the test if
    // Ed25519 ever gets one, as the row would then check nothing.
    ASSERT_EQ(SigAlgToText(noName->GetSigAlg()), "UNKNOWN");
    const std::string plain = Save(OoxmlBuilder(OoxmlKind::okWord), "plain.docx");
    // Here "cls" stands at the top level of the label, so there is no "ocl" to copy into the
    // signed payload.
    const std::string noOcl = Save(Builder(OoxmlKind::okWord, R"({"cls":"R"})"), "noocl.docx");
    const std::string twice =
        Save(Builder(OoxmlKind::okWord, R"({"ocl":{"cls":"R","cls":"C"}})"), "twice.docx");
    // The same bytes as the source that can be signed, so the extension alone causes the refusal.
    rtl::WriteFileAtomic(Path("src.txt"), rtl::ReadFileBytes(src));
    // The two halves behave differently: a certificate without its private key raises when
    // signing, while a key without a certificate is refused with false.
    auto certOnly = TCertLoader::LoadFromBase64(FKey->GetCertificateBase64());
    TOpenSSLCert keyOnly(testkit::MakeKey("EC:P-256").release(), true, nullptr, "key.pem");
    struct Row {
        const char* what;
        std::string source;
        const TOpenSSLCert* key;
    } rows[] = {
        {"no certificate", src, nullptr},
        {"a key without a certificate", src, &keyOnly},
        {"an algorithm without a name", src, noName.get()},
        {"not an Office package file", Path("src.txt"), FKey.get()},
        {"no label item", plain, FKey.get()},
        {"a label without ocl", noOcl, FKey.get()},
        {"a label holding a name twice", twice, FKey.get()},
        {"the source as destination", src, FKey.get()},
    };
    for (const Row& r : rows) {
        // For the last row the destination is the source itself. The check for out.docx says
        // little there; the verification of src after the loop shows that the source was not
        // signed in place.
        const std::string dst =
            std::string(r.what) == "the source as destination" ? src : Path("out.docx");
        EXPECT_FALSE(CreateBinding(r.source, dst, r.key)) << r.what;
        EXPECT_FALSE(rtl::FileExists(Path("out.docx"))) << r.what;
    }
    EXPECT_EQ(VerifyBinding(src).State, TBindingState::bsNone);
    // An existing destination stays as it was.
    rtl::WriteFileAtomic(Path("out.docx"), "keep");
    EXPECT_FALSE(CreateBinding(src, Path("out.docx"), FKey.get()));
    EXPECT_EQ(rtl::ReadFileBytes(Path("out.docx")), "keep");
    // Removed because the check below that nothing was written looks for this same file.
    rtl::DeleteFile(Path("out.docx"));

    // Keys that cannot sign raise.
    EXPECT_EQ(testkit::ErrorOf([&] { CreateBinding(src, Path("out.docx"), certOnly.get()); }),
              "Private key required.");
    auto weak = MakeSigner("RSA:1024");
    EXPECT_EQ(testkit::ErrorOf([&] { CreateBinding(src, Path("out.docx"), weak.get()); }),
              "RSA key of 1024 bits is too short: at least 2048 bits are required.");
    EXPECT_FALSE(rtl::FileExists(Path("out.docx")));
    // A package whose directory fails its test raises.
    rtl::WriteFileAtomic(Path("junk.docx"), "not a zip");
    EXPECT_NE(
        testkit::ErrorOf([&] { CreateBinding(Path("junk.docx"), Path("out.docx"), FKey.get()); }),
        "");
}

// ---- the verifier's steps, one broken binding each ----

TEST_F(OoxmlBindingTest, EachVerifierStepHasItsResult) {
    // Each row starts from this one signed package and breaks a single thing, so its result
    // belongs to one step of the verifier. The rows follow the order of those steps.
    const std::string good = Signed(OoxmlKind::okWord, "good.docx", *FKey);
    auto p384 = MakeSigner("EC:P-384");
    const TOpenSSLCert& key = *FKey;
    // Builds a row's edit that changes header or payload and signs again with the right key, so
    // that the signature holds and the verifier gets as far as the edited content. The returned
    // lambda runs later, in the loop, so it keeps copies of both edits and refers only to the key,
    // which lives as long as the fixture.
    auto jwsEdit = [&](const TEdit& header, const TEdit& payload) {
        return [&key, header, payload](rtl::TJSONObject& e) {
            SetJws(e, Resign(JwsOf(e), key, header, payload));
        };
    };
    using S = TBindingState;
    // Kept tells whether the signer is still reported. It is for a signature that does not verify,
    // a stored label that differs and changed parts, but not for content in the wrong form, even
    // when its signature is good. The statement row deletes index 2 because "value" follows
    // "schema" and "format".
    struct Row {
        const char* what;
        std::function<void(rtl::TJSONObject&)> edit;  // null: the text below is stored instead
        std::string text;
        S state;
        std::string detail;
        bool kept;
    } rows[] = {
        {"not JSON", nullptr, R"({"binding": )", S::bsInvalid, "the binding cannot be read", false},
        {"a name twice", nullptr, R"({"binding":{},"binding":{}})", S::bsInvalid,
         "the binding cannot be read", false},
        {"no statement value", [](rtl::TJSONObject& e) { Obj(&e, "statement")->Delete(2); }, "",
         S::bsInvalid, "the binding is not in the expected form", false},
        {"another profile",
         [&](rtl::TJSONObject& e) {
             Replace(*Obj(Obj(&e, "binding"), "bdo"), "prf", JStr("SV-TDF-1.0"));
         },
         "", S::bsInvalid, "the binding is not in the expected form", false},
        {"two bdis",
         [](rtl::TJSONObject& e) {
             // The second entry is an exact copy with a good signature, so it is the number of
             // entries that is refused.
             rtl::TJSONArray* a = Obj(Obj(&e, "binding"), "bdo")->Get("bdis")->AsArray();
             a->Add(a->Items(0)->Clone());
         },
         "", S::bsInvalid, "the binding is not in the expected form", false},
        {"two pieces", [](rtl::TJSONObject& e) { SetJws(e, "a.b"); }, "", S::bsInvalid,
         "the signature is not a JWS", false},
        {"an empty fourth piece", [](rtl::TJSONObject& e) { SetJws(e, JwsOf(e) + "."); }, "",
         S::bsInvalid, "the signature is not a JWS", false},
        {"not base64url", [](rtl::TJSONObject& e) { SetJws(e, "e30*.e30.AA"); }, "", S::bsInvalid,
         "the signature cannot be read", false},
        {"a header that is an array",
         [](rtl::TJSONObject& e) { SetJws(e, rtl::Base64UrlEncode("[1]") + ".e30.AA"); }, "",
         S::bsInvalid, "the signature cannot be read", false},
        {"a header member twice",
         [&](rtl::TJSONObject& e) {
             // The repeated name is given as text, and Resign signs exactly this text; the header
             // is refused before the signature matters.
             SetJws(e, Resign(JwsOf(e), key, nullptr, nullptr,
                              R"({"alg":"ES256","alg":"ES256","x5c":["x"]})"));
         },
         "", S::bsInvalid, "the signature cannot be read", false},
        {"alg UNKNOWN",
         jwsEdit([&](rtl::TJSONObject& h) { Replace(h, "alg", JStr("UNKNOWN")); }, nullptr), "",
         S::bsInvalid, "the signature has no signer or an unknown algorithm", false},
        {"two x5c",
         jwsEdit(
             [](rtl::TJSONObject& h) {
                 h.Get("x5c")->AsArray()->Add(h.Get("x5c")->AsArray()->Items(0)->Clone());
             },
             nullptr),
         "", S::bsInvalid, "the signature has no signer or an unknown algorithm", false},
        {"an x5c without certificate",
         jwsEdit([](rtl::TJSONObject& h) { Replace(h, "x5c", rtl::ParseJSONValue(R"(["AAAA"])")); },
                 nullptr),
         "", S::bsInvalid, "the signature has no signer or an unknown algorithm", false},
        {"another key's algorithm",
         jwsEdit([](rtl::TJSONObject& h) { Replace(h, "alg", JStr("ES384")); }, nullptr), "",
         S::bsInvalid, "the algorithm does not match the signer's key", false},
        {"signed by another key",
         [&](rtl::TJSONObject& e) { SetJws(e, Resign(JwsOf(e), *p384, nullptr, nullptr)); }, "",
         S::bsInvalid, "the signature is not valid", true},
        {"one character of the signature",
         [](rtl::TJSONObject& e) {
             std::string jws = JwsOf(e);
             // Changes the fifth character from the end and not the last. A 64-byte signature
             // takes 86 characters, or 516 bits, so the last character carries 4 unused bits and
             // changing it might not change the signature. Choosing between A and B makes sure the
             // character really differs.
             jws[jws.size() - 5] = jws[jws.size() - 5] == 'A' ? 'B' : 'A';
             SetJws(e, jws);
         },
         "", S::bsInvalid, "the signature is not valid", true},
        {"a signature one byte short",
         [](rtl::TJSONObject& e) {
             const std::vector<std::string> p = rtl::SplitString(JwsOf(e), '.');
             const std::string sig = *rtl::Base64UrlDecode(p[2]);
             // Leaves 63 of the 64 bytes. The text still decodes, so the result is an invalid
             // signature with a known signer, not an unreadable one.
             SetJws(e,
                    p[0] + "." + p[1] + "." + rtl::Base64UrlEncode(sig.substr(0, sig.size() - 1)));
         },
         "", S::bsInvalid, "the signature is not valid", true},
        {"no mbs", jwsEdit(nullptr, [](rtl::TJSONObject& p) { p.Delete(0); }), "", S::bsInvalid,
         "the signed content is not in the expected form", false},
        {"mds without ocl",
         jwsEdit(nullptr,
                 [](rtl::TJSONObject& p) {
                     // Index 1 is "ocl", as "@context" comes first in the canonical payload.
                     Obj(p.Get("mbs")->AsArray()->Items(0)->AsObject(), "mds")->Delete(1);
                 }),
         "", S::bsInvalid, "the signed content is not in the expected form", false},
        {"the stored label changed",
         [](rtl::TJSONObject& e) {
             // Only the stored copy of the label is edited and nothing is signed again. The
             // signature covers the label through the "ocl" in its payload and so stays valid;
             // comparing the two copies is what reveals the change.
             Replace(*Obj(Obj(Obj(&e, "statement"), "value"), "ocl"), "cls",
                     std::make_unique<rtl::TJSONString>("SECRET"));
         },
         "", S::bsInvalid, "the stored label differs from the signed one", true},
        {"a part reference that is a number",
         jwsEdit(nullptr,
                 [](rtl::TJSONObject& p) {
                     // Inserted between good references, so a verifier that looked only at the
                     // first or the last one would miss it.
                     Dtrs(p)->Insert(1, std::make_unique<rtl::TJSONNumber>(1));
                 }),
         "", S::bsInvalid, "a part reference is not in the expected form", false},
        {"a file URI",
         jwsEdit(nullptr,
                 [](rtl::TJSONObject& p) {
                     Replace(*Dtrs(p)->Items(0)->AsObject(), "uri",
                             std::make_unique<rtl::TJSONString>("file:///docProps/app.xml"));
                 }),
         "", S::bsInvalid, "a part reference is not a pack URI", false},
        {"an upper-case pack URI",
         jwsEdit(nullptr,
                 [](rtl::TJSONObject& p) {
                     // The scheme is compared with its case, unlike part names, where another
                     // spelling counts as the same part.
                     Replace(*Dtrs(p)->Items(0)->AsObject(), "uri",
                             std::make_unique<rtl::TJSONString>("PACK:///docProps/app.xml"));
                 }),
         "", S::bsInvalid, "a part reference is not a pack URI", false},
        {"another hash name",
         jwsEdit(nullptr,
                 [](rtl::TJSONObject& p) {
                     // An algorithm name other than the one the header calls for is reported as a
                     // change of that part, and not as a malformed reference.
                     Replace(*Dtrs(p)->Items(0)->AsObject(), "alg",
                             std::make_unique<rtl::TJSONString>("sha-1"));
                 }),
         "", S::bsChanged, "changed: docProps/app.xml", true},
        {"a part that is gone and one unlisted",
         jwsEdit(nullptr,
                 [](rtl::TJSONObject& p) {
                     // Renaming the first reference has two effects: word/gone.xml is listed but
                     // missing, and docProps/app.xml is present but no longer listed. The expected
                     // detail names both.
                     rtl::TJSONObject* d = Dtrs(p)->Items(0)->AsObject();
                     Replace(*d, "uri",
                             std::make_unique<rtl::TJSONString>("pack:///word/gone.xml"));
                 }),
         "", S::bsChanged, "removed: word/gone.xml; added: docProps/app.xml", true},
    };
    int n = 0;
    for (const Row& r : rows) {
        const std::string name = "row" + std::to_string(n++) + ".docx";
        const std::string path =
            r.edit ? WithElement(good, name, r.edit) : WithItemText(good, name, r.text);
        TBindingCheck c;
        // The verifier must turn each of these bindings into a result without raising. If it
        // raised, c would keep its default values and the checks below would fail as well.
        EXPECT_EQ(testkit::ErrorOf([&] { c = VerifyBinding(path); }), "") << r.what;
        EXPECT_EQ(c.State, r.state) << r.what;
        EXPECT_EQ(c.Detail, r.detail) << r.what;
        ExpectFields(c, r.kept, r.what);
    }
}

// ---- packages tampered with by another ZIP writer ----

TEST_F(OoxmlBindingTest, TamperedPackagesAreCaughtWithoutRaising) {
    const std::string doc = Signed(OoxmlKind::okWord, "t.docx", *FKey);
    const std::string item = LabelItemName(doc);
    const std::string element = StoredLabel(doc);
    auto withOcl = [&](const std::string& extra) {
        std::string e = element;
        // The search text "ocl":{ has 7 characters, so the insertion point lies just behind the
        // brace and the extra text becomes the first member. It ends with a comma for that reason.
        // The first match is the label in the statement, as the signed copy is encoded in the JWS.
        const std::size_t at = e.find("\"ocl\":{") + 7;
        return WrapStanagXml(e.insert(at, extra));
    };
    // A marking of class U against the signed class R. The settings part is not among those that
    // BoundParts returns, yet a document variable that contradicts the marking has to be reported.
    const std::string docVarSettings =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:settings "
        "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/"
        "main\"><w:docVars><w:docVar w:name=\"" +
        kProp + "\" w:val=\"{&quot;class&quot;:&quot;U&quot;}\"/></w:docVars></w:settings>";
    // Parts are taken by position: index 1 is the package relationships and index 0, used below,
    // the content types. The ASSERT makes sure that the replacement has something to replace;
    // otherwise the row would test an unchanged package.
    std::string rels = testkit::ReadPackage(doc)[1].content;
    ASSERT_NE(rels.find("Target=\"word/document.xml\""), std::string::npos) << rels;
    rels = rtl::StringReplaceAll(rels, "Target=\"word/document.xml\"",
                                 "Target=\"word/document2.xml\"");
    std::string types = testkit::ReadPackage(doc)[0].content;
    // The new main part needs a content type as well, so that the readers asked at the end of this
    // test accept it as the document.
    types = rtl::StringReplaceAll(
        types, "</Types>",
        "<Override PartName=\"/word/document2.xml\" "
        "ContentType=\"application/"
        "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>");
    const std::string newMain =
        "<w:document "
        "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/"
        "main\"><w:body><w:p><w:r><w:t>"
        "Replaced text</w:t></w:r></w:p></w:body></w:document>";
    // The same binding signed again, with an issue time far beyond any date.
    auto e17 = ParseObject(element);
    // The number is given as text so that its digits reach the header as written. The binding is
    // properly signed, so the time is the only odd thing about it.
    SetJws(*e17, Resign(
                     JwsOf(*e17), *FKey,
                     [](rtl::TJSONObject& h) {
                         Replace(h, "iat", rtl::TJSONNumber::FromText("100000000000000000"));
                     },
                     nullptr));

    using S = TBindingState;
    struct Row {
        const char* what;
        // In the row with the large item, 17 << 20 is 17,825,792 zero bytes, passed as a count.
        // That item is inserted before the label, so the search meets it first and cannot tell
        // whether it holds a label; the result is bsInvalid and not bsNone.
        std::vector<TOp> ops;
        S state;
        std::string detail;
    } rows[] = {
        {"a document variable with another marking",
         {{"set", "word/settings.xml", docVarSettings}},
         S::bsChanged,
         "changed: word/settings.xml"},
        {"the package relationships naming a new main part",
         {{"add", "word/document2.xml", newMain},
          {"set", "_rels/.rels", rels},
          {"set", "[Content_Types].xml", types}},
         S::bsChanged,
         "changed: _rels/.rels"},
        {"a second entry of a bound name",
         {{"add", "word/document.xml", newMain}},
         S::bsInvalid,
         "the package holds two parts named word/document.xml"},
        {"a second entry of a bound name in other letters",
         {{"add", "WORD/Document.XML", newMain}},
         S::bsInvalid,
         "the package holds two parts named word/document.xml"},
        {"a 17 MiB unbound item before the label",
         {{"before", "customXml/item0.xml", "", 17 << 20, item}},
         S::bsInvalid,
         "a custom XML item cannot be read: ZIP entry exceeds the supported resource limits."},
        {"a label holding the word binding",
         {{"set", item, WrapStanagXml(R"({"ocl":{"cls":"R","note":"binding"}})")}},
         S::bsNone,
         ""},
        {"a fractional number in the stored label",
         {{"set", item, withOcl("\"n\":1.5,")}},
         S::bsChanged,
         "the stored label differs from the signed one"},
        {"an issue time of 10^17", {{"set", item, WrapStanagXml(e17->ToJSON())}}, S::bsValid, ""},
    };
    int n = 0;
    for (const Row& r : rows) {
        // Files are named after the row's position, and the check after the loop opens t1.docx.
        // The relationships row therefore has to stay second in the table.
        const std::string path = Rezip(doc, "t" + std::to_string(n++) + ".docx", r.ops);
        TBindingCheck c;
        EXPECT_EQ(testkit::ErrorOf([&] { c = VerifyBinding(path); }), "") << r.what;
        EXPECT_EQ(c.State, r.state) << r.what;
        EXPECT_EQ(c.Detail, r.detail) << r.what;
        if (r.state == S::bsValid) {
            // The only valid row is the one with the issue time of 10^17. The binding holds, but
            // the time cannot be expressed as a date and is reported as 0.
            EXPECT_EQ(c.SignedAt, 0) << r.what;
        }
    }
    // What makes the relationship row matter: Word's readers show the new main part.
    EXPECT_EQ(Run({"/usr/bin/python3", "-c",
                   "import sys, docx; print(' '.join(p.text for p in "
                   "docx.Document(sys.argv[1]).paragraphs))",
                   Path("t1.docx")}),
              0)
        << FLastOutput;
    EXPECT_EQ(rtl::Trim(FLastOutput), "Replaced text");
    // Unchanged, the same round trip through Python verifies.
    EXPECT_EQ(VerifyBinding(Rezip(doc, "same.docx", {})).State, S::bsValid);
}

// ---- independent oracles ----

// Selects the bound parts by the patterns, sorts them by UTF-16 code units and hashes
// them as the binding's header says, then compares with the signed "dtrs".
const char* const kDtrsOracle = R"PY(
import base64, hashlib, html, json, re, sys, zipfile
PATTERNS = [r'^word/document\.xml$', r'^word/styles\.xml$', r'^word/header\d+\.xml$', r'^word/footer\d+\.xml$',
  r'^word/media/[^/]+$', r'^word/footnotes\.xml$', r'^word/endnotes\.xml$', r'^word/comments\.xml$',
  r'^word/commentsExtended\.xml$', r'^xl/workbook\.xml$', r'^xl/styles\.xml$', r'^xl/sharedStrings\.xml$',
  r'^xl/worksheets/sheet\d+\.xml$', r'^xl/charts/(chart|colors|styles?)\d+\.xml$', r'^xl/pivotTables/pivotTable\d+\.xml$',
  r'^xl/comments\d+\.xml$', r'^xl/media/[^/]+$', r'^ppt/presentation\.xml$', r'^ppt/slides/slide\d+\.xml$',
  r'^ppt/slideLayouts/slideLayout\d+\.xml$', r'^ppt/slideMasters?/slideMaster\d+\.xml$', r'^ppt/comments/[^/]+\.xml$',
  r'^ppt/media/[^/]+$', r'^ppt/(presProps|viewProps)\.xml$', r'^docProps/(core|app|custom)\.xml$']
def unb64(s):
    return base64.urlsafe_b64decode(s + '=' * (-len(s) % 4))
z = zipfile.ZipFile(sys.argv[1])
names = z.namelist()
item = [n for n in names if n.startswith('customXml/item') and 'itemProps' not in n and b'stanag4774' in z.read(n)][0]
text = re.search(r'<(?:\w+:)?stanag4774\b[^>]*>(.*?)</(?:\w+:)?stanag4774\s*>', z.read(item).decode('utf-8'), re.S).group(1)
element = json.loads(html.unescape(text).strip())
header_b64, payload_b64, _ = element['binding']['bdo']['bdis'][0]['bdi'].split('.')
alg = json.loads(unb64(header_b64))['alg']
dtrs = json.loads(unb64(payload_b64))['mbs'][0]['dtrs']
bound = sorted([n for n in names if any(re.match(p, n, re.I) for p in PATTERNS)], key=lambda n: n.encode('utf-16-be'))
h = {'256': hashlib.sha256, '384': hashlib.sha384, '512': hashlib.sha512}[alg[-3:]]
want = [{'cty': 'octet-stream', 'uri': 'pack:///' + n,
         'hash': base64.urlsafe_b64encode(h(z.read(n)).digest()).decode().rstrip('='), 'alg': 'sha-' + alg[-3:]}
        for n in bound]
if dtrs != want:
    print(json.dumps(dtrs, indent=1)); print(json.dumps(want, indent=1)); sys.exit(1)
print(len(want))
)PY";

// Compares the signed part references with a list that Python builds from its own patterns,
// sorting and hashing. When the set of bound parts changes, the patterns in the script have to
// change with it.
TEST_F(OoxmlBindingTest, PythonRecomputesTheBoundPartsAndHashes) {
    OoxmlBuilder b = Builder(OoxmlKind::okWord);
    // The extra names test matching and order: two characters that sort differently in UTF-8 and
    // UTF-16, upper-case spellings, and a subfolder that is not bound. The file in xl/media is
    // bound although this is a Word package, since the patterns apply whatever the kind.
    b.Part("word/media/\xef\xbd\x9e.png", "fullwidth tilde", "")
        .Part("word/media/\xf0\x9f\x98\x80.png", "beyond the BMP", "")
        .Part("word/media/Zeta.PNG", "zeta", "")
        .Part("word/Footer12.xml", "<w:ftr/>", "")
        .Part("word/media/sub/unbound.png", "not bound", "")
        .Part("xl/media/a.bin", "another folder", "");
    const std::string src = Save(b, "o.docx");
    int n = 0;
    // Together the four keys cover all three hash lengths: the P-256 and RSA keys use SHA-256,
    // P-384 uses SHA-384 and P-521 uses SHA-512.
    for (const char* kind : {"EC:P-256", "EC:P-384", "EC:P-521", "RSA:2048"}) {
        auto key = MakeSigner(kind);
        const std::string out = Path("o" + std::to_string(n++) + ".docx");
        ASSERT_TRUE(CreateBinding(src, out, key.get()));
        EXPECT_EQ(Run({"/usr/bin/python3", "-c", kDtrsOracle, out}), 0) << kind << FLastOutput;
        // On success the script prints how many parts it found. Comparing that with BoundParts
        // ties the code's own selection to the script's as well.
        EXPECT_EQ(rtl::Trim(FLastOutput), std::to_string(BoundParts(*OpenPackage(out)).size()))
            << kind;
    }
    for (OoxmlKind kind : {OoxmlKind::okExcel, OoxmlKind::okPowerPoint}) {
        const std::string out = Signed(kind, std::string("k") + ExtOf(kind), *FKey);
        EXPECT_EQ(Run({"/usr/bin/python3", "-c", kDtrsOracle, out}), 0) << FLastOutput;
    }
}

// Verifies the JWS with the openssl command line: the public key from the "x5c"
// certificate, the raw EC signature turned into DER here.
const char* const kJwsOracle = R"PY(
import base64, html, json, os, re, subprocess, sys, zipfile
def unb64(s):
    return base64.urlsafe_b64decode(s + '=' * (-len(s) % 4))
def der_int(b):
    b = b.lstrip(b'\0') or b'\0'
    if b[0] & 0x80: b = b'\0' + b
    return b'\x02' + der_len(len(b)) + b
def der_len(n):
    return bytes([n]) if n < 128 else bytes([0x81, n]) if n < 256 else bytes([0x82, n >> 8, n & 255])
path, work = sys.argv[1], sys.argv[2]
z = zipfile.ZipFile(path)
item = [n for n in z.namelist() if n.startswith('customXml/item') and 'itemProps' not in n and b'stanag4774' in z.read(n)][0]
text = re.search(r'<(?:\w+:)?stanag4774\b[^>]*>(.*?)</(?:\w+:)?stanag4774\s*>', z.read(item).decode('utf-8'), re.S).group(1)
jws = json.loads(html.unescape(text).strip())['binding']['bdo']['bdis'][0]['bdi']
h, p, s = jws.split('.')
header = json.loads(unb64(h))
sig = unb64(s)
if header['alg'].startswith('ES'):
    half = len(sig) // 2
    body = der_int(sig[:half]) + der_int(sig[half:])
    sig = b'\x30' + der_len(len(body)) + body
open(os.path.join(work, 'cert.der'), 'wb').write(base64.b64decode(header['x5c'][0]))
open(os.path.join(work, 'input'), 'wb').write((h + '.' + p).encode('ascii'))
open(os.path.join(work, 'sig'), 'wb').write(sig)
pub = subprocess.run(['/usr/bin/openssl', 'x509', '-inform', 'DER', '-in', os.path.join(work, 'cert.der'), '-pubkey', '-noout'],
                     check=True, capture_output=True).stdout
open(os.path.join(work, 'pub.pem'), 'wb').write(pub)
r = subprocess.run(['/usr/bin/openssl', 'dgst', '-sha' + header['alg'][-3:], '-verify', os.path.join(work, 'pub.pem'),
                    '-signature', os.path.join(work, 'sig'), os.path.join(work, 'input')], capture_output=True, text=True)
print(header['alg'], r.stdout.strip(), r.stderr.strip())
sys.exit(r.returncode)
)PY";

// Has OpenSSL's command line check the signature with nothing but the certificate from the header,
// so that an error shared by signing and verifying here cannot hide.
TEST_F(OoxmlBindingTest, OpensslVerifiesTheSignature) {
    const std::string src = Save(Builder(OoxmlKind::okExcel), "j.xlsx");
    // The digits in the algorithm name are the hash length and not the curve size, which is why
    // P-521 goes with ES512.
    for (const auto& [kind, alg] :
         std::vector<std::pair<std::string, std::string>>{{"EC:P-256", "ES256"},
                                                          {"EC:P-384", "ES384"},
                                                          {"EC:P-521", "ES512"},
                                                          {"RSA:2048", "RS256"}}) {
        auto key = MakeSigner(kind);
        const std::string out = Path(alg + ".xlsx");
        ASSERT_TRUE(CreateBinding(src, out, key.get()));
        EXPECT_EQ(VerifyBinding(out).State, TBindingState::bsValid) << alg;
        // The script writes its certificate, key, input and signature files into the test's
        // temporary folder and overwrites them for each key.
        EXPECT_EQ(Run({"/usr/bin/python3", "-c", kJwsOracle, out, FTemp.Dir()}), 0) << FLastOutput;
        // " Verified OK" with its leading space has 12 characters. Only the start of the output is
        // compared, since anything OpenSSL writes to its error stream follows it.
        EXPECT_EQ(FLastOutput.substr(0, alg.size() + 12), alg + " Verified OK") << FLastOutput;
    }
}

// Signing rewrites the label item inside the package, so this checks that the item is still
// well-formed XML and that other programs still open the files and find their content.
TEST_F(OoxmlBindingTest, SignedFilesStayWellFormedAndOpen) {
    const std::string docx = Signed(OoxmlKind::okWord, "x.docx", *FKey);
    const std::string xlsx = Signed(OoxmlKind::okExcel, "x.xlsx", *FKey);
    const std::string pptx = Signed(OoxmlKind::okPowerPoint, "x.pptx", *FKey);
    for (const std::string& path : {docx, xlsx, pptx}) {
        const std::string item = LabelItemName(path);
        for (const testkit::OoxmlPart& part : testkit::ReadPackage(path)) {
            // Only the label item is checked, as it is the part that signing writes.
            if (part.name != item) continue;
            rtl::WriteFileAtomic(Path("item.xml"), part.content);
            EXPECT_EQ(Run({"/usr/bin/xmllint", "--noout", Path("item.xml")}), 0) << FLastOutput;
        }
    }
    EXPECT_EQ(
        Run({"/usr/bin/python3", "-c",
             "import sys, docx, openpyxl\n"
             "assert 'Sorvane test document' in docx.Document(sys.argv[1]).paragraphs[0].text\n"
             "assert openpyxl.load_workbook(sys.argv[2]).active['A1'].value == 'Sorvane test "
             "workbook'\n",
             docx, xlsx}),
        0)
        << FLastOutput;
    // The presentation, which nothing else here opens.
    if (!rtl::FileExists("/usr/bin/soffice")) GTEST_SKIP() << "LibreOffice is not installed";
    const std::string profile = "-env:UserInstallation=file://" + Path("lo-profile");
    EXPECT_EQ(Run({"/usr/bin/soffice", profile, "--headless", "--convert-to", "pdf", "--outdir",
                   Path("pdf"), pptx}),
              0)
        << FLastOutput;
    // LibreOffice can end with exit code 0 without having written anything, so the output file is
    // checked too.
    EXPECT_TRUE(rtl::FileExists(Path("pdf/x.pdf"))) << FLastOutput;
}

}  // namespace
