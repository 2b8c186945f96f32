// The confidentiality label a container carries as its "stanag4774" assertion, and the
// compact JWS that binds it to this container's payload. With a sender the JWS is signed
// by the root signature's key and carries the payload digest; PIN and password containers
// carry an explicitly unsigned JWS and rely on their HMAC root signature instead.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/JsonUtils.h"
#include "platform/rtl/Base64.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Json.h"
#include "protection/Crypto.OpenSSL.Internal.h"
#include "protection/Crypto.OpenSSL.Primitives.h"
#include "protection/TDF.Orchestrator.h"

namespace sorvane {

namespace {

constexpr const char* LabelSchema = "urn:nato:stanag:4774:7:A:1:iepd:confidentiality-label:json";
constexpr const char* LabelFormat = "json-structured";
constexpr const char* BindingMethod = "stanag4778";
constexpr const char* BindingType = "urn:nato:stanag:4778:bindingInformation:1:0";
constexpr const char* BindingProfile = "SV-TDF-1.0";
constexpr const char* MetadataBase = "urn:nato:stanag:5636:A:1:elements:json";
constexpr const char* JwsType = "JOSE";
constexpr const char* JwsContentType = "vnd.nato.bindingdataobject+json";
constexpr const char* PayloadUri = "0.payload";
constexpr const char* PayloadContentType = "octet-stream";
constexpr const char* UnsignedAlg = "none";
constexpr const char* DateSuffix = "T00:00:00Z";
// How far a binding's issue time may lie from the verifier's clock and from the
// container's creation time.
constexpr std::int64_t TimeSkewSeconds = 300;

const char* const SignatureAlgs[] = {"ES256", "ES384", "ES512", "RS256", "RS384", "RS512"};

using rtl::TJSONObject;
using rtl::TJSONValue;

std::unique_ptr<rtl::TJSONString> Text(std::string value) { return std::make_unique<rtl::TJSONString>(std::move(value)); }

void RemoveAll(TJSONObject& obj, std::string_view name) {
    for (int i = obj.IndexOf(name); i >= 0; i = obj.IndexOf(name)) obj.Delete(i);
}

// "256", "384" or "512" of an algorithm name: the digest size its binding claims.
std::string DigestSuffix(const std::string& alg) { return alg.size() >= 3 ? alg.substr(alg.size() - 3) : alg; }

// SHA-512 and SHA-384 where the algorithm is named so, SHA-256 for every other.
const EVP_MD* PayloadDigestMD(const std::string& alg) {
    const TOpenSSLBinding& ssl = OpenSSL();
    const std::string suffix = DigestSuffix(alg);
    return suffix == "512" ? ssl.EVP_sha512() : suffix == "384" ? ssl.EVP_sha384() : ssl.EVP_sha256();
}

TBytes PayloadDigest(const TBytes& payload, const std::string& alg) {
    const TOpenSSLBinding& ssl = OpenSSL();
    TBytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    static const std::uint8_t NoData = 0;
    CheckOpenSSLResult(ssl.EVP_Digest(payload.empty() ? &NoData : payload.data(), payload.size(), digest.data(), &length,
                                      PayloadDigestMD(alg), nullptr),
                       "Payload digest failed");
    digest.resize(length);
    return digest;
}

// The same over a payload read from the start of a stream in blocks.
TBytes PayloadDigest(rtl::TStream& payload, const std::string& alg) {
    const TOpenSSLBinding& ssl = OpenSSL();
    TMDCtxPtr ctx(ssl.EVP_MD_CTX_new());
    CheckOpenSSLPointer(ctx.get(), "Payload digest failed");
    CheckOpenSSLResult(ssl.EVP_DigestInit_ex(ctx.get(), PayloadDigestMD(alg), nullptr), "Payload digest failed");
    payload.SetPosition(0);
    std::vector<std::uint8_t> block(1048576);
    for (;;) {
        const std::size_t n = payload.Read(block.data(), block.size());
        if (n == 0) break;
        CheckOpenSSLResult(ssl.EVP_DigestUpdate(ctx.get(), block.data(), n), "Payload digest failed");
    }
    TBytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    CheckOpenSSLResult(ssl.EVP_DigestFinal_ex(ctx.get(), digest.data(), &length), "Payload digest failed");
    digest.resize(length);
    return digest;
}

std::int64_t UnixSeconds(rtl::TDateTime utc) {
    const std::int64_t ms = rtl::DateTimeToUnixMs(utc);
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

// Strict parsing of the signed texts: a name given twice could be read differently by
// another verifier.
std::unique_ptr<TJSONValue> ParseObject(std::string_view text) {
    std::unique_ptr<TJSONValue> value = rtl::ParseJSONValue(text);
    if (!value || !value->IsObject()) throw rtl::Exception("STANAG 4778 binding JSON must be an object.");
    CheckDuplicateJsonKeys(value.get(), "$");
    return value;
}

// ---- verification reasons ----

[[noreturn]] void Fail(const std::string& reason) {
    throw ETdfIntegrityError("STANAG 4778 binding validation failed: " + reason);
}

const TJSONObject* ObjectOf(const TJSONObject& obj, std::string_view name) {
    const TJSONValue* value = obj.Get(name);
    return value && value->IsObject() ? value->AsObject() : nullptr;
}

const TJSONObject& RequireObject(const TJSONObject& obj, const std::string& name) {
    const TJSONObject* member = ObjectOf(obj, name);
    if (!member) Fail("missing object " + name);
    return *member;
}

// The one object of an array that this profile allows exactly one of.
const TJSONObject& RequireOneObject(const TJSONObject& obj, const std::string& name) {
    const TJSONValue* value = obj.Get(name);
    if (!value || !value->IsArray()) Fail("missing array " + name);
    const rtl::TJSONArray& items = *value->AsArray();
    if (items.Count() != 1 || !items.Items(0)->IsObject())
        Fail(name + " must contain exactly one object for this profile");
    return *items.Items(0)->AsObject();
}

const std::string* StringOf(const TJSONObject& obj, std::string_view name) {
    const TJSONValue* value = obj.Get(name);
    return value && value->IsString() ? &static_cast<const rtl::TJSONString*>(value)->Text() : nullptr;
}

bool StringIs(const TJSONObject& obj, std::string_view name, std::string_view expected) {
    const std::string* text = StringOf(obj, name);
    return text && *text == expected;
}

bool NonEmptyString(const TJSONObject& obj, std::string_view name) {
    const std::string* text = StringOf(obj, name);
    return text && !text->empty();
}

bool Has(const TJSONObject& obj, std::string_view name) { return obj.IndexOf(name) >= 0; }

bool IsBase64UrlChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// One part of the compact serialisation: the only encoding of its bytes we accept.
std::string DecodePart(std::string_view part) {
    for (char c : part) {
        if (!IsBase64UrlChar(c)) Fail("invalid BASE64URL character");
    }
    if (part.size() % 4 == 1) Fail("invalid BASE64URL length");
    std::optional<std::string> bytes = rtl::Base64UrlDecode(part);
    // The decoder refuses spare bits that are not zero: another text for the same bytes.
    if (!bytes || rtl::Base64UrlEncode(*bytes) != part) Fail("noncanonical BASE64URL");
    return *bytes;
}

}  // namespace

std::string BuildStanag4774Assertion(const std::string& ALabelJSON, const std::string& AObjectId,
                                     const std::string& ADate, const TOpenSSLCert* ASigner,
                                     const TBytes& APayloadDigest, bool AEncrypted) {
    std::unique_ptr<TJSONValue> label = rtl::ParseJSONValue(ALabelJSON);
    TJSONValue* oclValue = label && label->IsObject() ? label->AsObject()->Get("ocl") : nullptr;
    TJSONObject* ocl = oclValue && oclValue->IsObject() ? oclValue->AsObject() : nullptr;
    if (!ocl || !NonEmptyString(*ocl, "pol") || !NonEmptyString(*ocl, "cls"))
        throw rtl::Exception("STANAG 4774 label: \"ocl\" with \"pol\" and \"cls\" is required.");

    std::string alg = UnsignedAlg;
    if (ASigner) {
        alg = SigAlgToText(ASigner->GetSigAlg());
        // A binding that names no known algorithm, or no certificate, never verifies.
        if (!ASigner->HasCertificate() || TextToSigAlg(alg) == TSigAlgorithm::saUnknown)
            throw rtl::Exception("STANAG 4778 binding requires a signing certificate with a supported key algorithm.");
    }

    // The label names this container and the marking's date.
    const std::string created = ADate + DateSuffix;
    RemoveAll(*ocl, "dcr");
    RemoveAll(*ocl, "idt");
    ocl->Add("dcr", Text(created));
    ocl->Add("idt", Text(AObjectId));
    if (TJSONValue* scl = ocl->Get("scl"); scl && scl->IsObject()) {
        RemoveAll(*scl->AsObject(), "dcr");
        scl->AsObject()->Add("dcr", Text(created));
    }

    TJSONObject header;
    header.Add("alg", Text(alg));
    if (ASigner) {
        header.Add("iat", std::make_unique<rtl::TJSONNumber>(UnixSeconds(rtl::NowUtc())));
        auto x5c = std::make_unique<rtl::TJSONArray>();
        x5c->Add(Text(ASigner->GetCertificateBase64()));
        header.Add("x5c", std::move(x5c));
    }
    header.Add("typ", Text(JwsType));
    header.Add("cty", Text(JwsContentType));

    auto context = std::make_unique<TJSONObject>();
    context->Add("@base", Text(MetadataBase));
    auto mds = std::make_unique<TJSONObject>();
    mds->Add("@context", std::move(context));
    mds->Add("ocl", ocl->Clone());
    auto dtr = std::make_unique<TJSONObject>();
    dtr->Add("cty", Text(PayloadContentType));
    dtr->Add("uri", Text(PayloadUri));
    if (ASigner) {
        dtr->Add("hash", Text(rtl::Base64UrlEncode(AsText(APayloadDigest))));
        dtr->Add("alg", Text("sha-" + DigestSuffix(alg)));
    }
    auto dtrs = std::make_unique<rtl::TJSONArray>();
    dtrs->Add(std::move(dtr));
    auto mb = std::make_unique<TJSONObject>();
    mb->Add("mds", std::move(mds));
    mb->Add("dtrs", std::move(dtrs));
    auto mbs = std::make_unique<rtl::TJSONArray>();
    mbs->Add(std::move(mb));
    TJSONObject payload;
    payload.Add("mbs", std::move(mbs));

    const std::string signingInput = rtl::Base64UrlEncode(header.ToJSON()) + "." +
                                     rtl::Base64UrlEncode(AsText(TTDFCryptoEngine::GetCanonicalJSONFromValue(&payload)));
    std::string signature;
    if (ASigner) {
        const TBytes raw = TTDFCryptoEngine::DERToRaw(ASigner->SignData(ToBytes(signingInput)), *ASigner);
        signature = rtl::Base64UrlEncode(AsText(raw));
    }

    TJSONObject assertion;
    assertion.Add("id", Text("stanag4774"));
    assertion.Add("type", Text("handling"));
    assertion.Add("scope", Text("payload"));
    assertion.Add("appliesToState", Text(AEncrypted ? "encrypted" : "unencrypted"));
    auto statement = std::make_unique<TJSONObject>();
    statement->Add("schema", Text(LabelSchema));
    statement->Add("format", Text(LabelFormat));
    statement->Add("value", std::move(label));
    assertion.Add("statement", std::move(statement));
    auto bdi = std::make_unique<TJSONObject>();
    bdi->Add("bdi", Text(signingInput + "." + signature));
    auto bdis = std::make_unique<rtl::TJSONArray>();
    bdis->Add(std::move(bdi));
    auto bdo = std::make_unique<TJSONObject>();
    bdo->Add("typ", Text(BindingType));
    bdo->Add("prf", Text(BindingProfile));
    bdo->Add("bdis", std::move(bdis));
    auto binding = std::make_unique<TJSONObject>();
    binding->Add("method", Text(BindingMethod));
    binding->Add("bdo", std::move(bdo));
    assertion.Add("binding", std::move(binding));
    return assertion.ToJSON();
}

namespace {

void VerifyBinding(const TZTDFManifest& AManifest, const std::function<TBytes(const std::string&)>& APayloadDigest) {
    if (AManifest.stanag4774.empty()) return;
    const std::unique_ptr<TJSONValue> assertionValue = ParseObject(AManifest.stanag4774);
    const TJSONObject& assertion = *assertionValue->AsObject();

    if (!StringIs(assertion, "id", "stanag4774")) Fail("assertion id");
    if (!StringIs(assertion, "type", "handling")) Fail("assertion type");
    if (!StringIs(assertion, "scope", "payload")) Fail("assertion scope");
    const bool encrypted = AManifest.payload && AManifest.payload->isEncrypted;
    if (!StringIs(assertion, "appliesToState", encrypted ? "encrypted" : "unencrypted")) Fail("payload state");

    const TJSONObject& statement = RequireObject(assertion, "statement");
    if (!StringIs(statement, "schema", LabelSchema)) Fail("label schema");
    if (!StringIs(statement, "format", LabelFormat)) Fail("label format");
    const TJSONObject& ocl = RequireObject(RequireObject(statement, "value"), "ocl");
    if (!NonEmptyString(ocl, "pol") || !NonEmptyString(ocl, "cls")) Fail("label policy and classification");
    if (!StringIs(ocl, "idt", AManifest.objectId)) Fail("label object identifier");
    const std::string markingDate = AManifest.oRIVA ? AManifest.oRIVA->dat : std::string();
    if (!StringIs(ocl, "dcr", markingDate + DateSuffix)) Fail("label classification date");

    const TJSONObject& binding = RequireObject(assertion, "binding");
    if (!StringIs(binding, "method", BindingMethod)) Fail("binding method");
    const TJSONObject& bdo = RequireObject(binding, "bdo");
    if (!StringIs(bdo, "typ", BindingType)) Fail("binding type");
    if (!StringIs(bdo, "prf", BindingProfile)) Fail("binding profile");
    const TJSONObject& bdi = RequireOneObject(bdo, "bdis");

    const std::string* compact = StringOf(bdi, "bdi");
    if (!compact) Fail("JWS compact serialization");
    const std::size_t dot1 = compact->find('.');
    const std::size_t dot2 = dot1 == std::string::npos ? dot1 : compact->find('.', dot1 + 1);
    if (dot2 == std::string::npos || compact->find('.', dot2 + 1) != std::string::npos)
        Fail("JWS compact serialization");
    const std::string_view jws(*compact);
    const std::string_view signingInput = jws.substr(0, dot2);
    const std::string headerText = DecodePart(jws.substr(0, dot1));
    const std::string payloadText = DecodePart(jws.substr(dot1 + 1, dot2 - dot1 - 1));
    const std::string signature = DecodePart(jws.substr(dot2 + 1));
    const std::unique_ptr<TJSONValue> headerValue = ParseObject(headerText);
    const std::unique_ptr<TJSONValue> payloadValue = ParseObject(payloadText);
    const TJSONObject& header = *headerValue->AsObject();
    const TJSONObject& payload = *payloadValue->AsObject();

    if (!StringIs(header, "cty", JwsContentType)) Fail("JWS content type");
    if (!StringIs(header, "typ", JwsType)) Fail("JWS type");
    if (Has(header, "crit")) Fail("unsupported critical JWS extensions");
    if (Has(header, "b64")) Fail("unsupported JWS payload encoding");

    const TJSONObject& mb = RequireOneObject(payload, "mbs");
    const TJSONObject& mds = RequireObject(mb, "mds");
    if (!StringIs(RequireObject(mds, "@context"), "@base", MetadataBase)) Fail("metadata context");
    const TJSONObject& signedOcl = RequireObject(mds, "ocl");
    // Member order and formatting of the two copies may differ; their content may not.
    if (TTDFCryptoEngine::GetCanonicalJSONFromValue(&signedOcl) != TTDFCryptoEngine::GetCanonicalJSONFromValue(&ocl))
        Fail("label copies differ");
    if (Has(mb, "mdrs") || Has(mb, "dts")) Fail("unexpected additional metadata or data references");
    const TJSONObject& dtr = RequireOneObject(mb, "dtrs");
    if (!StringIs(dtr, "uri", PayloadUri)) Fail("payload URI");
    if (!StringIs(dtr, "cty", PayloadContentType)) Fail("payload content type");

    const TRootSignature& root = *AManifest.rootSignature;
    if (root.alg == RootSignatureHmacAlg) {
        if (!StringIs(header, "alg", UnsignedAlg) || !signature.empty())
            Fail("PIN binding must be explicitly noncryptographic");
        if (Has(dtr, "hash") || Has(dtr, "alg")) Fail("noncryptographic binding must not claim a signed digest");
        return;
    }

    const std::string* alg = StringOf(header, "alg");
    bool knownAlg = false;
    for (const char* name : SignatureAlgs) knownAlg = knownAlg || (alg && *alg == name);
    if (!knownAlg || *alg != root.alg) Fail("binding signature algorithm differs from root signature");

    const TJSONValue* x5cValue = header.Get("x5c");
    if (!x5cValue || !x5cValue->IsArray()) Fail("missing signing certificate");
    const rtl::TJSONArray& x5c = *x5cValue->AsArray();
    if (x5c.Count() != 1 || !x5c.Items(0)->IsString()) Fail("expected one signing certificate");
    const std::string& signerBase64 = static_cast<const rtl::TJSONString*>(x5c.Items(0))->Text();
    if (signerBase64 != root.x5c) Fail("binding signer differs from authenticated manifest signer");

    const TJSONValue* iatValue = header.Get("iat");
    if (!iatValue || !iatValue->IsNumber()) Fail("issued-at must be a NumericDate");
    const std::optional<std::int64_t> iat = static_cast<const rtl::TJSONNumber*>(iatValue)->AsInt64();
    if (!iat) Fail("issued-at must be an integer");
    if (*iat < 0 || *iat > UnixSeconds(rtl::NowUtc()) + TimeSkewSeconds) Fail("binding creation time is in the future");
    const std::optional<rtl::TDateTime> createdAt = rtl::ISO8601ToDate(AManifest.createdAt);
    if (!createdAt) throw rtl::EConvertError("Manifest createdAt is not a valid UTC time: " + AManifest.createdAt);
    // In milliseconds, so that a creation time with a fraction is not rounded into range.
    const std::int64_t skewMs = *iat * 1000 - rtl::DateTimeToUnixMs(*createdAt);
    if (skewMs > TimeSkewSeconds * 1000 || skewMs < -TimeSkewSeconds * 1000)
        Fail("binding creation time does not match this container");

    const std::unique_ptr<TOpenSSLCert> signer = TCertLoader::LoadFromBase64(signerBase64);
    if (!signer->HasCertificate()) throw rtl::Exception("The binding's signing certificate (x5c) could not be decoded.");
    if (SigAlgToText(signer->GetSigAlg()) != *alg) Fail("algorithm does not match signing key");
    const TBytes der = TTDFCryptoEngine::RawToDER(ToBytes(signature), *signer);
    if (der.empty() || !signer->VerifyData(ToBytes(signingInput), der)) Fail("invalid JWS signature");

    if (!StringIs(dtr, "alg", "sha-" + DigestSuffix(*alg))) Fail("payload digest algorithm");
    const std::string* hash = StringOf(dtr, "hash");
    if (!hash || !SameSecretText(*hash, rtl::Base64UrlEncode(AsText(APayloadDigest(*alg)))))
        Fail("stored payload digest mismatch");
}

}  // namespace

void VerifyStanag4778Binding(const TZTDFManifest& AManifest, const TBytes& APayload) {
    VerifyBinding(AManifest, [&](const std::string& AAlg) { return PayloadDigest(APayload, AAlg); });
}

void VerifyStanag4778Binding(const TZTDFManifest& AManifest, rtl::TStream& APayload,
                             const std::array<std::uint8_t, 32>* ASha256) {
    VerifyBinding(AManifest, [&](const std::string& AAlg) {
        if (ASha256 && PayloadDigestMD(AAlg) == OpenSSL().EVP_sha256()) return TBytes(ASha256->begin(), ASha256->end());
        return PayloadDigest(APayload, AAlg);
    });
}

}  // namespace sorvane
