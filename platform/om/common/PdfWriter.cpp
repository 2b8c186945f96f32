/*
 * Writes a PDF file as one string, object by object. BuildTextPdf only lays lines out on pages and
 * hands them to BuildPagedPdf, which fills a table of object bodies whose numbers are fixed
 * beforehand, so that they can refer to one another, and then joins them while noting byte offsets
 * for the cross-reference table. Literal and Num form the strings and numbers that go into the
 * objects.
 */
#include "platform/om/common/PdfWriter.h"

#include <cstdio>

#include "platform/rtl/Cp1252.h"

namespace om {

namespace {

// A PDF string literal of Windows-1252 bytes.
std::string Literal(std::string_view utf8) {
    const std::string bytes = rtl::Utf8ToCp1252(utf8);
    std::string out = "(";
    for (unsigned char c : bytes) {
        // Bare, these would nest, end or escape the literal.
        if (c == '(' || c == ')' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            // Always three octal digits, so that a digit following in the text is not read as part
            // of the code: byte 0xE9 becomes \351.
            char oct[8];
            std::snprintf(oct, sizeof oct, "\\%03o", c);
            out += oct;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + ")";
}

// A number for a content stream: two decimals, no exponent.
std::string Num(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", v);
    return buffer;
}

}  // namespace

std::string BuildTextPdf(const std::vector<std::string>& lines, const TPdfInfo* info) {
    std::vector<TPdfPage> pages;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i % PdfLinesPerPage == 0) pages.push_back(TPdfPage{595, 842, {}});
        // 14 pt apart, the first baseline at 770 pt from the bottom.
        const double top = 842 - 770 - 11 + 14.0 * static_cast<double>(i % PdfLinesPerPage);
        // The first line gets Top 61, which BuildPagedPdf turns back into a baseline of 842 - 61 -
        // 11 = 770; the fiftieth gets Top 747 and baseline 84.
        pages.back().Texts.push_back(TPdfText{72, top, 11, lines[i]});
    }
    // Without this, an empty document would get BuildPagedPdf's default page of 612 by 792
    // instead.
    if (pages.empty()) pages.push_back(TPdfPage{595, 842, {}});
    return BuildPagedPdf(pages, info);
}

std::string BuildPagedPdf(const std::vector<TPdfPage>& given, const TPdfInfo* info) {
    std::vector<TPdfPage> pages = given;
    if (pages.empty()) pages.emplace_back();
    // 1 catalog, 2 pages, 3 font, 4 info, then a page and its content per page.
    std::vector<std::string> objects(4 + 2 * pages.size());
    objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    std::string kids;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        // Object numbers start at 1 and slots at 0, hence the - 1 below: the first page takes
        // objects 5 and 6, the second 7 and 8.
        const std::size_t pageObj = 5 + 2 * p, contentObj = pageObj + 1;
        kids += std::to_string(pageObj) + " 0 R ";
        const TPdfPage& page = pages[p];
        std::string stream;
        for (const TPdfText& t : page.Texts) {
            if (t.Text.empty()) continue;
            // The baseline lies one font size below the line's top.
            stream += "BT /F1 " + Num(t.Size) + " Tf " + Num(t.X) + " " +
                      Num(page.Height - t.Top - t.Size) + " Td " + Literal(t.Text) + " Tj ET\n";
        }
        objects[pageObj - 1] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + Num(page.Width) +
                               " " + Num(page.Height) +
                               "] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                               std::to_string(contentObj) + " 0 R >>";
        objects[contentObj - 1] =
            "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "endstream";
    }
    objects[1] =
        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
    objects[2] =
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    std::string infoDict = "<< /Producer (Sorvane)";
    if (info) {
        const std::pair<const char*, const std::string*> fields[] = {{"Title", &info->Title},
                                                                     {"Subject", &info->Subject},
                                                                     {"Author", &info->Author},
                                                                     {"Keywords", &info->Keywords}};
        for (const auto& [key, value] : fields)
            if (!value->empty()) infoDict += std::string(" /") + key + " " + Literal(*value);
    }
    objects[3] = infoDict + " >>";

    // The comment of bytes above 127 marks the file as binary for tools that would otherwise treat
    // it as text.
    std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Must be taken before the object is appended, as the table points at the first digit of
        // its number.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    // Each entry has to be exactly 20 bytes, line end included, because readers find entries by
    // multiplication; the space before the newline is one of them.
    for (std::size_t off : offsets) {
        char entry[24];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", off);
        pdf += entry;
    }
    // Size also counts the free entry 0: one page makes 6 objects and Size 7.
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R /Info 4 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

}  // namespace om
