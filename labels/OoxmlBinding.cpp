/*
 * Signs the label of an Office package together with hashes of its content parts, and later checks
 * such a signature against the package. CreateBinding takes the stored label, hashes the parts
 * chosen by BoundParts, signs both as a compact JWS and writes a copy whose label item carries
 * label and signature. VerifyBinding runs TVerifier the other way: item, form, signer, signature,
 * then the signed label against the stored one and the signed hashes against the parts. Both
 * directions share BoundParts, HashPart, HashAlgName and the type and profile constants, so
 * changing one of these also changes the outcome for files bound earlier.
 */
#include "labels/OoxmlBinding.h"

#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <set>
#include <string_view>

#include "core/JsonUtils.h"
#include "labels/LabelReader.h"
#include "labels/LabelWriter.h"
#include "labels/OoxmlPackage.h"
#include "platform/rtl/Base64.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/Strings.h"
#include "protection/Crypto.OpenSSL.Primitives.h"

namespace sorvane {

namespace {

using rtl::TJSONArray;
using rtl::TJSONObject;
using rtl::TJSONValue;

constexpr const char* LabelSchema = "urn:nato:stanag:4774:7:A:1:iepd:confidentiality-label:json";
constexpr const char* LabelFormat = "json-structured";
constexpr const char* BindingMethod = "stanag4778";
// Written into each binding and compared exactly by the verifier, as is BindingProfile. With a
// different text here, files bound before would end as NotInForm.
constexpr const char* BindingType = "urn:nato:stanag:4778:bindingInformation:1:0";
constexpr const char* BindingProfile = "Sorvane-OOXML-1.0";
constexpr const char* MetadataBase = "urn:nato:stanag:5636:A:1:elements:json";
constexpr const char* JwsType = "JOSE";
constexpr const char* JwsContentType = "vnd.nato.bindingdataobject+json";
constexpr const char* PartContentType = "octet-stream";
constexpr std::string_view PackUriPrefix = "pack:///";

// The content parts a binding covers; compared without regard to case. The label item,
// relationships and content types stay unbound, so that the label can be rewritten and
// other tools may add their own relationships.
constexpr std::array<std::string_view, 25> BoundPartPatterns = {
    R"(^word/document\.xml$)",
    R"(^word/styles\.xml$)",
    R"(^word/header\d+\.xml$)",
    R"(^word/footer\d+\.xml$)",
    R"(^word/media/[^/]+$)",
    R"(^word/footnotes\.xml$)",
    R"(^word/endnotes\.xml$)",
    R"(^word/comments\.xml$)",
    R"(^word/commentsExtended\.xml$)",
    R"(^xl/workbook\.xml$)",
    R"(^xl/styles\.xml$)",
    R"(^xl/sharedStrings\.xml$)",
    R"(^xl/worksheets/sheet\d+\.xml$)",
    R"(^xl/charts/(chart|colors|styles?)\d+\.xml$)",
    R"(^xl/pivotTables/pivotTable\d+\.xml$)",
    R"(^xl/comments\d+\.xml$)",
    R"(^xl/media/[^/]+$)",
    R"(^ppt/presentation\.xml$)",
    R"(^ppt/slides/slide\d+\.xml$)",
    R"(^ppt/slideLayouts/slideLayout\d+\.xml$)",
    R"(^ppt/slideMasters?/slideMaster\d+\.xml$)",
    R"(^ppt/comments/[^/]+\.xml$)",
    R"(^ppt/media/[^/]+$)",
    R"(^ppt/(presProps|viewProps)\.xml$)",
    R"(^docProps/(core|app|custom)\.xml$)",
};

// The verifier accepts only these names, in this exact case, so a header with "none" or an HMAC
// algorithm ends as NoSigner. The last three digits of a name also choose the hash for the parts,
// see HashPart and HashAlgName.
const std::array<const char*, 6> SignatureAlgs = {"ES256", "ES384", "ES512",
                                                  "RS256", "RS384", "RS512"};

// The texts of the verifier's results.
constexpr const char* NotReadable = "the binding cannot be read";
constexpr const char* NotInForm = "the binding is not in the expected form";
constexpr const char* NotJws = "the signature is not a JWS";
constexpr const char* SignatureUnreadable = "the signature cannot be read";
constexpr const char* NoSigner = "the signature has no signer or an unknown algorithm";
constexpr const char* AlgMismatch = "the algorithm does not match the signer's key";
constexpr const char* SignatureInvalid = "the signature is not valid";
constexpr const char* ContentNotInForm = "the signed content is not in the expected form";
constexpr const char* LabelDiffers = "the stored label differs from the signed one";
constexpr const char* ReferenceNotInForm = "a part reference is not in the expected form";
constexpr const char* ReferenceNotPackUri = "a part reference is not a pack URI";

// Unix seconds of the first and last second that TDateTime shows (0001-01-01 to
// 9999-12-31 23:59:59 UTC).
constexpr std::int64_t FirstUnixSecond = -62135596800;
// Both bounds are inclusive. A time within them can also be multiplied by 1000 for milliseconds
// without overflowing 64 bits.
constexpr std::int64_t LastUnixSecond = 253402300799;

std::unique_ptr<rtl::TJSONString> Text(std::string value) {
    return std::make_unique<rtl::TJSONString>(std::move(value));
}

// AsText and ToBytes copy the bytes one for one, with no change of encoding, so digests and
// signatures survive the trip through std::string that the Base64 functions need.
std::string AsText(const TBytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}
TBytes ToBytes(std::string_view text) {
    return TBytes(text.begin(), text.end());
}

// Hashes and signature texts are compared in constant time, so a forger learns nothing
// from timing.
bool SameHashText(std::string_view a, std::string_view b) {
    // CRYPTO_memcmp takes one length for both buffers, so equal sizes must be settled first. Two
    // empty texts count as equal without a call.
    return a.size() == b.size() &&
           (a.empty() || OpenSSL().CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0);
}

// Rounds down to the whole second, before 1970 too, where plain division would round towards zero:
// 1999 ms gives 1, -1 ms gives -1, -1000 ms gives -1 and -1001 ms gives -2.
std::int64_t UnixSeconds(rtl::TDateTime utc) {
    const std::int64_t ms = rtl::DateTimeToUnixMs(utc);
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

// Signed and stored JSON is parsed strictly: a member name given twice, or a lone
// surrogate, could be read differently by another verifier. Null for anything else
// than such an object.
std::unique_ptr<TJSONObject> ParseStrictObject(std::string_view text) {
    // A null result stands for every parse failure, so callers decide what it means: the verifier
    // reports an unreadable binding, CreateBinding returns false.
    try {
        return ParseJsonObject(text, "binding");
    } catch (const rtl::Exception&) {
        return nullptr;
    }
}

// A null object gives null, as does a missing member or one of another type. Lookups can therefore
// be nested, and one test at the end covers every level; ArrayOf and StringOf work the same way.
const TJSONObject* ObjectOf(const TJSONObject* obj, std::string_view name) {
    const TJSONValue* value = obj ? obj->Get(name) : nullptr;
    return value && value->IsObject() ? value->AsObject() : nullptr;
}

const TJSONArray* ArrayOf(const TJSONObject* obj, std::string_view name) {
    const TJSONValue* value = obj ? obj->Get(name) : nullptr;
    return value && value->IsArray() ? value->AsArray() : nullptr;
}

// The pointer leads into the parsed tree and is valid only while that tree lives.
const std::string* StringOf(const TJSONObject* obj, std::string_view name) {
    const TJSONValue* value = obj ? obj->Get(name) : nullptr;
    return value && value->IsString() ? &static_cast<const rtl::TJSONString*>(value)->Text()
                                      : nullptr;
}

bool StringIs(const TJSONObject* obj, std::string_view name, std::string_view expected) {
    const std::string* text = StringOf(obj, name);
    return text && *text == expected;
}

// The only element of an array that must hold exactly one object.
const TJSONObject* OneObject(const TJSONArray* items) {
    if (!items || items->Count() != 1 || !items->Items(0)->IsObject()) return nullptr;
    return items->Items(0)->AsObject();
}

bool IsSignatureAlg(const std::string& alg) {
    return std::any_of(SignatureAlgs.begin(), SignatureAlgs.end(),
                       [&](const char* name) { return alg == name; });
}

// The canonical text of a value, or nothing when it has none (a fraction, a name twice).
std::optional<std::string> CanonicalText(const TJSONValue* value) {
    // Both labels pass through here before they are compared, so member order and white space make
    // no difference.
    try {
        return AsText(TTDFCryptoEngine::GetCanonicalJSONFromValue(value));
    } catch (const rtl::Exception&) {
        return std::nullopt;
    }
}

std::string ErrorText(const std::exception& e) {
    const std::string text = e.what();
    return text.empty() ? "unknown error" : text;
}

// Gives "Name <address>", or the name alone when the certificate has no e-mail address or its
// display name is that same address, ignoring case.
std::string SignerText(const TOpenSSLCert& cert) {
    std::string text = cert.GetDisplayName();
    const std::string email = cert.GetEmailAddress();
    if (!email.empty() && !rtl::SameText(email, text)) text += " <" + email + ">";
    return text;
}

// "changed: a, b; removed: c; added: d", each group only when it has names.
std::string DifferenceText(const std::vector<std::string>& changed,
                           const std::vector<std::string>& removed,
                           const std::vector<std::string>& added) {
    std::string out;
    // The separator depends on what is already in the text, not on the group's position, so an
    // empty first group leaves no leading "; ". With only b removed and c, d added the result is
    // "removed: b; added: c, d".
    auto group = [&out](const char* title, const std::vector<std::string>& names) {
        if (names.empty()) return;
        if (!out.empty()) out += "; ";
        out += title;
        for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
    };
    group("changed: ", changed);
    group("removed: ", removed);
    group("added: ", added);
    return out;
}

// The first name that the package holds twice (also differing only in case), in the
// spelling of its first entry; '' when every name is unique.
std::string RepeatedPartName(const rtl::TZipReader& archive) {
    // Orders names without regard to case, so the set treats Word/document.xml and
    // word/document.xml as one entry.
    struct TextLess {
        bool operator()(const std::string& a, const std::string& b) const {
            return rtl::CompareText(a, b) < 0;
        }
    };
    std::set<std::string, TextLess> names;
    for (int i = 0; i < archive.FileCount(); ++i) {
        // When the name is already present, insert returns the entry that is there, which is why
        // the caller sees the first spelling and not the repeated one.
        auto [it, added] = names.insert(archive.FileName(i));
        if (!added) return *it;
    }
    return {};
}

// The raw name attributes of the custom properties, in document order.
std::vector<std::string> CustomPropertyNames(std::string_view customXml) {
    // Group 1 is the attribute text between double quotes, with entities left as they are. The
    // element may have any namespace prefix or none.
    static const TPartRegex property("<(?:[A-Za-z_][\\w.-]*:)?property\\b[^>]*\\bname=\"([^\"]*)\"",
                                     TPartRegex::rfNone);
    std::vector<std::string> names;
    TPartRegex::TGroups groups;
    // Each search resumes at the end of the previous match. A match contains at least the tag
    // name, so the position moves forward every time and the loop ends.
    for (std::size_t start = 0; property.Match(customXml, start, groups);
         start = groups[0].first + groups[0].second)
        names.emplace_back(customXml.substr(groups[1].first, groups[1].second));
    return names;
}

// What the binding itself does not cover but a reader takes for the package's content:
// the main part named by the package relationships, and a Word document variable that
// readers prefer to the bound custom property. The difference text, or ''.
std::string UnboundReaderDifference(rtl::TZipReader& archive,
                                    const std::vector<std::string>& bound) {
    // Stays empty when no main part is named or the name is refused, and both cases are then
    // reported as a changed _rels/.rels.
    std::string mainPart;
    try {
        mainPart = MainDocumentPartName(ReadPartText(archive, "_rels/.rels"));
    } catch (const ELabelWrite&) {
        // A target outside the package is no bound part either.
    }
    // The bound names come from the archive itself, so a main part that the relationships name but
    // the package does not hold fails here as well.
    const bool mainBound =
        !mainPart.empty() && std::any_of(bound.begin(), bound.end(), [&](const std::string& name) {
            return rtl::SameText(name, mainPart);
        });
    // The relationships are not hashed. If they were redirected from word/document.xml to
    // word/document2.xml, every signed hash would still hold while readers opened other content;
    // this test catches that.
    if (!mainBound) return "changed: _rels/.rels";

    // word/settings.xml is not a bound part, so a document variable could be added there without
    // touching a hash. For each custom property the value readers get is compared with the one in
    // docProps/custom.xml, and a difference means that something outside the bound part took
    // precedence.
    if (archive.IndexOf("word/settings.xml") >= 0) {
        const std::string custom = ReadPartText(archive, "docProps/custom.xml");
        for (const std::string& name : CustomPropertyNames(custom)) {
            if (GetPackageProperty(archive, name) != GetCustomProperty(custom, name))
                return "changed: word/settings.xml";
        }
    }
    return {};
}

std::unique_ptr<TJSONObject> BuildHeader(const std::string& alg, const TOpenSSLCert& cert) {
    auto header = std::make_unique<TJSONObject>();
    header->Add("alg", Text(alg));
    // The signing time is information for the result only; the verifier accepts a binding without
    // it.
    header->Add("iat", std::make_unique<rtl::TJSONNumber>(UnixSeconds(rtl::NowUtc())));
    auto x5c = std::make_unique<TJSONArray>();
    // Exactly one certificate, the signer's own, because the verifier refuses an array of any
    // other length.
    x5c->Add(Text(cert.GetCertificateBase64()));
    header->Add("x5c", std::move(x5c));
    header->Add("typ", Text(JwsType));
    header->Add("cty", Text(JwsContentType));
    return header;
}

// The signed content is one entry in "mbs" with two halves: "mds" holds the label, "dtrs" one
// reference with name and hash for each bound part. The verifier expects exactly this nesting and
// a single entry.
std::unique_ptr<TJSONObject> BuildPayload(const TJSONObject& ocl, rtl::TZipReader& archive,
                                          const std::string& alg) {
    auto context = std::make_unique<TJSONObject>();
    context->Add("@base", Text(MetadataBase));
    auto mds = std::make_unique<TJSONObject>();
    mds->Add("@context", std::move(context));
    // A copy, because the label that owns this object is later moved into the binding element.
    mds->Add("ocl", ocl.Clone());
    auto dtrs = std::make_unique<TJSONArray>();
    for (const std::string& name : BoundParts(archive)) {
        auto dtr = std::make_unique<TJSONObject>();
        dtr->Add("cty", Text(PartContentType));
        dtr->Add("uri", Text(std::string(PackUriPrefix) + name));
        // The digest bytes themselves are encoded, not their hexadecimal text. The verifier builds
        // the same text and compares it as a string.
        dtr->Add("hash",
                 Text(rtl::Base64UrlEncode(AsText(HashPart(ReadPartBytes(archive, name), alg)))));
        dtr->Add("alg", Text(HashAlgName(alg)));
        dtrs->Add(std::move(dtr));
    }
    auto mb = std::make_unique<TJSONObject>();
    mb->Add("mds", std::move(mds));
    mb->Add("dtrs", std::move(dtrs));
    auto mbs = std::make_unique<TJSONArray>();
    mbs->Add(std::move(mb));
    auto payload = std::make_unique<TJSONObject>();
    payload->Add("mbs", std::move(mbs));
    return payload;
}

// Takes over the label and stores it in the clear under "statement"."value", where it can be read
// without opening the JWS. The signed copy is inside the JWS, and the verifier requires the two to
// agree.
std::unique_ptr<TJSONObject> BuildBindingElement(std::unique_ptr<TJSONObject> label,
                                                 const std::string& jws) {
    auto element = std::make_unique<TJSONObject>();
    element->Add("id", Text("stanag4774"));
    element->Add("type", Text("handling"));
    element->Add("scope", Text("document"));
    auto statement = std::make_unique<TJSONObject>();
    statement->Add("schema", Text(LabelSchema));
    statement->Add("format", Text(LabelFormat));
    statement->Add("value", std::move(label));
    element->Add("statement", std::move(statement));
    auto bdi = std::make_unique<TJSONObject>();
    bdi->Add("bdi", Text(jws));
    auto bdis = std::make_unique<TJSONArray>();
    bdis->Add(std::move(bdi));
    auto bdo = std::make_unique<TJSONObject>();
    bdo->Add("typ", Text(BindingType));
    bdo->Add("prf", Text(BindingProfile));
    bdo->Add("bdis", std::move(bdis));
    auto binding = std::make_unique<TJSONObject>();
    binding->Add("method", Text(BindingMethod));
    binding->Add("bdo", std::move(bdo));
    element->Add("binding", std::move(binding));
    return element;
}

// The verifier's steps; each returns the finished result through Finish.
class TVerifier {
  public:
    explicit TVerifier(const std::string& fileName) : FFileName(fileName) {}
    TBindingCheck Run();

  private:
    // The result with its state and detail; without keep, only those two remain.
    TBindingCheck Finish(TBindingState state, std::string detail, bool keep) {
        // Signer, date and certificate are filled in while Run is still checking. Dropping them
        // here keeps a result for a malformed binding from naming a signer; failures from the
        // signature check onwards mostly keep them.
        if (!keep) FResult = TBindingCheck{};
        FResult.State = state;
        FResult.Detail = std::move(detail);
        return FResult;
    }
    TBindingCheck CheckParts(rtl::TZipReader& archive, const TJSONArray& dtrs,
                             const std::string& alg);

    // A reference, not a copy: the name must outlive the verifier. VerifyBinding meets this by
    // creating and running it in one expression.
    const std::string& FFileName;
    // Returned untouched when there is nothing to judge: no Office package, one that cannot be
    // opened, or no binding in its label item.
    TBindingCheck FResult;
};

// The steps depend on their order. Form and signer come first, then the signature, and only after
// that is anything in the payload used for the label and part comparisons.
TBindingCheck TVerifier::Run() {
    if (!IsOfficePackageFile(FFileName)) return FResult;
    std::unique_ptr<rtl::TZipReader> archive;
    try {
        archive = OpenPackage(FFileName);
    } catch (const std::exception&) {
        return FResult;
    }

    std::string itemName;
    std::string text;
    try {
        text = FindStanagLabelItem(*archive, itemName);
    } catch (const rtl::Exception& e) {
        return Finish(TBindingState::bsInvalid, "a custom XML item cannot be read: " + ErrorText(e),
                      false);
    }
    // A cheap test before the strict parse, so that an ordinary label without this word is treated
    // as unbound even if it would not parse strictly.
    if (text.find("\"binding\"") == std::string::npos) return FResult;

    const std::unique_ptr<TJSONObject> element = ParseStrictObject(text);
    if (!element) return Finish(TBindingState::bsInvalid, NotReadable, false);
    // A bare label that merely holds the word is no binding.
    if (element->IndexOf("binding") < 0) return FResult;

    const TJSONObject* statement = ObjectOf(element.get(), "statement");
    const TJSONObject* storedOcl = ObjectOf(ObjectOf(statement, "value"), "ocl");
    const TJSONObject* bdo = ObjectOf(ObjectOf(element.get(), "binding"), "bdo");
    const TJSONObject* bdi = OneObject(ArrayOf(bdo, "bdis"));
    if (!storedOcl || !StringIs(bdo, "typ", BindingType) || !StringIs(bdo, "prf", BindingProfile) ||
        !bdi)
        return Finish(TBindingState::bsInvalid, NotInForm, false);

    const std::string* compact = StringOf(bdi, "bdi");
    // A missing "bdi" text becomes an empty string, which does not split into three pieces and so
    // ends as NotJws below.
    const std::vector<std::string> pieces =
        rtl::SplitString(compact ? *compact : std::string(), '.');
    // A compact JWS is header, payload and signature, each base64url text, joined by dots.
    if (pieces.size() != 3) return Finish(TBindingState::bsInvalid, NotJws, false);

    const std::optional<std::string> headerText = rtl::Base64UrlDecode(pieces[0]);
    const std::optional<std::string> payloadText = rtl::Base64UrlDecode(pieces[1]);
    const std::optional<std::string> signature = rtl::Base64UrlDecode(pieces[2]);
    std::unique_ptr<TJSONObject> header = headerText ? ParseStrictObject(*headerText) : nullptr;
    std::unique_ptr<TJSONObject> payload = payloadText ? ParseStrictObject(*payloadText) : nullptr;
    if (!header || !payload || !signature)
        return Finish(TBindingState::bsInvalid, SignatureUnreadable, false);

    const std::string* algText = StringOf(header.get(), "alg");
    const TJSONArray* x5c = ArrayOf(header.get(), "x5c");
    if (!algText || !IsSignatureAlg(*algText) || !x5c || x5c->Count() != 1)
        return Finish(TBindingState::bsInvalid, NoSigner, false);
    const std::string alg = *algText;

    // The time is what the signer claims, and a missing or unusable one is skipped without failing
    // the check. It is set before the signature is verified, so a result with SignatureInvalid
    // shows the claimed time and signer.
    if (const TJSONValue* iat = header->Get("iat"); iat && iat->IsNumber()) {
        const std::optional<std::int64_t> seconds =
            static_cast<const rtl::TJSONNumber*>(iat)->AsInt64();
        if (seconds && *seconds >= FirstUnixSecond && *seconds <= LastUnixSecond)
            FResult.SignedAt = rtl::UnixMsToDateTime(*seconds * 1000);
    }

    // A signer that cannot be loaded is a fault of the binding's form.
    std::unique_ptr<TOpenSSLCert> signer;
    if (x5c->Items(0)->IsString()) {
        const std::string& base64 = static_cast<const rtl::TJSONString*>(x5c->Items(0))->Text();
        try {
            signer = TCertLoader::LoadFromBase64(base64);
        } catch (const rtl::Exception&) {
            signer.reset();
        }
        if (signer && signer->HasCertificate()) {
            FResult.Signer = SignerText(*signer);
            FResult.SignerId = signer->GetCertificateID();
            FResult.SignerCert = base64;
        }
    }
    if (!signer || !signer->HasCertificate())
        return Finish(TBindingState::bsInvalid, NoSigner, false);

    // The header may not choose an algorithm freely: it must be the one belonging to the
    // certificate's key. An RS256 header with an elliptic-curve certificate stops here.
    if (SigAlgToText(signer->GetSigAlg()) != alg)
        return Finish(TBindingState::bsInvalid, AlgMismatch, false);

    // A JWS carries an ECDSA signature as two fixed-length numbers side by side, while OpenSSL
    // expects a DER structure. An empty result means the conversion failed and counts as an
    // invalid signature.
    const TBytes der = TTDFCryptoEngine::RawToDER(ToBytes(*signature), *signer);
    // The signature covers the encoded pieces exactly as stored. Serializing the parsed header or
    // payload again could give other bytes and break a good signature.
    const std::string signingInput = pieces[0] + "." + pieces[1];
    if (der.empty() || !signer->VerifyData(ToBytes(signingInput), der))
        return Finish(TBindingState::bsInvalid, SignatureInvalid, true);

    const TJSONObject* mb = OneObject(ArrayOf(payload.get(), "mbs"));
    const TJSONObject* mds = ObjectOf(mb, "mds");
    const TJSONArray* dtrs = ArrayOf(mb, "dtrs");
    if (!mds || !dtrs || mds->IndexOf("ocl") < 0)
        return Finish(TBindingState::bsInvalid, ContentNotInForm, false);

    // The label was signed inside the payload but is stored separately as plain JSON, so the two
    // are compared in canonical form and not as text.
    const std::optional<std::string> signedCanonical = CanonicalText(mds->Get("ocl"));
    if (!signedCanonical) return Finish(TBindingState::bsInvalid, ContentNotInForm, false);
    const std::optional<std::string> storedCanonical = CanonicalText(storedOcl);
    // A stored label that has no canonical form cannot be the signed one.
    if (!storedCanonical) return Finish(TBindingState::bsChanged, LabelDiffers, true);
    if (*storedCanonical != *signedCanonical)
        return Finish(TBindingState::bsInvalid, LabelDiffers, true);

    return CheckParts(*archive, *dtrs, alg);
}

// Works in two directions: each signed reference is looked up in the package, then each part that
// BoundParts finds is looked up among the references. Only when both agree are repeated names and
// unbound content examined.
TBindingCheck TVerifier::CheckParts(rtl::TZipReader& archive, const TJSONArray& dtrs,
                                    const std::string& alg) {
    std::vector<std::string> changed, removed, added, seen;
    const std::string hashName = HashAlgName(alg);
    // Parts and relationships are package content: a part that cannot be read is a fault
    // of this package, reported, never raised.
    std::string current;
    try {
        for (int i = 0; i < dtrs.Count(); ++i) {
            const TJSONValue* item = dtrs.Items(i);
            if (!item->IsObject())
                return Finish(TBindingState::bsInvalid, ReferenceNotInForm, false);
            const TJSONObject* dtr = item->AsObject();
            const std::string* uri = StringOf(dtr, "uri");
            if (!uri || !uri->starts_with(PackUriPrefix))
                return Finish(TBindingState::bsInvalid, ReferenceNotPackUri, false);
            const std::string name = uri->substr(PackUriPrefix.size());
            // Noted before the lookup, so the list holds every name that was signed, whether or
            // not the part still exists.
            seen.push_back(name);
            if (archive.IndexOf(name) < 0) {
                removed.push_back(name);
                continue;
            }
            // Remembers the part being read for the error text in the handler below.
            current = name;
            const std::string hash =
                rtl::Base64UrlEncode(AsText(HashPart(ReadPartBytes(archive, name), alg)));
            const std::string* storedHash = StringOf(dtr, "hash");
            // A reference also counts as changed when it has no hash or names another hash
            // algorithm than the header implies, such as sha-256 under ES384.
            if (!StringIs(dtr, "alg", hashName) || !storedHash || !SameHashText(*storedHash, hash))
                changed.push_back(name);
        }

        // Failures from here on belong to no single reference, so the handler speaks of "a package
        // part".
        current.clear();
        const std::vector<std::string> bound = BoundParts(archive);
        for (const std::string& name : bound) {
            const bool noted = std::any_of(seen.begin(), seen.end(), [&](const std::string& s) {
                return rtl::SameText(s, name);
            });
            // A bound part that was never signed, for example a word/header3.xml inserted after
            // signing, is reported as added.
            if (!noted) added.push_back(name);
        }
        if (!changed.empty() || !removed.empty() || !added.empty())
            return Finish(TBindingState::bsChanged, DifferenceText(changed, removed, added), true);

        // The hashes hold; what readers see must also be what was signed.
        if (const std::string twice = RepeatedPartName(archive); !twice.empty())
            return Finish(TBindingState::bsInvalid, "the package holds two parts named " + twice,
                          true);
        if (std::string difference = UnboundReaderDifference(archive, bound); !difference.empty())
            return Finish(TBindingState::bsChanged, std::move(difference), true);
    } catch (const rtl::Exception& e) {
        const std::string what = current.empty() ? "a package part" : "the part " + current;
        return Finish(TBindingState::bsInvalid, what + " cannot be read: " + ErrorText(e), true);
    }
    // The only place that gives bsValid. A package without bound parts cannot get here, because
    // UnboundReaderDifference requires the main part to be among them.
    return Finish(TBindingState::bsValid, {}, true);
}

}  // namespace

std::unique_ptr<rtl::TZipReader> OpenPackage(const std::string& AFileName) {
    return OpenOfficePackage(AFileName, false);
}

// Used both to sign and to verify. A new pattern makes files bound earlier report their matching
// parts as added; with a pattern taken away, parts already signed are still checked through their
// references.
std::vector<std::string> BoundParts(const rtl::TZipReader& AArchive) {
    // The patterns are compiled once, on the first call, and kept for later ones.
    static const std::vector<std::unique_ptr<TPartRegex>> patterns = [] {
        std::vector<std::unique_ptr<TPartRegex>> out;
        for (std::string_view p : BoundPartPatterns)
            out.push_back(std::make_unique<TPartRegex>(p, TPartRegex::rfIgnoreCase));
        return out;
    }();
    std::vector<std::string> names;
    TPartRegex::TGroups groups;
    for (int i = 0; i < AArchive.FileCount(); ++i) {
        const std::string& name = AArchive.FileName(i);
        if (std::any_of(patterns.begin(), patterns.end(),
                        [&](const auto& re) { return re->Match(name, 0, groups); }))
            names.push_back(name);
    }
    // Sorting makes the signed list independent of the order of entries in the archive.
    // Verification does not rely on the order, since it looks names up one by one.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return rtl::CompareUtf16(a, b) < 0;
    });
    return names;
}

TBytes HashPart(const TBytes& ABytes, const std::string& AAlg) {
    const TOpenSSLBinding& ssl = OpenSSL();
    // Only the ending of the name matters: ES384 and RS384 both give SHA-384, and a name with
    // neither ending falls to SHA-256.
    const EVP_MD* md = AAlg.ends_with("512")   ? ssl.EVP_sha512()
                       : AAlg.ends_with("384") ? ssl.EVP_sha384()
                                               : ssl.EVP_sha256();
    // Room for the largest digest, cut to the real length after the call, such as 32 bytes for
    // SHA-256.
    TBytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    // An empty vector may return a null data pointer, so an empty part is hashed from this byte
    // with length 0.
    static const std::uint8_t NoData = 0;
    // OpenSSL keeps errors of earlier calls in a queue for each thread; clearing it means that
    // what is found there afterwards comes from this digest.
    ssl.ERR_clear_error();
    CheckOpenSSLResult(ssl.EVP_Digest(ABytes.empty() ? &NoData : ABytes.data(), ABytes.size(),
                                      digest.data(), &length, md, nullptr),
                       "Part hash failed");
    digest.resize(length);
    return digest;
}

// ES256 and RS256 both give "sha-256". A text shorter than three characters is appended whole,
// which keeps substr within range.
std::string HashAlgName(const std::string& AAlg) {
    return "sha-" + (AAlg.size() >= 3 ? AAlg.substr(AAlg.size() - 3) : AAlg);
}

// Returns false when there is nothing to bind or the copy is refused, and raises when the key is
// missing or signing fails.
bool CreateBinding(const std::string& ASource, const std::string& ADestination,
                   const TOpenSSLCert* ACert) {
    // A certificate object without a certificate could sign, but nobody could verify.
    if (!ACert || !ACert->HasCertificate() || !IsOfficePackageFile(ASource)) return false;
    // A key whose algorithm has no name would make a binding that never verifies.
    const std::string alg = SigAlgToText(ACert->GetSigAlg());
    if (TextToSigAlg(alg) == TSigAlgorithm::saUnknown) return false;
    if (!ACert->HasPrivateKey() || !ACert->PKey()) throw rtl::Exception("Private key required.");
    RequireStrongRSAKey(ACert->PKey());

    std::vector<std::uint8_t> element;
    std::string itemName;
    {
        // The block closes the source before ReplacePackagePart opens it again; only the item name
        // and the new item text leave it.
        const std::unique_ptr<rtl::TZipReader> archive = OpenPackage(ASource);
        const std::string stored = FindStanagLabelItem(*archive, itemName);
        if (itemName.empty()) return false;
        // A stored binding yields its label, so that signing again replaces the binding.
        std::unique_ptr<TJSONObject> label = ParseStrictObject(ExtractStatementValue(stored));
        // Points into the label and also covers a label that did not parse, since a null label
        // gives null. It must not be used once the label has been moved away below.
        const TJSONObject* ocl = ObjectOf(label.get(), "ocl");
        if (!ocl) return false;

        const std::unique_ptr<TJSONObject> header = BuildHeader(alg, *ACert);
        const std::unique_ptr<TJSONObject> payload = BuildPayload(*ocl, *archive, alg);
        const std::string signingInput =
            rtl::Base64UrlEncode(header->ToJSON()) + "." +
            rtl::Base64UrlEncode(
                AsText(TTDFCryptoEngine::GetCanonicalJSONFromValue(payload.get())));
        // The reverse of RawToDER in the verifier: the signature is brought into the form a JWS
        // requires.
        const TBytes raw =
            TTDFCryptoEngine::DERToRaw(ACert->SignData(ToBytes(signingInput)), *ACert);
        if (raw.empty())
            throw rtl::Exception("The binding signature could not be converted to its raw form.");
        const std::string jws = signingInput + "." + rtl::Base64UrlEncode(AsText(raw));
        const std::string xml = WrapStanagXml(BuildBindingElement(std::move(label), jws)->ToJSON());
        element.assign(xml.begin(), xml.end());
    }
    // The hashes were taken from the source, yet they hold for the copy, because the one part
    // replaced here is the label item, which is not bound.
    return ReplacePackagePart(ASource, ADestination, itemName, element);
}

TBindingCheck VerifyBinding(const std::string& AFileName) {
    return TVerifier(AFileName).Run();
}

}  // namespace sorvane
