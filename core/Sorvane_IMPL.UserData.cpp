// The core's readers of the user-data file: the own identity's name at start-up and on
// every request of the file-protection layer.

#include "core/Sorvane_IMPL.h"
#include "core/JsonUtils.h"
#include "dialogs/WordProperties.h"
#include "protection/zelCrypt.h"

namespace sorvane {

namespace {

std::string MyCert(const rtl::TJSONObject& data) {
    return JsonGetStr(JsonGetObject(&data, "ECC"), "myCert", "");
}

}  // namespace

void TAddInModule::LoadUserConfiguration() {
    TECCCert.myECCCertName = MyCert(*LoadUserData());
}

std::string OwnCertificateName() {
    // Another process may register a new identity at any time: no caching.
    return MyCert(*LoadUserData());
}

}  // namespace sorvane
