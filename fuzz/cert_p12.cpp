// Fuzzes reading a PKCS#12 file, with the seeds' password and with none, through the
// loader the extension picks. What loads must show itself and survive writing its
// certificate out as PEM; a crash, a leak or a hang is a finding.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/CertChecks.h"
#include "fuzz/FuzzSupport.h"

namespace {

void Load(const std::string& file, const rtl::SecretString& password) {
    std::unique_ptr<sorvane::TOpenSSLCert> cert;
    try {
        cert = sorvane::TCertLoader::LoadFromFile(file, password);
    } catch (const std::exception&) {
        return;
    }
    if (!cert) __builtin_trap();  // the loader raises rather than return nothing
    fuzz::CheckLoaded(*cert);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)fuzz::ScratchFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string file = fuzz::WriteInput("input.p12", data, size);
    Load(file, fuzz::SeedPassword());
    Load(file, rtl::SecretString());
    return 0;
}
