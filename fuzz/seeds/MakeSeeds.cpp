// Writes the seed corpora that the project's own code makes: containers for the
// test-only recipient key (and their manifests alone), signed and unsigned
// configuration files, registry hives and agent request frames. Run it once after the
// formats change and commit what it wrote:
//   build/fuzz/bin/make_fuzz_seeds fuzz/corpus
// The certificate seeds come from the openssl command line instead: the files of
//   testkit/make-cert-fixtures <folder> "fuzz seed pass"
// (*.p12 into cert_p12, the others into cert_pem), with the key and the certificate in
// one file (key-and-cert.pem) and the key as encrypted PKCS#8 PEM
// (openssl pkcs8 -topk8 -v2 aes-256-cbc, fixture-key-encrypted.pem).

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/JsonUtils.h"
#include "core/Sorvane_IMPL.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Secret.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/Zip.h"
#include "platform/win/Registry.h"
#include "protection/Crypto.OpenSSL.Primitives.h"
#include "protection/TDF.Container.h"
#include "protection/TDF.Orchestrator.h"

using namespace sorvane;

namespace {

std::string Root;

std::string KeyFile(const char* name) {
    return std::string(SORVANE_SOURCE_DIR) + "/fuzz/keys/" + name;
}

void Write(const std::string& corpus, const std::string& name, const std::string& bytes) {
    rtl::ForceDirectories(Root + "/" + corpus);
    rtl::WriteFileAtomic(Root + "/" + corpus + "/" + name, bytes, 0644);
}

// ---- containers ----

struct TContainer {
    const char* Name;
    std::string Content;
    bool Encrypted;
    bool Signed;
    std::string Metadata;
    std::string Label;
    std::int32_t SegmentSize;
};

void WriteContainers() {
    const std::unique_ptr<TOpenSSLCert> key =
        TCertLoader::LoadFromPEMFile(KeyFile("tdf-recipient.pem"), rtl::SecretString());
    const std::string label =
        R"({"ocl":{"pol":"NATO","cls":"RESTRICTED","dcr":"2000-01-01T00:00:00Z"}})";
    const std::string metadata = R"({"profile":"document-properties","title":"Quarterly"})";
    const std::vector<TContainer> containers = {
        {"encrypted-hmac.tdf", "Quarterly report\n", true, false, "", "", 1048576},
        {"encrypted-signed.tdf", "Quarterly report, signed by its sender.\n", true, true, "", "",
         1048576},
        {"encrypted-segments.tdf", std::string(300, 'x') + "tail", true, false, "", "", 64},
        {"encrypted-label-metadata.tdf", "With a label and metadata.\n", true, true, metadata,
         label, 1048576},
        {"clear-signed.tdf", "Clear, signed content.\n", false, true, "", label, 32},
        {"empty.tdf", "", true, false, "", "", 1048576},
    };
    const std::string scratch = Root + "/.scratch.tdf";
    for (const TContainer& c : containers) {
        rtl::TMemoryStream input(std::vector<std::uint8_t>(c.Content.begin(), c.Content.end()));
        std::vector<const TOpenSSLCert*> recipients;
        if (c.Encrypted) recipients.push_back(key.get());
        TTDFManager::EncryptFile(input, "report.txt", scratch, recipients,
                                 c.Signed ? key.get() : nullptr, c.SegmentSize,
                                 R"({"org":"ACME","class":"R","rel":["GBR"]})", c.Encrypted,
                                 rtl::SecretString(), "text/plain", c.Metadata, c.Label, "");
        Write("tdf_container", c.Name, rtl::ReadFileBytes(scratch));
        // A seed that does not open would leave the fuzzer outside the decryption.
        const std::string opened = Root + "/.scratch.out";
        TTDFManager::DecryptFile(scratch, opened, key.get(), rtl::SecretString(), false);
        if (rtl::ReadFileBytes(opened) != c.Content)
            throw rtl::Exception(std::string("Seed does not open: ") + c.Name);
        rtl::DeleteFile(opened);
        if (c.Signed) (void)ReadVerifiedTdfMarking(scratch);

        rtl::TZipReader zip;
        OpenTdfZip(zip, scratch);
        std::vector<std::uint8_t> manifest;
        ReadTdfZipEntry(zip, TdfManifestEntry, manifest);
        zip.Close();
        std::string name = c.Name;
        name.replace(name.size() - 4, 4, ".json");
        Write("tdf_manifest", name, std::string(manifest.begin(), manifest.end()));
        rtl::DeleteFile(scratch);
    }
}

// ---- configuration files ----

const char* const Configuration = R"({
  "version_control": { "version": "1.0", "date": "2025-01-01", "time": "08:00" },
  "sorvane_control": { "propertyKeyName": "SorvaneMarking", "use_default_marking": false },
  "classifications": [
    { "real": "UNCLASSIFIED", "class": "U", "color": "clGreen", "class-level": 1 },
    { "real": "RESTRICTED", "class": "R", "color": "#FF8800", "class-level": 3, "trans": "Diffusion restreinte \u00e9" }
  ],
  "classification_formatting": { "beforeClass": "", "afterClass": " " },
  "quickSelect": [ { "display": "R", "title": "Restricted", "marking": "{\"class\":\"R\"}" } ],
  "release_markings": [ { "real": "ALPHA", "rel": "A" } ],
  "release_groups": [],
  "categories": [],
  "outlook_control": { "banned_filetypes": [".exe"] },
  "crypto_control": { "allowEncryption": true }
}
)";

// As the administrator's signing tool does it: the signature covers the canonical form
// of everything but itself.
std::string SignConfiguration(const std::string& json, const TOpenSSLCert& signer) {
    std::unique_ptr<rtl::TJSONObject> config = ParseJsonObject(json, "configuration");
    rtl::TJSONObject& versionControl = *JsonRequireObject(config.get(), "version_control");
    JsonRemoveKey(versionControl, "signature");
    JsonSetStr(versionControl, "signature",
               TTDFCryptoEngine::SignManifest(config->ToJSON(), &signer));
    return config->ToJSON();
}

void WriteConfigurations() {
    const std::unique_ptr<TOpenSSLCert> signer =
        TCertLoader::LoadFromPEMFile(KeyFile("config-signer.pem"), rtl::SecretString());
    const std::string signedConfig = SignConfiguration(Configuration, *signer);
    Write("config", "signed.json", signedConfig);
    if (!VerifyConfigFile(Root + "/config/signed.json", signer.get()))
        throw rtl::Exception("The signed configuration seed does not verify");
    Write("config", "signed-bom.json", "\xEF\xBB\xBF" + signedConfig);
    Write("config", "unsigned.json", Configuration);
    Write("config", "minimal-signed.json", SignConfiguration(R"({"version_control":{}})", *signer));
}

// ---- registry hives ----

void WriteHives() {
    win::UseInMemoryRegistry();
    win::TRegistry reg;
    reg.SetRootKey(win::HKEY_CURRENT_USER);
    reg.OpenKey("\\Software\\Sorvane", true);
    reg.WriteString("", "default value");
    reg.WriteString("ConfigNotice", "01/01/2025");
    reg.WriteExpandString("Folder", "%APPDATA%\\Sorvane");
    reg.WriteInteger("Count", -7);
    const std::vector<std::uint8_t> bytes = {0, 1, 2, 0xFE, 0xFF};
    reg.WriteBinaryData("Blob", bytes);
    reg.WriteMultiString("Recent", {"a.docx", "b \xC3\xA9.xlsx", ""});
    reg.OpenKey("\\Software\\Sorvane\\Deep\\Deeper", true);
    reg.WriteInteger("Level", 3);
    reg.OpenKey("\\Software\\Classes\\.tdf", true);
    reg.WriteString("", "Sorvane.Container");
    reg.CloseKey();

    const std::string scratch = Root + "/.scratch.hive";
    const auto save = [&](const char* key, const char* name) {
        (void)rtl::TryDeleteFile(scratch);
        if (!reg.SaveKey(key, scratch)) throw rtl::Exception(std::string("Cannot save ") + key);
        Write("registry", name, rtl::ReadFileBytes(scratch));
        rtl::DeleteFile(scratch);
    };
    save("\\Software", "software.json");
    save("\\Software\\Sorvane\\Deep\\Deeper", "one-value.json");
    reg.OpenKey("\\Empty", true);
    reg.CloseKey();
    save("\\Empty", "empty.json");
}

// ---- agent request frames ----

// The first byte is the target's own (the size of the pieces the socket delivers).
std::string Frame(char step, const std::u16string& request) {
    std::string out(1, step);
    const auto bytes = static_cast<std::uint32_t>(request.size() * 2);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((bytes >> (8 * i)) & 0xFF));
    for (const char16_t unit : request) {
        out.push_back(static_cast<char>(unit & 0xFF));
        out.push_back(static_cast<char>(unit >> 8));
    }
    return out;
}

void WriteFrames() {
    Write("agent_frame", "request.bin", Frame(3, u"/classify \"C:\\Users\\a\\report.docx\""));
    Write("agent_frame", "empty.bin", Frame(0, u""));
    Write("agent_frame", "surrogates.bin", Frame(1, u"mark \U0001F600 \u00e9"));
    Write("agent_frame", "trailing.bin", Frame(7, u"ping") + "extra");
    Write("agent_frame", "odd-length.bin",
          std::string("\x02\x03\x00\x00\x00"
                      "abc",
                      8));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds <corpus folder>\n");
        return 2;
    }
    Root = argv[1];
    try {
        WriteContainers();
        WriteConfigurations();
        WriteHives();
        WriteFrames();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_fuzz_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
