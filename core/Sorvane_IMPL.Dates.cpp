// The reminder shown when a document is opened whose review date or scheduled downgrade
// has come: the person is told, then the dialog opens pre-set for the new marking.
// Nothing is stored, so the reminder comes back at every opening until a marking with
// future dates is applied.

#include <memory>
#include <string>

#include "core/JsonUtils.h"
#include "core/MarkingRules.h"
#include "core/ORivaDates.h"
#include "core/Sorvane_IMPL.h"
#include "dialogs/ReleaseForm.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/vcl/Dialogs.h"

namespace sorvane {

namespace {

// The marking's date at "rev" or "suc"."dat" as the boxes show it: in the configured
// date format, else the locale's short date. Raises for a date that does not read.
std::string DateText(const std::string& marking, bool successor) {
    const std::unique_ptr<rtl::TJSONObject> obj = ParseMarking(marking);
    const rtl::TJSONObject* holder = successor ? JsonGetObject(obj.get(), "suc") : obj.get();
    const std::string text = JsonGetStr(holder, successor ? "dat" : "rev", "");
    return FormatDateText("<DATE>", ParseIsoDate(text), "");
}

// The level's text without the originator, which the boxes do not show.
std::string ClassTextOf(const std::string& marking) {
    const std::string text = MarkingClassText(marking);
    return text.substr(0, text.find(", org "));
}

}  // namespace

bool TAddInModule::MarkingDatesDue(const std::string& marking) {
    const rtl::TDateTime today = rtl::Date();
    return ReviewControl.enabled && (ReviewDue(marking, today) || SuccessorDue(marking, today));
}

void TAddInModule::CheckMarkingDates(const std::string& marking) {
    if (!MarkingDatesDue(marking)) return;
    try {
        const rtl::TDateTime today = rtl::Date();
        if (SuccessorDue(marking, today)) {
            // The downgrade has come; it wins over a review that has come too.
            const std::string succ = SuccessorMarking(marking);
            const std::string date = DateText(marking, true);
            const std::string succText = ClassTextOf(succ);
            const std::string classText = ClassTextOf(marking);
            vcl::MessageDlg(
                "Since " + date + " this document is " + succText + " (downgrade)." + "\r\r" +
                    "Sor Vane opens next, with " + succText +
                    " selected. Choose \"Apply classification\" to " + "mark the document so." +
                    "\r\r" + "If you close Sor Vane without applying, the marking stays " +
                    classText + " and you are reminded the next time you open the document.",
                vcl::mtInformation, {vcl::mbOK});
            // The review date carried into the successor may have come as well.
            ClassifyDocument(succ, ReviewDue(succ, today));
        } else {
            const std::string date = DateText(marking, false);
            const std::string classText = ClassTextOf(marking);
            vcl::MessageDlg(
                "The classification of this document (" + classText + ") was due for review on " +
                    date + "." + "\r\r" + "Sor Vane opens next, with " + classText +
                    " and a new review date selected. Check it, " +
                    "change it if needed, and choose \"Apply classification\"." + "\r\r" +
                    "If you close Sor Vane without applying, the marking stays as it is and you "
                    "are reminded the next " +
                    "time you open the document.",
                vcl::mtInformation, {vcl::mbOK});
            ClassifyDocument(marking, true);
        }
    } catch (const std::exception& e) {
        AddToLog("ERROR - checking the review date / downgrade failed: " + rtl::ExceptionText(e));
    }
}

}  // namespace sorvane
