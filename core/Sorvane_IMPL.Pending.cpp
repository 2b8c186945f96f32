// Work of the module whose units have not joined it yet. Each keeps the module
// consistent in the meantime and moves to its own source when its unit arrives.

#include "core/Sorvane_IMPL.h"

namespace sorvane {

void TAddInModule::LoadQuickSelectButtons() {
    // The slots stay as they are until quick select joins the module.
}

void TAddInModule::ApplyQuickSelectMarking(const std::string& marking) {
    // Without the classification dialog no merged marking can be checked, so nothing
    // is applied.
    (void)marking;
}

void TAddInModule::SaveBackNow(const TSaveBackEntry& entry) {
    // Nothing queues a save-back yet.
    (void)entry;
}

void TAddInModule::RecoverWorkingCopies(const std::string& types, bool others) {
    // Kept changes are offered again once saving back exists.
    (void)types;
    (void)others;
}

}  // namespace sorvane
