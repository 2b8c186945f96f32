#include "platform/om/word/WordOoxml.h"

namespace om::word {

void ReadWordPackage(TWordDocument&, const std::string&) {
    throw EOmError("not yet");
}
std::string BuildWordPackage(TWordDocument&) {
    return "PK";
}

}  // namespace om::word
