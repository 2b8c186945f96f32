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
        if (c == '(' || c == ')' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char oct[8];
            std::snprintf(oct, sizeof oct, "\\%03o", c);
            out += oct;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + ")";
}

}  // namespace

std::string BuildTextPdf(const std::vector<std::string>& lines, const TPdfInfo* info) {
    std::vector<std::string> objects;  // bodies, object n at index n - 1
    const std::size_t pageCount =
        lines.empty() ? 1 : (lines.size() + PdfLinesPerPage - 1) / PdfLinesPerPage;
    // 1 catalog, 2 pages, 3 font, 4 info, then a page and its content per page.
    objects.resize(4 + 2 * pageCount);
    objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    std::string kids;
    for (std::size_t p = 0; p < pageCount; ++p) {
        const std::size_t pageObj = 5 + 2 * p, contentObj = pageObj + 1;
        kids += std::to_string(pageObj) + " 0 R ";
        std::string stream = "BT /F1 11 Tf 14 TL 72 770 Td\n";
        for (std::size_t i = p * PdfLinesPerPage; i < lines.size() && i < (p + 1) * PdfLinesPerPage;
             ++i)
            stream += Literal(lines[i]) + " Tj T*\n";
        stream += "ET\n";
        objects[pageObj - 1] =
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R "
            ">> >> "
            "/Contents " +
            std::to_string(contentObj) + " 0 R >>";
        objects[contentObj - 1] =
            "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "endstream";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pageCount) + " >>";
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

    std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t off : offsets) {
        char entry[24];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", off);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R /Info 4 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

}  // namespace om
