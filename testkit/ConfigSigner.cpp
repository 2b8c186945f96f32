#include "testkit/ConfigSigner.h"

#include "core/JsonUtils.h"
#include "protection/Crypto.OpenSSL.Primitives.h"
#include "testkit/CertFactory.h"

namespace testkit {

std::string SampleConfiguration() {
    return R"({
  "version_control": { "versionNumber": "1.4", "date": "2025-03-14", "time": "09:00" },
  "sorvane_control": { "propertyKeyName": "SorvaneMarking", "use_default_marking": false, "admin_mode": false },
  "classifications": [
    { "real": "UNCLASSIFIED", "class": "U", "color": "clGreen", "class-level": 1, "enabled": true },
    { "real": "RESTRICTED", "class": "R", "color": "#FF8800", "class-level": 3, "enabled": true,
      "trans": "Diffusion restreinte \u00e9" }
  ],
  "classification_formatting": { "beforeClassification": "", "afterClassification": " ",
                                 "formatClassification": { "fontSize": 12 } },
  "quickSelect": [ { "display": "R", "title": "Restricted", "descr": "", "icon": "R", "marking": "{\"class\":\"R\"}" } ],
  "release_markings": [ { "real": "ALPHA", "descr": "Alpha n\u00e4tion", "rel": "A" } ],
  "release_groups": [],
  "categories": [],
  "outlook_control": { "banned_filetypes": [".exe", ".bat"], "markSubject": true },
  "word_document_control": { "addToHeader": true, "addToFooter": true },
  "excel_control": { "addToHeader": true },
  "powerPoint_control": { "posLeft": -20, "posTop": 10 },
  "crypto_control": { "allowEncryption": true }
}
)";
}

TConfigSigner::TConfigSigner() {
    KeyAndCert made = MakeSelfSigned("EC:P-521", "Configuration Signer");
    FCertificatePEM = testkit::CertificatePEM(made.Cert.get());
    FKey =
        std::make_unique<sorvane::TOpenSSLCert>(made.Key.release(), true, made.Cert.release(), "");
    sorvane::SetConfigSignerForTests(FCertificatePEM);
}

TConfigSigner::~TConfigSigner() {
    sorvane::SetConfigSignerForTests("");
}

std::string TConfigSigner::Sign(const std::string& configJSON) const {
    std::unique_ptr<rtl::TJSONObject> config =
        sorvane::ParseJsonObject(configJSON, "configuration");
    rtl::TJSONObject& versionControl = *sorvane::JsonRequireObject(config.get(), "version_control");
    sorvane::JsonRemoveKey(versionControl, "signature");
    const std::string signature =
        sorvane::TTDFCryptoEngine::SignManifest(config->ToJSON(), FKey.get());
    sorvane::JsonSetStr(versionControl, "signature", signature);
    return config->ToJSON();
}

}  // namespace testkit
