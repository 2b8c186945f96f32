// Work of the module whose units have not joined it yet. Each keeps the module
// consistent in the meantime and moves to its own source when its unit arrives.

#include "core/Sorvane_IMPL.h"

namespace sorvane {

void TAddInModule::SaveBack(const std::string& docPath, const std::string& marking) {
    // The working copy stays modified, and its note says so, until saving back exists.
    (void)docPath;
    (void)marking;
}

void TAddInModule::RecoverWorkingCopies(const std::string& types, bool others) {
    // Kept changes are offered again once saving back exists.
    (void)types;
    (void)others;
}

}  // namespace sorvane
