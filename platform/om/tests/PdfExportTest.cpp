/*
 * Drives PDF export through late-bound calls, as a host would, and judges the file by what qpdf,
 * pdftotext and pdfinfo say, so those commands must be on the path. A refused export has to leave
 * neither a file nor an entry in the application's export list. The last test skips the document
 * model and searches the bytes that BuildTextPdf returns.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "OmTestSupport.h"
#include "platform/om/common/PdfWriter.h"

using namespace om::word;
using com::DispCall;
using com::DispGet;
using com::DispGetObject;
using com::DispPut;
using com::TVariant;

namespace {

// Folds stderr into the returned text, so a failed expectation shows the tool's own message. The
// status is the raw pclose value, zero when the command succeeds.
std::string RunTool(const std::string& command, int& status) {
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
    status = ::pclose(p);
    return out;
}

// ExportAsFixedFormat with the host's arguments.
std::vector<TVariant> HostArgs(const std::string& pdf) {
    // Order matters: the refusal test replaces entries by zero-based index, so index 1 is the 17.
    return {TVariant(pdf), TVariant(17),   TVariant(false), TVariant(0),     TVariant(0),
            TVariant(1),   TVariant(1),    TVariant(0),     TVariant(true),  TVariant(true),
            TVariant(0),   TVariant(true), TVariant(true),  TVariant(false), TVariant::Missing()};
}

}  // namespace

TEST(PdfExport, ExportedDocumentPassesTheToolsWithTextAndInfo) {
    omtest::TTempFolder dir;
    auto app = com::MakeComObject<TWordApplication>();
    TWordDocument& doc = *app->AddDocument();
    std::string text;
    for (int i = 1; i <= 60; ++i)
        text += "Line " + std::to_string(i) + (i == 2 ? " (caf\xC3\xA9) \\ done" : "") + "\r";
    DispPut(DispGetObject(&doc, "Content").get(), "Text", TVariant(text));
    auto props = DispGetObject(&doc, "BuiltInDocumentProperties");
    DispPut(DispGet(props.get(), "Item", {TVariant(1)}).AsDispatch().get(), "Value",
            TVariant("Quarterly report"));
    DispPut(DispGet(props.get(), "Item", {TVariant(3)}).AsDispatch().get(), "Value",
            TVariant("A. Author"));
    const std::string pdf = dir.File("out.pdf");
    DispCall(&doc, "ExportAsFixedFormat", HostArgs(pdf));

    int status = 0;
    std::string out = RunTool("qpdf --check '" + pdf + "'", status);
    EXPECT_EQ(status, 0) << out;
    out = RunTool("pdftotext -layout '" + pdf + "' -", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Line 2 (caf\xC3\xA9) \\ done"), std::string::npos) << out;
    EXPECT_NE(out.find("Line 60"), std::string::npos);
    out = RunTool("pdfinfo '" + pdf + "'", status);
    // The spaces belong to the match, because pdfinfo pads its labels to a column.
    EXPECT_NE(out.find("Title:           Quarterly report"), std::string::npos) << out;
    EXPECT_NE(out.find("Author:          A. Author"), std::string::npos) << out;
    EXPECT_NE(out.find("Pages:           2"), std::string::npos) << out;
    ASSERT_EQ(app->Exports.size(), 1u);
    EXPECT_EQ(app->Exports[0].OutputFileName, pdf);
    // The count includes the trailing Missing argument.
    EXPECT_EQ(app->Exports[0].Args.size(), 15u);
}

TEST(PdfExport, ArgumentsOutsideTheSupportedOnesRaise) {
    omtest::TTempFolder dir;
    auto app = com::MakeComObject<TWordApplication>();
    TWordDocument& doc = *app->AddDocument();
    for (auto [index, value] : {std::pair{1, TVariant(18)},
                                {2, TVariant(true)},
                                {10, TVariant(1)},
                                {13, TVariant(true)}}) {
        // Rebuilt each round, so exactly one argument is wrong per call.
        std::vector<TVariant> args = HostArgs(dir.File("x.pdf"));
        args[static_cast<std::size_t>(index)] = value;
        EXPECT_THROW(DispCall(&doc, "ExportAsFixedFormat", args), com::EOleException) << index;
    }
    EXPECT_FALSE(rtl::FileExists(dir.File("x.pdf")));
    EXPECT_TRUE(app->Exports.empty());
}

TEST(PdfExport, InfoOnlyWithDocumentProperties) {
    const std::string withInfo = om::BuildTextPdf({"a"}, nullptr);
    EXPECT_EQ(withInfo.find("/Title"), std::string::npos);
    om::TPdfInfo info{"T", "", "", "k"};
    // No text lines and a blank subject: the blank entry is left out, not written empty.
    const std::string pdf = om::BuildTextPdf({}, &info);
    EXPECT_NE(pdf.find("/Title (T)"), std::string::npos);
    EXPECT_NE(pdf.find("/Keywords (k)"), std::string::npos);
    EXPECT_EQ(pdf.find("/Subject"), std::string::npos);
}
