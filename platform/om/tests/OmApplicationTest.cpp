/*
 * Runs om::CheckExportArgs over tables of argument rules and checks either the record it returns
 * or the text of the om::EOmError it raises. Outcome folds both results into one string, so the
 * first test is a table of signature, given arguments and expected text, with an empty text for
 * acceptance. The second test reads the returned record itself, for a signature that has the file
 * name in another place.
 */
#include <gtest/gtest.h>

#include "platform/om/common/OmApplication.h"

using com::TVariant;
using om::TExportArg;
using om::TExportGiven;
using om::TExportSignature;

namespace {

// The place in this table is the place of the argument in the call. The cases below hold it to
// these rules: Format takes 17, Flag takes 1 or 0, Range must be left out, and Ext may be given as
// nothing.
const TExportArg Args[] = {
    {"File"},
    {"Format", {17}},
    {"Flag", {1, 0}},
    {"Range", {}, TExportGiven::egNever},
    {"Ext", {}, TExportGiven::egNothing},
};

// The text CheckExportArgs raises for the arguments, or "" when it accepts them.
std::string Outcome(const TExportSignature& signature, std::vector<TVariant> args) {
    com::TDispParams params(std::move(args));
    try {
        const om::TFixedFormatExport record =
            om::CheckExportArgs("Doc1", om::TArgs(*params.get()), signature);
        // These checks run for accepted arguments, so a case that expects "" has to pass out.pdf
        // as its file.
        EXPECT_EQ(record.Document, "Doc1");
        EXPECT_EQ(record.OutputFileName, "out.pdf");
        return "";
    } catch (const om::EOmError& e) {
        return e.what();
    }
}

}  // namespace

TEST(OfficeExportArgs, EachApplicationsRulesAndTexts) {
    // The last number is what a Boolean true counts as. Here true becomes 1 and is in Flag's list;
    // under triState it becomes -1 and is refused, while false is 0 and passes.
    const TExportSignature ones{Args, 0, 1, 1};
    const TExportSignature triState{Args, 0, 1, -1};  // a Boolean true counts as -1
    const TVariant file("out.pdf"), none = TVariant::Missing();
    const TVariant nullObject(static_cast<com::IDispatch*>(nullptr));
    struct TCase {
        const TExportSignature* Signature;
        std::vector<TVariant> Given;
        std::string Text;
    } cases[] = {
        {&ones, {file, TVariant(17)}, ""},
        {&ones, {file, TVariant(18)}, "The export does not support this value of Format."},
        {&ones, {file, TVariant(17), TVariant(true)}, ""},
        {&triState,
         {file, TVariant(17), TVariant(true)},
         "The export does not support this value of Flag."},
        {&triState, {file, TVariant(17), TVariant(false)}, ""},
        // Left out it passes; given, even as nothing, it does not.
        {&ones, {file, TVariant(17), none, none, none}, ""},
        {&ones, {file, TVariant(17), none, nullObject}, "The export does not support Range."},
        // Nothing passes where only nothing may be given.
        {&ones, {file, TVariant(17), none, none, TVariant()}, ""},
        {&ones, {file, TVariant(17), none, none, nullObject}, ""},
        {&ones, {file, TVariant(17), none, none, TVariant(1)}, "The export does not support Ext."},
        {&ones, {file}, "Argument not optional."},
        {&ones, {TVariant(""), TVariant(17)}, "The file name is empty."},
        {&ones,
         {file, TVariant(17), none, none, none, none},
         "Too many arguments for ExportAsFixedFormat."},
    };
    // The pointer difference prints the index of the failing case.
    for (const TCase& c : cases) EXPECT_EQ(Outcome(*c.Signature, c.Given), c.Text) << &c - cases;
}

TEST(OfficeExportArgs, TheRecordKeepsEveryArgumentAsGiven) {
    // The type first and the file name second, as Excel has them.
    const TExportArg excelLike[] = {{"Type", {0}}, {"Filename"}, {"Quality", {0}}};
    // The file name is at index 1 and the type at index 0, the reverse of Args.
    const TExportSignature fileSecond{excelLike, 1, 0, 1};
    com::TDispParams params({TVariant(0), TVariant("out.pdf"), TVariant::Missing()});
    const om::TFixedFormatExport record =
        om::CheckExportArgs("Book1", om::TArgs(*params.get()), fileSecond);
    EXPECT_EQ(record.OutputFileName, "out.pdf");
    // The argument left out still takes a place in the record, so the indexes match those of the
    // call.
    ASSERT_EQ(record.Args.size(), 3u);
    EXPECT_EQ(record.Args[1].AsString(), "out.pdf");
}
