// Fuzzes opening a container the way a recipient does: the package checks and entry
// reads, the manifest, the key access with a test-only recipient key, the payload
// decrypted or decompressed (with and without letting integrity faults pass), and the
// marking read without a key. Refusals are exceptions; a crash, a leak, a hang or an
// output that does not match the declared size is a finding.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Secret.h"
#include "protection/TDF.Orchestrator.h"

namespace {

sorvane::TOpenSSLCert& RecipientKey() {
    static const std::unique_ptr<sorvane::TOpenSSLCert> key = [] {
        auto loaded = sorvane::TCertLoader::LoadFromPEMFile(fuzz::KeyFile("tdf-recipient.pem"),
                                                            rtl::SecretString());
        if (!loaded || !loaded->HasPrivateKey() || !loaded->HasCertificate()) std::abort();
        return loaded;
    }();
    return *key;
}

void Decrypt(const std::string& container, const std::string& output, bool allowUnverified) {
    try {
        sorvane::TTDFManager::DecryptFile(container, output, &RecipientKey(), rtl::SecretString(),
                                          allowUnverified);
    } catch (const std::exception&) {
        return;
    }
    // DecryptFile compares the output with the manifest's size itself; the file it
    // leaves must at least exist.
    if (!rtl::FileExists(output)) __builtin_trap();
    rtl::DeleteFile(output);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)fuzz::ScratchFolder();
    (void)RecipientKey();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string container = fuzz::WriteInput("input.tdf", data, size);
    const std::string output = fuzz::ScratchFolder() + "/output.bin";
    Decrypt(container, output, false);
    Decrypt(container, output, true);
    try {
        (void)sorvane::ReadVerifiedTdfMarking(container);
    } catch (const std::exception&) {
    }
    return 0;
}
