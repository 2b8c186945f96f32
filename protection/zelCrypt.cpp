#include "protection/zelCrypt.h"

namespace sorvane {

TECCCertRecord TECCCert;

}  // namespace sorvane
