#pragma once
// The file-protection layer between the commands that export or open files and the
// container engine. For now it holds the process-wide record of the own identity, which
// the configuration load fills from the user-data file.

#include <string>

namespace sorvane {

// The own identity of this process's user.
struct TECCCertRecord {
    // The base name of the identity's certificate and key files; empty when the user
    // has none.
    std::string myECCCertName;
};

extern TECCCertRecord TECCCert;

}  // namespace sorvane
