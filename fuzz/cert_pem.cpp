// Fuzzes reading keys and certificates from PEM and DER: the text loaders, the PEM file
// loader with and without a password, the certificate file loader (PEM, else DER) and
// the private key file loader (PEM, else DER). Refusals are exceptions or nulls; what
// loads must show itself and survive writing out as PEM; a crash, a leak or a hang is a
// finding.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/CertChecks.h"
#include "fuzz/FuzzSupport.h"

using sorvane::TCertLoader;
using sorvane::TOpenSSLCert;

namespace {

template <typename F>
void Try(F&& load) {
    std::unique_ptr<TOpenSSLCert> cert;
    try {
        cert = load();
    } catch (const std::exception&) {
        return;
    }
    if (cert) fuzz::CheckLoaded(*cert);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)fuzz::ScratchFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Try([&] { return TCertLoader::LoadCertificate(text); });
    Try([&] { return TCertLoader::LoadPrivateKey(text); });

    const std::string file = fuzz::WriteInput("input.pem", data, size);
    Try([&] { return TCertLoader::LoadFromPEMFile(file, rtl::SecretString()); });
    Try([&] { return TCertLoader::LoadFromPEMFile(file, fuzz::SeedPassword()); });
    Try([&] { return sorvane::LoadCertificateFile(file); });
    Try([&] { return TCertLoader::LoadPrivateKeyFromFile(file, fuzz::SeedPassword()); });
    return 0;
}
