// Fuzzes the configuration file as the add-in reads it: the strict loader on the bytes,
// then the signature check against a test-only signer, and without any signer. A file
// the check accepts must also load; a check that accepts without a signer is a finding,
// as is a crash, a leak or a hang.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/JsonUtils.h"
#include "core/Sorvane_IMPL.h"
#include "fuzz/FuzzSupport.h"
#include "protection/Crypto.OpenSSL.Certificates.h"

namespace {

const sorvane::TOpenSSLCert& Signer() {
    static const std::unique_ptr<sorvane::TOpenSSLCert> cert = [] {
        auto loaded =
            sorvane::TCertLoader::LoadCertificateFromPEMFile(fuzz::KeyFile("config-signer.pem"));
        if (!loaded || !loaded->HasCertificate()) std::abort();
        return loaded;
    }();
    return *cert;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)fuzz::ScratchFolder();
    (void)Signer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    bool loads = false;
    try {
        const std::unique_ptr<rtl::TJSONObject> config =
            sorvane::ParseConfigBytes(bytes, "config.json");
        loads = config != nullptr;
        std::string signature;
        (void)sorvane::SplitConfigSignature(config.get(), signature);
    } catch (const std::exception&) {
    }

    const std::string file = fuzz::WriteInput("config.json", data, size);
    if (sorvane::VerifyConfigFile(file, &Signer()) && !loads) __builtin_trap();
    if (sorvane::VerifyConfigFile(file, nullptr)) __builtin_trap();
    return 0;
}
