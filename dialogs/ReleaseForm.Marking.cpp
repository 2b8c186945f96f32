// Building the marking of the dialog's selection: the text pieces, the dependent
// controls refreshed at their fixed points of the build, and the results.

#include "dialogs/ReleaseForm.h"

namespace sorvane {

void TRelForm::buildMarkingStrings() {
    xr.clear();
    // The release pieces follow the releases as refreshed.
    RefreshReleases();
    // A selected code that is no level stops the build here.
    RefreshCategories();
    // May drop a successor the level no longer offers, before the dates are written.
    FillSuccessorClasses();
}

std::string TRelForm::buildMarking() {
    buildMarkingStrings();
    const std::string text;
    markingStr = text;
    xMarkingStr = getXJSONStrFromRelForm();
    return text;
}

}  // namespace sorvane
