#pragma once
// What the certificate targets ask of every key and certificate that loads: the texts it
// is shown by, and a certificate written as PEM must load again as the same certificate.

#include <memory>
#include <string>

#include "platform/rtl/Secret.h"
#include "protection/Crypto.OpenSSL.Certificates.h"

namespace fuzz {

// The password the seeds' encrypted keys and PKCS#12 files are made with.
inline const rtl::SecretString& SeedPassword() {
    static const rtl::SecretString password("fuzz seed pass");
    return password;
}

inline void CheckLoaded(const sorvane::TOpenSSLCert& cert) {
    (void)cert.GetDisplayName();
    (void)cert.GetKeySummary();
    (void)cert.GetCurveName();
    (void)cert.GetRawSignaturePartLength();
    if (!cert.HasCertificate()) return;
    (void)sorvane::CertificateSummaryText(cert);
    (void)cert.GetRecipientLabel();
    (void)cert.IsCurrentlyValid();
    (void)cert.IsSelfSigned();
    (void)cert.IsCA();
    (void)cert.AllowsKeyUsage(0);
    const std::unique_ptr<sorvane::TOpenSSLCert> again =
        sorvane::TCertLoader::LoadCertificate(sorvane::CertificateToPEM(cert));
    if (!again || again->GetCertificateID() != cert.GetCertificateID()) __builtin_trap();
    const std::unique_ptr<sorvane::TOpenSSLCert> fromBase64 =
        sorvane::TCertLoader::LoadFromBase64(cert.GetCertificateBase64());
    if (fromBase64->GetCertificateID() != cert.GetCertificateID()) __builtin_trap();
}

}  // namespace fuzz
