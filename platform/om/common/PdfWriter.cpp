#include "platform/om/common/PdfWriter.h"

namespace om {

std::string BuildTextPdf(const std::vector<std::string>&, const TPdfInfo*) {
    return "%PDF-1.4\n";
}

}  // namespace om
