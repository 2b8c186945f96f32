// How the Word host stores a marking in a document: the marking variable and the locked
// marking controls of the headers and footers.

#include "office/WordHost.h"
#include "core/DebugTrace.h"
#include "dialogs/ReleaseForm.h"
#include "office/WordParaMarking.h"
#include "platform/com/LateBound.h"

namespace sorvane {

namespace {

using com::TVariant;

// Puts a marking into the target document and reads stored variables back. ApplyMarking has the
// dialog build the display text and the stored form, then AddMarker2Doc walks the sections and
// calls addHeaderFooter for the selected headers and footers. The visible text comes from the
// dialog while the variable gets LastXMarkingStr, so both must be built before AddMarker2Doc runs.
// setCustomDocProp looks up the target document itself, so that document must stay the same
// throughout a marking run.
constexpr const char* MarkingTag = "Sorvane_Class";
constexpr const char* MarkingTitle = "Classification";
constexpr const char* NoPropertyText =
    "The marking cannot be stored: the configuration names no marking property.";

TRelForm& Dialog() {
    if (RelForm == nullptr) throw rtl::Exception("The classification dialog does not exist.");
    return *RelForm;
}

TOleObject Obj(com::IDispatch* obj, std::string_view name, std::vector<TVariant> args = {}) {
    return com::DispGetObject(obj, name, std::move(args));
}
// An empty result becomes an error as well, so callers use the returned object without testing it.
// Numeric keys count from 1, as Word's collections do.
TOleObject Item(com::IDispatch* collection, TVariant key) {
    TOleObject item = com::DispCall(collection, "Item", {std::move(key)}).AsDispatch();
    if (!item) throw rtl::Exception("The requested member of the collection does not exist.");
    return item;
}
std::int32_t Int(com::IDispatch* obj, std::string_view name) {
    return com::DispGet(obj, name).AsInteger();
}

// LockContents guards the text, LockContentControl the control against deletion. Unlocking takes
// the reverse order of locking; a raise between the two calls leaves only the first one changed.
void SetLocks(com::IDispatch* control, bool locked) {
    if (locked) {
        com::DispPut(control, "LockContentControl", TVariant(true));
        com::DispPut(control, "LockContents", TVariant(true));
    } else {
        com::DispPut(control, "LockContents", TVariant(false));
        com::DispPut(control, "LockContentControl", TVariant(false));
    }
}

}  // namespace

// Both strings are set before the document is touched. When AddMarker2Doc raises, they already
// hold the new marking although the document may not carry it.
void TWordHost::ApplyMarking(const std::string& markingJSON) {
    if (FModule == nullptr) throw rtl::Exception("The Word host has no module.");
    FModule->setRelForm(markingJSON);
    TRelForm& form = Dialog();
    form.buildMarking();
    LastMarkingStr = form.markingStr;
    LastXMarkingStr = form.xMarkingStr;
    AddMarker2Doc();
}

void TWordHost::AddMarker2Doc() {
    // Checked first, so that a refused marking leaves the document as it was.
    if (MarkingPropertyName.empty()) throw rtl::Exception(NoPropertyText);
    TOleObject doc = TargetDocument();
    if (!doc) throw rtl::Exception("There is no document to mark.");
    const std::int32_t sections = Int(Obj(doc.get(), "Sections").get(), "Count");
    for (std::int32_t section = 1; section <= sections; ++section)
        for (std::int32_t hfIndex = 1; hfIndex <= 3; ++hfIndex) {
            // With two sections and both switches on this makes 2 x 3 x 2 = 12 calls. Nothing is
            // rolled back across them: if the fifth raises, the first four keep the new marking.
            if (WordSwitches[0]) addHeaderFooter(doc.get(), section, hfIndex, true);
            if (WordSwitches[1]) addHeaderFooter(doc.get(), section, hfIndex, false);
        }
    // The variable is what the gates and CurrentMarking read: it is stored also when no
    // header or footer shows the marking.
    if (!WordSwitches[0] && !WordSwitches[1])
        setCustomDocProp(MarkingPropertyName, LastXMarkingStr);
}

// Display text and tagged control together choose the path: text without a control adds one, text
// with a control rewrites it, and no text removes the control if there is one. The variable is
// stored last on each path, so an error in the control work skips it for this call.
void TWordHost::addHeaderFooter(com::IDispatch* objDoc, std::int32_t section, std::int32_t hfIndex,
                                bool header) {
    TOleObject sec = Item(Obj(objDoc, "Sections").get(), section);
    TOleObject story = Item(Obj(sec.get(), header ? "Headers" : "Footers").get(), hfIndex);
    TOleObject rng = Obj(story.get(), "Range");

    // Of several marking controls the last one is the marking.
    TOleObject cc;
    for (std::int32_t i = 1; i <= Int(Obj(rng.get(), "ContentControls").get(), "Count"); ++i) {
        TOleObject c = Item(Obj(rng.get(), "ContentControls").get(), i);
        // The tag alone identifies the control; the title is not compared. Changing the tag would
        // make controls in documents already marked go unnoticed, and a second one would be added
        // beside them.
        if (com::DispGet(c.get(), "Tag").AsString() == MarkingTag) cc = c;
    }

    TRelForm& form = Dialog();
    if (!form.markingStr.empty()) {
        if (!cc) {
            if (header) {
                // The order differs by side. A header collapses to its start first, so the new
                // paragraph lands above the existing text; a footer gets its paragraph first and
                // then collapses to the end, so the control lands below it.
                com::DispCall(rng.get(), "Collapse", {TVariant(1)});
                com::DispCall(rng.get(), "InsertParagraphAfter");
            } else {
                com::DispCall(rng.get(), "InsertParagraphAfter");
                com::DispCall(rng.get(), "Collapse", {TVariant(0)});
            }
            com::DispPut(Obj(rng.get(), "ParagraphFormat").get(), "Alignment", TVariant(1));
            cc = com::DispCall(Obj(objDoc, "ContentControls").get(), "Add",
                               {TVariant(0), TVariant(rng.get())})
                     .AsDispatch();
            if (!cc) throw rtl::Exception("The marking control could not be added.");
            try {
                form.buildMarkingWordRange(TVariant(Obj(cc.get(), "Range").get()));
            } catch (...) {
                // The new control goes again; its paragraph stays.
                try {
                    // A control locked against deletion refuses Delete, so that lock is cleared
                    // first.
                    com::DispPut(cc.get(), "LockContentControl", TVariant(false));
                    com::DispCall(cc.get(), "Delete", {TVariant(false)});
                } catch (...) {
                    TraceMsg("WordHost.TWordHost.addHeaderFooter #1");
                }
                // The inner handler has ended by now, so this passes on the error from writing the
                // text, even when the cleanup failed too.
                throw;
            }
            // Tagged only once the text is in, and locked last because locked contents refuse
            // edits. The tag lets the next marking find this control and rewrite it.
            com::DispPut(cc.get(), "Tag", TVariant(MarkingTag));
            com::DispPut(cc.get(), "Title", TVariant(MarkingTitle));
            SetLocks(cc.get(), true);
        } else {
            SetLocks(cc.get(), false);
            try {
                form.buildMarkingWordRange(TVariant(Obj(cc.get(), "Range").get()));
            } catch (...) {
                // A failed rewrite must not leave the marking open to editing.
                try {
                    SetLocks(cc.get(), true);
                } catch (...) {
                    TraceMsg("WordHost.TWordHost.addHeaderFooter #2");
                }
                throw;
            }
            SetLocks(cc.get(), true);
        }
        setCustomDocProp(MarkingPropertyName, LastXMarkingStr);
        return;
    }

    // The marking shows nothing: the control goes with the paragraphs that hold it.
    if (cc) {
        // Both locks must be off, or Word refuses to empty the range below.
        SetLocks(cc.get(), false);
        TOleObject r = Obj(cc.get(), "Range");
        TOleObject paragraphs = Obj(r.get(), "Paragraphs");
        const std::int32_t n = Int(paragraphs.get(), "Count");
        // Widens the range from the control's contents to its whole paragraphs: if the first
        // starts at 10 and the last ends at 25, the range becomes 10 to 25 and the paragraph marks
        // go too. Without paragraphs only the control's own range is emptied.
        if (n > 0) {
            const std::int32_t s =
                Int(Obj(Item(paragraphs.get(), 1).get(), "Range").get(), "Start");
            const std::int32_t e = Int(Obj(Item(paragraphs.get(), n).get(), "Range").get(), "End");
            com::DispPut(r.get(), "Start", TVariant(s));
            com::DispPut(r.get(), "End", TVariant(e));
        }
        com::DispPut(r.get(), "Text", TVariant(""));
    }
    setCustomDocProp(MarkingPropertyName, LastXMarkingStr);
}

void TWordHost::setCustomDocProp(const std::string& name, const std::string& value) {
    if (name.empty()) throw rtl::Exception(NoPropertyText);
    TOleObject doc = TargetDocument();
    if (!doc) throw rtl::Exception("There is no document to mark.");
    TOleObject vars = Obj(doc.get(), "Variables");
    try {
        // Lookup and assignment share one try, so a failure of either leads to Add. An error from
        // Add is not caught and reaches the caller.
        com::DispPut(Item(vars.get(), TVariant(name)).get(), "Value", TVariant(value));
    } catch (const std::exception&) {
        com::DispCall(vars.get(), "Add", {TVariant(name), TVariant(value)});
    }
}

std::string TWordHost::getCustomDocProp(const std::string& name) {
    if (name.empty()) return "";
    try {
        // The document lookup sits inside the try as well, so a caller cannot tell a failed lookup
        // from a variable that is not there.
        return GetDocVariable(TargetDocument().get(), name);
    } catch (...) {
        return "";
    }
}

}  // namespace sorvane
