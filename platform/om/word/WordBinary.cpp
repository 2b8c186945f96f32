// Word 97-2003 binary documents, read for what the system looks for in them: the
// document variables (the StwUser of the table stream). The text itself is not read;
// such a document opens read-only.

#include "platform/om/common/CompoundFile.h"
#include "platform/om/word/WordObjects.h"
#include "platform/om/word/WordOoxml.h"
#include "platform/rtl/Strings.h"

namespace om::word {

namespace {

constexpr std::uint16_t WordIdent = 0xA5EC;
constexpr std::uint16_t FlagEncrypted = 0x0100;
constexpr std::uint16_t FlagWhichTable = 0x0200;
// fcStwUser/lcbStwUser are the 61st pair of FibRgFcLcb97.
constexpr std::size_t StwUserPair = 60;

std::uint16_t U16(std::string_view b, std::size_t at) {
    if (at > b.size() || b.size() - at < 2) throw EOmError("The document is damaged.");
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t U32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(U16(b, at)) | static_cast<std::uint32_t>(U16(b, at + 2))
                                                        << 16;
}

std::string Xst(std::string_view b, std::size_t& at) {
    const std::uint16_t units = U16(b, at);
    at += 2;
    std::u16string s;
    for (std::uint16_t i = 0; i < units; ++i) s += static_cast<char16_t>(U16(b, at + 2 * i));
    at += 2 * static_cast<std::size_t>(units);
    return rtl::Utf16ToUtf8(s);
}

}  // namespace

void ReadWordBinary(TWordDocument& doc, const std::string& bytes) {
    const TCompoundFile file(bytes);
    if (file.Stream("EncryptedPackage"))
        throw EOmError("The password is incorrect. Word cannot open the document.");
    const std::optional<std::string> main = file.Stream("WordDocument");
    if (!main || U16(*main, 0) != WordIdent) throw EOmError("The document is damaged.");
    const std::uint16_t flags = U16(*main, 0x0A);
    // Nobody but the author knows the password: an encrypted document does not open.
    if (flags & FlagEncrypted)
        throw EOmError("The password is incorrect. Word cannot open the document.");
    const std::optional<std::string> table =
        file.Stream((flags & FlagWhichTable) ? "1Table" : "0Table");
    if (!table) throw EOmError("The document is damaged.");

    std::size_t at = 32;
    at += 2 + 2 * static_cast<std::size_t>(U16(*main, at));  // csw, fibRgW
    at += 2 + 4 * static_cast<std::size_t>(U16(*main, at));  // cslw, fibRgLw
    const std::uint16_t pairs = U16(*main, at);
    at += 2;
    doc.Variables().clear();
    if (pairs <= StwUserPair) return;
    const std::uint32_t fc = U32(*main, at + 8 * StwUserPair);
    const std::uint32_t lcb = U32(*main, at + 8 * StwUserPair + 4);
    if (lcb == 0) return;
    if (fc > table->size() || lcb > table->size() - fc) throw EOmError("The document is damaged.");
    const std::string_view stw = std::string_view(*table).substr(fc, lcb);

    // SttbNames: extended characters, a count, 4 bytes of extra data per name; then the
    // values as Xst in the same order.
    if (U16(stw, 0) != 0xFFFF) throw EOmError("The document is damaged.");
    const std::uint16_t count = U16(stw, 2), extra = U16(stw, 4);
    std::size_t p = 6;
    std::vector<std::string> names;
    for (std::uint16_t i = 0; i < count; ++i) {
        names.push_back(Xst(stw, p));
        p += extra;
    }
    for (std::uint16_t i = 0; i < count; ++i) doc.Variables().emplace_back(names[i], Xst(stw, p));
}

}  // namespace om::word
