/*
 * Answers Explorer's icon questions in two separate steps that share nothing but a text. Load
 * stores the path, and GetIconLocation then reads the file's marking and returns either the icon
 * the type had before or a text describing the stamp. Extract later rebuilds the picture from that
 * text alone and never looks at the stored path, so whatever affects the drawing has to be in the
 * text. StampIconLocation writes the fields and Extract splits them by position, so the two must
 * change together.
 */
#include "shell/TdfIconHandler.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/ORivaDates.h"
#include "labels/LabelReader.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "shell/ShellClassIds.h"
#include "shell/StampRendering.h"

namespace sorvane {

namespace {

using com::E_POINTER;
using com::HRESULT;
using com::S_FALSE;
using com::S_OK;

// Copies the text with its terminating zero when it is shorter than the buffer.
bool CopyToBuffer(const std::string& text, char16_t* buffer, shellapi::UINT length) {
    const std::u16string wide = rtl::Utf8ToUtf16(text);
    // The zero needs a unit of its own: 10 units fit a length of 11 but not of 10, and a length of
    // 0 takes nothing.
    if (wide.size() >= length) return false;
    std::copy(wide.begin(), wide.end(), buffer);
    buffer[wide.size()] = u'\0';
    return true;
}

// Looks at the low 16 bits only, so the caller shifts the high half down first: 0x00100030 gives
// 48, and shifted by 16 gives 16. A half of 0 becomes 16.
int SideOf(shellapi::UINT bits) {
    return std::max(static_cast<int>(bits & 0xFFFF), 16);
}

bool MarkingDue(const std::string& marking) {
    // Read once, so both checks judge the same day even around midnight.
    const rtl::TDateTime today = rtl::Date();
    return ReviewDue(marking, today) || SuccessorDue(marking, today);
}

}  // namespace

std::string StampIconLocation(const std::string& baseExtension, const StampSpec& stamp,
                              const std::string& frameColor, bool due) {
    // An empty stamp or colour still keeps its separators, as in
    // "Sorvane.Stamp|.docx|color:0x00FF00||due", so "due" stays the fifth field.
    std::string text = StampLocationPrefix + baseExtension + "|" + stamp + "|" + frameColor;
    if (due) text += "|due";
    return text;
}

std::string TTdfIconHandler::LocationOf(bool& fileLocation, int& index) const {
    fileLocation = false;
    index = 0;
    const std::string ext = rtl::LowerCase(rtl::ExtractFileExt(FFileName));
    std::string stamp, color, inner, marking;
    if (ext == ".tdf") {
        if (CanReadFileContent(FFileName)) ReadTdfManifestInfo(FFileName, inner, marking);
        // Also covers a container that may not be read, where inner and marking are both still
        // empty. A container packed in another is drawn as ".bin" too.
        if (inner.empty() || inner == ".tdf") inner = ".bin";
        const std::string cls = ClassFromMarking(marking);
        stamp = StampSpecForClass(cls);
        color = ColorForClass(cls);
        if (color.empty()) color = NoClassFrameColor;
    } else {
        // A Linux name may hold "|": such an extension never reaches the location text.
        inner = IsPlainExtension(ext) ? ext : ".bin";
        if (CanReadFileContent(FFileName)) {
            const std::string key = GetPropertyKeyName();
            marking = ext == ".pdf" ? ReadPdfTailProperty(FFileName, key)
                                    : ReadClassificationProperty(FFileName, key);
            stamp = StampSpecForClass(ClassFromMarking(marking));
        }
        // Reached with no stamp whether the file is unmarked or could not be read. Without a saved
        // location the empty result makes GetIconLocation answer S_FALSE.
        if (stamp.empty()) {
            const std::string location = GetOriginalIconLocation(ext);
            if (location.empty()) return {};
            std::string file;
            std::int32_t iconIndex = 0;
            ParseIconLocation(location, file, iconIndex);
            fileLocation = true;
            index = iconIndex;
            return file;
        }
    }
    return StampIconLocation(inner, stamp, color, MarkingDue(marking));
}

HRESULT TTdfIconHandler::GetIconLocation(shellapi::UINT flags, char16_t* iconFile,
                                         shellapi::UINT maxChars, int* index,
                                         shellapi::UINT* resultFlags) {
    if (!iconFile || !index || !resultFlags) return E_POINTER;
    *index = 0;
    *resultFlags = 0;
    try {
        // Network files are read from Explorer's background thread, never its window's.
        if ((flags & shellapi::GIL_ASYNC) != 0 && IsNetworkPath(FFileName) && NetworkFilesAllowed())
            return com::E_PENDING;
        bool fileLocation = false;
        int iconIndex = 0;
        const std::string location = LocationOf(fileLocation, iconIndex);
        // A location that does not fit is refused whole, since a shortened text would name another
        // icon.
        if (location.empty() || !CopyToBuffer(location, iconFile, maxChars)) return S_FALSE;
        // An invented text is flagged as no file name, so that Explorer turns to Extract for the
        // picture.
        if (fileLocation)
            *index = iconIndex;  // Explorer loads that icon itself
        else
            *resultFlags = shellapi::GIL_NOTFILENAME;
        return S_OK;
    } catch (...) {
        // Exceptions must not cross the COM boundary. A reader that raises on a damaged file ends
        // here.
        return S_FALSE;
    }
}

HRESULT TTdfIconHandler::Extract(const char16_t* file, shellapi::UINT, shellapi::HICON* large,
                                 shellapi::HICON* small, shellapi::UINT iconSize) {
    if (large) *large = nullptr;
    if (small) *small = nullptr;
    shellapi::HICON made[2] = {nullptr, nullptr};
    try {
        if (!file) return S_FALSE;
        const std::vector<std::string> fields =
            rtl::SplitString(rtl::Utf16ToUtf8(std::u16string_view(file)), '|');
        // Splitting removed the separator that the prefix constant includes, so it is added back
        // for the comparison.
        if (fields.size() < 2 || fields[0] + "|" != StampLocationPrefix) return S_FALSE;
        const std::string& ext = fields[1];
        const std::string spec = fields.size() > 2 ? fields[2] : std::string();
        const std::string color = fields.size() > 3 ? fields[3] : std::string();
        const bool due = fields.size() > 4 && fields[4] == "due";
        shellapi::HICON* wanted[2] = {large, small};
        const int sides[2] = {SideOf(iconSize), SideOf(iconSize >> 16)};
        for (int i = 0; i < 2; ++i) {
            if (!wanted[i]) continue;
            made[i] = BuildStampIcon(ext, spec, color, due, sides[i]);
            // Either both requested icons are delivered or neither: the catch block destroys the
            // one already made.
            if (!made[i]) throw rtl::Exception("no icon");
        }
        // The outputs are set only after all drawing succeeded. From here the caller owns the
        // icons.
        if (large) *large = made[0];
        if (small) *small = made[1];
        return S_OK;
    } catch (...) {
        for (shellapi::HICON icon : made)
            if (icon) shellapi::DestroyIcon(icon);
        return S_FALSE;
    }
}

HRESULT TTdfIconHandler::GetClassID(com::CLSID* classId) {
    if (!classId) return E_POINTER;
    *classId = CLSID_SorvaneIconHandler;
    return S_OK;
}

HRESULT TTdfIconHandler::IsDirty() {
    return S_FALSE;
}

HRESULT TTdfIconHandler::Load(const char16_t* fileName, shellapi::DWORD) {
    try {
        FFileName = fileName ? rtl::Utf16ToUtf8(std::u16string_view(fileName)) : std::string();
        return S_OK;
    } catch (...) {
        return com::E_OUTOFMEMORY;
    }
}

HRESULT TTdfIconHandler::Save(const char16_t*, shellapi::BOOL) {
    return com::E_NOTIMPL;
}

HRESULT TTdfIconHandler::SaveCompleted(const char16_t*) {
    return com::E_NOTIMPL;
}

HRESULT TTdfIconHandler::GetCurFile(char16_t** fileName) {
    if (fileName) *fileName = nullptr;
    return com::E_NOTIMPL;
}

}  // namespace sorvane
