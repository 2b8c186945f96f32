#include <gtest/gtest.h>

#include <cstdlib>

#include "labels/PdfMetadata.h"
#include "platform/om/common/PdfWriter.h"
#include "platform/rtl/Files.h"

// A PDF as the Office stand-in exports it carries a marking like any other PDF.
TEST(OfficePdfExport, StampedAndReadBack) {
    std::string folder = "/tmp/labels-om-XXXXXX";
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const std::string path = folder + "/export.pdf";
    om::TPdfInfo info{"Title", "Subject", "Author", "Keywords"};
    rtl::WriteFileAtomic(path, om::BuildTextPdf({"RESTRICTED", "Body text"}, &info));
    sorvane::SetPdfMetadataValue(path, "Marking", "{\"class\":\"R\"}");
    EXPECT_EQ(sorvane::GetPdfMetadataValue(path, "Marking"), "{\"class\":\"R\"}");
    rtl::DeleteTree(folder);
}
