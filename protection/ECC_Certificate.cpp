#include "protection/ECC_Certificate.h"

#include <ctime>
#include <string_view>

#include "platform/rtl/Files.h"

namespace sorvane {

namespace {

using TExtensionPtr = TOpenSSLPtr<X509_EXTENSION, &TOpenSSLBinding::X509_EXTENSION_free>;
using TPKCS8InfoPtr = TOpenSSLPtr<PKCS8_PRIV_KEY_INFO, &TOpenSSLBinding::PKCS8_PRIV_KEY_INFO_free>;
using TX509SigPtr = TOpenSSLPtr<X509_SIG, &TOpenSSLBinding::X509_SIG_free>;

// PBKDF2-HMAC-SHA256 of a written private key: iterations and random salt bytes.
constexpr int PrivateKeyPBKDF2Iterations = 600000;
constexpr int PrivateKeySaltLength = 16;

[[noreturn]] void RaiseECCError(const std::string& context) {
    throw EECCCertificateException(context + ": " + OpenSSLErrorText());
}

const EVP_MD* DigestForCurve(const TOpenSSLBinding& ssl, const std::string& curveName) {
    if (curveName == "secp521r1") return ssl.EVP_sha512();
    if (curveName == "secp384r1") return ssl.EVP_sha384();
    return ssl.EVP_sha256();
}

TBioPtr NewMemoryBio() {
    const TOpenSSLBinding& ssl = OpenSSL();
    TBioPtr bio(ssl.BIO_new(ssl.BIO_s_mem()));
    if (!bio) RaiseECCError("Failed to allocate memory buffer");
    return bio;
}

// Puts the PEM text of the memory BIO in place as the whole file: a failed write never
// leaves a partial file, and a new file gets the given mode. A private mode (key files)
// also wins over a more open mode of the file it replaces.
void WriteBioToFile(BIO* bio, const std::string& fileName, mode_t mode) {
    char* data = nullptr;
    long length = BioMemData(bio, &data);
    std::string_view text = length > 0 && data != nullptr ? std::string_view(data, static_cast<std::size_t>(length))
                                                          : std::string_view();
    try {
        rtl::TPlaceOptions options;
        options.NewMode = mode;
        options.PrivateMode = (mode & 077) == 0;
        rtl::WriteFileAtomic(fileName, text, options);
    } catch (const rtl::Exception& e) {
        throw EECCCertificateException("Failed to create file: " + fileName + ": " + e.Message());
    }
}

struct TSubjectEntry {
    const char* ShortName;
    std::string TCertificateSubject::*Field;
};

// The order of the entries in the certificate's subject.
constexpr TSubjectEntry SubjectEntries[] = {
    {"C", &TCertificateSubject::Country},
    {"ST", &TCertificateSubject::State},
    {"L", &TCertificateSubject::Locality},
    {"O", &TCertificateSubject::Organization},
    {"OU", &TCertificateSubject::OrganizationalUnit},
    {"CN", &TCertificateSubject::CommonName},
    {"emailAddress", &TCertificateSubject::Email},
};

void AddExtension(X509* cert, X509V3_CTX* context, int nid, const std::string& text) {
    const TOpenSSLBinding& ssl = OpenSSL();
    TExtensionPtr extension(ssl.X509V3_EXT_conf_nid(nullptr, context, nid, text.c_str()));
    if (!extension) {
        RaiseECCError("Failed to create X.509v3 extension " + std::to_string(nid) + " (" + text + ")");
    }
    if (ssl.X509_add_ext(cert, extension.get(), -1) != 1) {
        RaiseECCError("Failed to add X.509v3 extension " + std::to_string(nid) + " (" + text + ")");
    }
}

}  // namespace

TECCCertificate::~TECCCertificate() { Clear(); }

void TECCCertificate::Clear() {
    FX509.reset();
    FPrivateKey.reset();
}

void TECCCertificate::Generate(const TCertificateSubject& ASubject, const std::string& ACurveName,
                               std::int32_t AValidDays) {
    Clear();
    FSubject = ASubject;
    const TOpenSSLBinding& ssl = OpenSSL();
    ssl.ERR_clear_error();

    const int curveNid = ssl.OBJ_sn2nid(ACurveName.c_str());
    if (curveNid == NID_undef) {
        ssl.ERR_clear_error();
        throw EECCCertificateException("Curve \"" + ACurveName + "\" is not supported.");
    }
    const EVP_MD* digest = DigestForCurve(ssl, ACurveName);

    {
        TPKeyCtxPtr context(ssl.EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
        if (!context) RaiseECCError("Failed to create key context");
        EVP_PKEY* key = nullptr;
        if (ssl.EVP_PKEY_keygen_init(context.get()) <= 0 ||
            ssl.EVP_PKEY_CTX_ctrl(context.get(), EVP_PKEY_EC, EVP_PKEY_OP_PARAMGEN | EVP_PKEY_OP_KEYGEN,
                                  EVP_PKEY_CTRL_EC_PARAMGEN_CURVE_NID, curveNid, nullptr) <= 0 ||
            ssl.EVP_PKEY_keygen(context.get(), &key) <= 0) {
            RaiseECCError("Keygen failed");
        }
        FPrivateKey.reset(key);
    }

    FX509.reset(ssl.X509_new());
    ::X509* cert = FX509.get();
    if (cert == nullptr) RaiseECCError("Failed to create certificate");
    if (ssl.X509_set_version(cert, X509_VERSION_3) != 1) RaiseECCError("Failed to set version");

    unsigned char serial[16];
    if (ssl.RAND_bytes(serial, sizeof serial) != 1) RaiseECCError("Failed to generate random serial number");
    // A positive number of at most 16 bytes: DER integers are signed.
    serial[0] &= 0x7F;
    {
        TBignumPtr number(ssl.BN_bin2bn(serial, sizeof serial, nullptr));
        if (!number) RaiseECCError("Failed to build serial number");
        if (ssl.BN_to_ASN1_INTEGER(number.get(), ssl.X509_get_serialNumber(cert)) == nullptr) {
            RaiseECCError("Failed to set serial number");
        }
    }

    // One moment for both ends, so the lifetime is exactly AValidDays days.
    std::time_t now = std::time(nullptr);
    if (ssl.X509_time_adj_ex(ssl.X509_getm_notBefore(cert), 0, 0, &now) == nullptr ||
        ssl.X509_time_adj_ex(ssl.X509_getm_notAfter(cert), AValidDays, 0, &now) == nullptr) {
        RaiseECCError("Failed to set validity period");
    }
    if (ssl.X509_set_pubkey(cert, FPrivateKey.get()) != 1) RaiseECCError("Failed to set public key");

    X509_NAME* name = ssl.X509_get_subject_name(cert);
    for (const TSubjectEntry& entry : SubjectEntries) {
        const std::string& value = FSubject.*entry.Field;
        if (value.empty()) continue;
        // Names are Unicode throughout; OpenSSL picks the string type each entry needs.
        if (ssl.X509_NAME_add_entry_by_txt(name, entry.ShortName, MBSTRING_UTF8,
                                           reinterpret_cast<const unsigned char*>(value.data()),
                                           static_cast<int>(value.size()), -1, 0) != 1) {
            RaiseECCError(std::string("Failed to set ") + entry.ShortName);
        }
    }
    if (ssl.X509_set_issuer_name(cert, name) != 1) RaiseECCError("Failed to set issuer name");

    X509V3_CTX context = {};
    ssl.X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    AddExtension(cert, &context, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert, &context, NID_key_usage, "critical,digitalSignature,keyAgreement");
    AddExtension(cert, &context, NID_subject_key_identifier, "hash");
    AddExtension(cert, &context, NID_authority_key_identifier, "keyid:always,issuer:always");
    if (!FSubject.Email.empty()) AddExtension(cert, &context, NID_subject_alt_name, "email:" + FSubject.Email);

    if (ssl.X509_sign(cert, FPrivateKey.get(), digest) < 1) RaiseECCError("Signing failed");
}

void TECCCertificate::SaveCertificateToPEM(const std::string& AFilename) const {
    if (!FX509) throw EECCCertificateException("No certificate to save");
    const TOpenSSLBinding& ssl = OpenSSL();
    ssl.ERR_clear_error();
    TBioPtr bio = NewMemoryBio();
    if (ssl.PEM_write_bio_X509(bio.get(), FX509.get()) != 1) RaiseECCError("Write failed");
    WriteBioToFile(bio.get(), AFilename, 0644);
}

void TECCCertificate::SavePrivateKeyToPEM(const std::string& AFilename, const rtl::SecretString& APassword) const {
    if (!FPrivateKey) throw EECCCertificateException("No private key to save");
    // An identity's key is never stored in the clear.
    if (APassword.Empty()) throw EECCCertificateException("A password is required to save the private key");
    const TOpenSSLBinding& ssl = OpenSSL();
    ssl.ERR_clear_error();
    TBioPtr bio = NewMemoryBio();
    // PKCS#8 with PBES2, as OpenSSL's own PEM writer produces it, but with a PBKDF2
    // iteration count of today's strength instead of the writer's fixed 2048. The PRF
    // is PBES2's default for this cipher, HMAC-SHA256.
    TPKCS8InfoPtr info(ssl.EVP_PKEY2PKCS8(FPrivateKey.get()));
    if (!info) RaiseECCError("Encrypted write failed");
    const std::string& phrase = APassword.Reveal();
    TX509SigPtr encrypted(ssl.PKCS8_encrypt(-1, ssl.EVP_aes_256_cbc(), phrase.data(), static_cast<int>(phrase.size()),
                                            nullptr, PrivateKeySaltLength, PrivateKeyPBKDF2Iterations, info.get()));
    info.reset();
    if (!encrypted || ssl.PEM_write_bio_PKCS8(bio.get(), encrypted.get()) != 1) {
        RaiseECCError("Encrypted write failed");
    }
    WriteBioToFile(bio.get(), AFilename, 0600);
}

void TECCCertificate::LoadCertificateFromPEM(const std::string& AFilename) {
    if (!rtl::FileExists(AFilename)) throw EECCCertificateException("File not found: " + AFilename);
    FX509.reset();
    const TOpenSSLBinding& ssl = OpenSSL();
    ssl.ERR_clear_error();
    TBioPtr bio(ssl.BIO_new_file(AFilename.c_str(), "r"));
    if (bio) FX509.reset(ssl.PEM_read_bio_X509(bio.get(), nullptr, nullptr, const_cast<char*>("")));
    if (!FX509) RaiseECCError("Read failed");
}

void TECCCertificate::LoadPrivateKeyFromPEM(const std::string& AFilename, const rtl::SecretString& APassword) {
    if (!rtl::FileExists(AFilename)) throw EECCCertificateException("File not found: " + AFilename);
    FPrivateKey.reset();
    const TOpenSSLBinding& ssl = OpenSSL();
    ssl.ERR_clear_error();
    TBioPtr bio(ssl.BIO_new_file(AFilename.c_str(), "r"));
    if (bio) FPrivateKey.reset(ReadPEMPrivateKey(bio.get(), APassword));
    if (!FPrivateKey) RaiseECCError("Read failed (Wrong password?)");
}

}  // namespace sorvane
