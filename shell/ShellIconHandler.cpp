/*
 * Finds the classification a file carries and turns it into a stamp: the manifest of a container
 * or the tail of a PDF yields a marking, its class is looked up in the configuration, and the
 * result is an icon, a colour or nothing. Other functions recover the icon a file type had before
 * it was hooked and decide whether a file's content may be read at all. The configuration sits in
 * one process-wide cache, re-read when its file's time changes. ReloadShellConfig and
 * IndexOfConfiguredClass take no lock, so their caller must hold the cache's Lock, as the public
 * lookups here do.
 */
#include "shell/ShellIconHandler.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "core/DebugTrace.h"
#include "labels/OoxmlPackage.h"
#include "platform/rtl/Cp1252.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/Numbers.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/Zip.h"
#include "platform/win/Environment.h"
#include "platform/win/PathQueries.h"
#include "platform/win/ProcessIdentity.h"

namespace sorvane {

namespace {

constexpr std::int64_t kMaxContainerBytes = 289406976;  // 276 MiB
constexpr std::int32_t kMaxContainerEntries = 16;
constexpr std::int32_t kMaxContainerDirectoryBytes = 65536;
constexpr std::uint64_t kMaxManifestBytes = 4194304;  // 4 MiB
constexpr std::int64_t kPdfTailBytes = 262144;        // 256 KiB
constexpr std::int64_t kMaxConfigBytes = 2097152;     // 2 MiB
constexpr std::int64_t kZipTailBytes = 65557;         // end record and the longest comment
// The record's fixed part. Its 16-bit comment length allows 65535 more bytes, and 65535 + 22 gives
// the 65557 above.
constexpr std::size_t kZipEndRecordBytes = 22;
// The platform's expansion buffer, in UTF-16 units with the terminating zero.
constexpr std::size_t kExpandBufferUnits = 521;
// Any one of these bits means the data may have to be fetched from elsewhere, so reading the file
// could start a slow recall or download.
constexpr std::uint32_t kNotLocalMask = win::FILE_ATTRIBUTE_OFFLINE |
                                        win::FILE_ATTRIBUTE_RECALL_ON_OPEN |
                                        win::FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS;  // 0x441000
// The longest dictionary looked at before a stream keyword; metadata dictionaries are a
// few dozen bytes.
constexpr std::size_t kMaxStreamDictBytes = 4096;

ShellConfigCache& Cache() {
    static ShellConfigCache cache;
    return cache;
}

// A string member of a JSON object; anything else reads as absent.
std::string StringMember(const rtl::TJSONObject& obj, std::string_view name) {
    const rtl::TJSONValue* v = obj.Get(name);
    return v && v->IsString() ? static_cast<const rtl::TJSONString*>(v)->Text() : std::string();
}

const rtl::TJSONObject* ObjectMember(const rtl::TJSONObject& obj, std::string_view name) {
    const rtl::TJSONValue* v = obj.Get(name);
    return v ? v->AsObject() : nullptr;
}

// The bytes as UTF-8 text, each ill-formed sequence as U+FFFD.
std::string DecodeUtf8(std::string_view bytes) {
    if (rtl::IsValidUtf8(bytes)) return std::string(bytes);
    return rtl::CodePointsToUtf8(rtl::Utf8ToCodePoints(bytes));
}

bool IsLineBreak(char c) {
    return c == '\r' || c == '\n';
}

bool IsPdfWhite(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0';
}

// strchr also finds the terminating zero of its string, so '\0' has to be excluded here; it counts
// as white space instead.
bool IsPdfDelimiter(char c) {
    return std::strchr("()<>[]{}/%", c) != nullptr && c != '\0';
}

// The value of the last line of text that starts with needle, up to the line's end.
std::optional<std::string_view> LastLineValue(std::string_view text, std::string_view needle) {
    // Searches from the end and passes over hits inside a line: in "K=1\rK=2\nXK=3" the needle
    // "K=" gives "2". A hit at 0 must end the loop, because at - 1 would wrap round to npos and
    // start the search from the end again. A line with nothing after the needle gives an empty
    // value, not nullopt.
    for (std::size_t at = text.rfind(needle); at != std::string_view::npos;
         at = at == 0 ? std::string_view::npos : text.rfind(needle, at - 1)) {
        if (at != 0 && !IsLineBreak(text[at - 1])) continue;
        const std::size_t from = at + needle.size();
        std::size_t to = from;
        while (to < text.size() && !IsLineBreak(text[to])) ++to;
        return text.substr(from, to - from);
    }
    return std::nullopt;
}

// The dictionary text names /Type /Metadata.
bool IsMetadataDict(std::string_view dict) {
    static constexpr std::string_view kType = "/Type";
    static constexpr std::string_view kMetadata = "/Metadata";
    for (std::size_t at = dict.find(kType); at != std::string_view::npos;
         at = dict.find(kType, at + 1)) {
        std::size_t i = at + kType.size();
        if (i < dict.size() && !IsPdfWhite(dict[i]) && !IsPdfDelimiter(dict[i]))
            continue;  // "/Types"
        while (i < dict.size() && IsPdfWhite(dict[i])) ++i;
        if (dict.substr(i, kMetadata.size()) != kMetadata) continue;
        i += kMetadata.size();
        // The name has to end here: "/Type/Metadata>>" and "/Type /Metadata /Length 9" match,
        // "/Type /MetadataX" does not.
        if (i == dict.size() || IsPdfWhite(dict[i]) || IsPdfDelimiter(dict[i])) return true;
    }
    return false;
}

// The data of the last stream in the window whose dictionary holds /Type /Metadata, up
// to its "endstream" (or the window's end); nullopt when the window holds none. A
// stream keyword counts when a dictionary ("... obj <<...>>") ends right before it.
std::optional<std::string_view> NewestMetadataStream(std::string_view w) {
    static constexpr std::string_view kStream = "stream";
    // Runs backwards because an incremental save appends to a PDF, so the last matching stream is
    // the current one.
    for (std::size_t at = w.rfind(kStream); at != std::string_view::npos;
         at = at == 0 ? std::string_view::npos : w.rfind(kStream, at - 1)) {
        // The keyword is also the tail of "endstream", which closes a stream and has no dictionary
        // before it.
        if (at >= 3 && w.substr(at - 3, 3) == "end") continue;
        std::size_t close = at;
        while (close > 0 && IsPdfWhite(w[close - 1])) --close;
        if (close < 2 || w.substr(close - 2, 2) != ">>") continue;
        const std::size_t lookFrom = close > kMaxStreamDictBytes ? close - kMaxStreamDictBytes : 0;
        const std::string_view before = w.substr(lookFrom, close - lookFrom);
        std::size_t obj = before.rfind("obj");
        // "endobj" contains "obj" too. Stepping past it finds the opening of the object itself, so
        // the text tested below does not begin in an object that has already ended.
        while (obj != std::string_view::npos && obj >= 3 && before.substr(obj - 3, 3) == "end")
            obj = obj == 0 ? std::string_view::npos : before.rfind("obj", obj - 1);
        if (obj == std::string_view::npos) continue;
        if (!IsMetadataDict(before.substr(obj + 3))) continue;
        std::size_t data = at + kStream.size();
        // The line end after the keyword is not part of the data. CR LF, LF alone and CR alone are
        // each skipped.
        if (data < w.size() && w[data] == '\r') ++data;
        if (data < w.size() && w[data] == '\n') ++data;
        const std::size_t end = w.find("endstream", data);
        return w.substr(data, (end == std::string_view::npos ? w.size() : end) - data);
    }
    return std::nullopt;
}

// Put together byte by byte, since a record can start at any offset in the buffer and a wider load
// there could be misaligned. The bytes 10 00 (hex) give 16.
std::uint16_t Le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The extension whose "ProgId" value under ShellIconsKey names progId (the first in
// the key's order); '' when none does.
std::string ExtensionHookedFor(const std::string& progId) {
    win::TRegistry reg(win::KEY_READ);
    reg.SetRootKey(win::HKEY_CURRENT_USER);
    if (!reg.OpenKeyReadOnly(ShellIconsKey)) return {};
    for (const std::string& name : reg.GetValueNames()) {
        // The value name is "ProgId" plus the extension, so "ProgId.docx" yields ".docx". A bare
        // "ProgId" names no extension and is skipped.
        if (name.size() <= 6 || !rtl::SameTextAscii(name.substr(0, 6), "ProgId")) continue;
        if (reg.GetDataType(name) != win::rdString) continue;
        if (rtl::SameText(reg.ReadString(name), progId)) return name.substr(6);
    }
    return {};
}

}  // namespace

bool IsPlainExtension(std::string_view ext) {
    // A dot and 1 to 16 ASCII letters, digits, '_' or '-'. A second dot, a space or a path
    // separator fails, so ".tar.gz" is refused.
    if (ext.size() < 2 || ext.size() > 17 || ext[0] != '.') return false;
    return std::all_of(ext.begin() + 1, ext.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

ShellConfigCache& ShellConfig() {
    return Cache();
}

void ResetShellConfigCacheForTests() {
    ShellConfigCache& c = Cache();
    const std::lock_guard<std::mutex> lock(c.Lock);
    c.Classes.clear();
    c.Icons.clear();
    c.Colors.clear();
    c.PropertyKeyName = "oRIVA";
    // Differs from any real file time, so the next ReloadShellConfig reads the file again even if
    // it has not changed.
    c.ConfigTime = 0;
}

std::string ReadRegistryString(const win::HKEY& root, const std::string& keyPath,
                               const std::string& valueName) {
    // A missing key, a missing value and an empty text all come back as ''. Callers pass an empty
    // value name for the key's default value.
    win::TRegistry reg(win::KEY_READ);
    reg.SetRootKey(root);
    if (!reg.OpenKeyReadOnly(keyPath)) return {};
    if (!reg.ValueExists(valueName)) return {};
    return reg.ReadString(valueName);
}

std::string GetOriginalIconLocation(const std::string& extension) {
    if (extension.empty()) return {};
    std::string saved = extension;
    std::string progId =
        ReadRegistryString(win::HKEY_CURRENT_USER, ShellIconsKey, "ProgId" + extension);
    if (progId.empty()) {
        // A type that shares a hooked ProgID (".docm" and ".docx" may) lost its icon with
        // the hook too: the extension hooked for that ProgID kept it.
        progId = ReadRegistryString(win::HKEY_CLASSES_ROOT, extension, "");
        saved = progId.empty() ? std::string() : ExtensionHookedFor(progId);
        if (saved.empty()) return {};
    }
    // Read from the machine hive directly, because HKEY_CLASSES_ROOT lays the user's own entries
    // over the machine's. "%1" means that the file supplies its own icon, which names no location,
    // so the icon saved at hooking time is used in that case as well as when nothing is
    // registered.
    std::string location = ReadRegistryString(win::HKEY_LOCAL_MACHINE,
                                              "Software\\Classes\\" + progId + "\\DefaultIcon", "");
    if (location.empty() || location == "%1")
        location = ReadRegistryString(win::HKEY_CURRENT_USER, ShellIconsKey, "Icon" + saved);
    return location;
}

void ParseIconLocation(const std::string& location, std::string& file, std::int32_t& index) {
    index = 0;
    file = rtl::Trim(location);
    const std::size_t comma = location.rfind(',');
    // The last comma counts as a separator only when a number follows. "C:\App\a.exe",-3 with its
    // quotes gives C:\App\a.exe and -3, while C:\a,b.ico stays whole with index 0.
    if (comma != std::string::npos) {
        if (const std::optional<std::int32_t> n =
                rtl::TryStrToInt(rtl::Trim(location.substr(comma + 1)))) {
            index = *n;
            file = rtl::Trim(location.substr(0, comma));
        }
    }
    if (file.size() > 1 && file.front() == '"' && file.back() == '"')
        file = rtl::StringReplaceAll(file.substr(1, file.size() - 2), "\"\"", "\"");
    const std::string expanded = win::ExpandEnvironmentStrings(file);
    // A result of up to 520 units fits with its terminating zero; a longer one is dropped and the
    // unexpanded text stays.
    if (rtl::Utf16Length(expanded) < kExpandBufferUnits) file = expanded;
}

bool IsNetworkPath(const std::string& path) {
    try {
        const std::u16string wide = rtl::Utf8ToUtf16(path);
        if (win::PathIsNetworkPathW(wide.c_str()) != 0) return true;
        // A mapped drive looks like a local path, so its root is asked for its type:
        // "Z:\docs\a.pdf" is tested as "Z:\".
        if (wide.size() > 2 && wide[1] == u':')
            return win::GetDriveType(rtl::Utf16ToUtf8(wide.substr(0, 3))) == win::DRIVE_REMOTE;
        return false;
    } catch (...) {
        TraceMsg("ShellIconHandler.IsNetworkPath");
        return false;
    }
}

bool NetworkFilesAllowed() {
    // The first hive with a readable integer decides, and the machine comes first. The user's
    // value therefore counts only when the machine has none or its value cannot be read; with
    // neither, network files are allowed.
    for (const win::HKEY* root : {&win::HKEY_LOCAL_MACHINE, &win::HKEY_CURRENT_USER}) {
        try {
            win::TRegistry reg(win::KEY_READ);
            reg.SetRootKey(*root);
            if (!reg.OpenKeyReadOnly(ShellIconsKey) || !reg.ValueExists("NetworkFiles")) continue;
            return reg.ReadInteger("NetworkFiles") != 0;
        } catch (...) {
            // A value that is no integer (or an unreadable hive) decides nothing.
            TraceMsg("ShellIconHandler.NetworkFilesAllowed");
        }
    }
    return true;
}

bool CanReadFileContent(const std::string& path) {
    try {
        // Tested before the attributes, because asking for those would already contact the server.
        // A failure anywhere in here counts as not readable.
        if (IsNetworkPath(path) && !NetworkFilesAllowed()) return false;
        const std::u16string wide = rtl::Utf8ToUtf16(path);
        const std::uint32_t attributes = win::GetFileAttributesW(wide.c_str());
        return attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & kNotLocalMask) == 0;
    } catch (...) {
        TraceMsg("ShellIconHandler.CanReadFileContent");
        return false;
    }
}

bool CheckZipDirectory(rtl::TStream& stream, std::int32_t maxEntries,
                       std::int32_t maxDirectoryBytes) {
    const std::int64_t size = stream.Size();
    if (size < static_cast<std::int64_t>(kZipEndRecordBytes)) return false;
    const std::int64_t window = std::min(size, kZipTailBytes);
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(window));
    stream.Seek(size - window, rtl::TSeekOrigin::soBeginning);
    stream.ReadBuffer(tail.data(), tail.size());
    // Starts at the last offset where a whole record fits and counts down to 0, so a 22-byte file
    // is tested once. The signature nearest the end decides, even if the limits then reject it.
    for (std::size_t i = tail.size() - kZipEndRecordBytes + 1; i-- > 0;) {
        const std::uint8_t* p = tail.data() + i;
        if (p[0] != 0x50 || p[1] != 0x4B || p[2] != 0x05 || p[3] != 0x06) continue;
        const std::uint16_t entries = Le16(p + 10);
        const std::uint32_t directorySize = Le32(p + 12);
        // A Zip64 archive can put 0xFFFF and 0xFFFFFFFF in these fields, which exceed the limits
        // used here. A negative limit is raised to 0 first, since the cast would turn it into a
        // huge one.
        return entries != 0 && entries <= maxEntries &&
               directorySize <= static_cast<std::uint32_t>(std::max(maxDirectoryBytes, 0));
    }
    return false;
}

void ReadTdfManifestInfo(const std::string& containerPath, std::string& innerExtension,
                         std::string& marking) {
    // Cleared first, so that every early return below leaves both results empty. The checks run
    // from cheap to costly: file size, end record, then the archive reader.
    innerExtension.clear();
    marking.clear();
    std::vector<std::uint8_t> bytes;
    {
        rtl::TFileStream file(containerPath, rtl::TFileMode::fmOpenRead);
        if (file.Size() > kMaxContainerBytes) return;
        if (!CheckZipDirectory(file, kMaxContainerEntries, kMaxContainerDirectoryBytes)) return;
        // CheckZipDirectory leaves the stream wherever its read of the tail ended.
        file.SetPosition(0);
        rtl::TZipReader archive;
        archive.Open(file);
        if (archive.FileCount() > kMaxContainerEntries) return;
        int found = -1;
        for (int i = 0; i < archive.FileCount(); ++i) {
            if (!rtl::SameText(archive.FileName(i), "0.manifest.json")) continue;
            if (found >= 0) return;  // two manifests: which one would the reader take?
            found = i;
        }
        if (found < 0) return;
        const rtl::TZipHeader& h = archive.FileInfo(found);
        // These sizes are what the archive declares about itself, so the same limit is also handed
        // to the read below.
        if (h.UncompressedSize > kMaxManifestBytes || h.CompressedSize > kMaxManifestBytes) return;
        bytes = ReadZipEntryBytes(archive, found, static_cast<std::int32_t>(kMaxManifestBytes));
    }
    const std::unique_ptr<rtl::TJSONValue> root = rtl::ParseJSONValue(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    const rtl::TJSONObject* manifest = root ? root->AsObject() : nullptr;
    if (!manifest) return;
    if (const rtl::TJSONObject* payload = ObjectMember(*manifest, "payload")) {
        if (const rtl::TJSONObject* source = ObjectMember(*payload, "source")) {
            const std::string fileName = StringMember(*source, "fileName");
            const std::size_t dot = fileName.rfind('.');
            if (dot != std::string::npos) {
                const std::string ext = rtl::LowerCaseAscii(fileName.substr(dot));
                // "Report.DOCX" gives ".docx" and "a.b c" gives ".bin". A name without a dot
                // leaves the extension empty, which callers can tell from ".bin".
                innerExtension = IsPlainExtension(ext) ? ext : ".bin";
            }
        }
    }
    if (const rtl::TJSONObject* assertions = ObjectMember(*manifest, "assertions")) {
        // Written back as JSON text, the form ClassFromMarking parses.
        if (const rtl::TJSONObject* oriva = ObjectMember(*assertions, "oRIVA"))
            marking = oriva->ToJSON();
    }
}

std::string ReadPdfTailProperty(const std::string& pdfPath, const std::string& key) {
    std::string window;
    {
        rtl::TFileStream file(pdfPath, rtl::TFileMode::fmOpenRead);
        const std::int64_t size = file.Size();
        const std::int64_t length = std::min(size, kPdfTailBytes);
        if (length <= 0) return {};
        window.resize(static_cast<std::size_t>(length));
        file.Seek(size - length, rtl::TSeekOrigin::soBeginning);
        file.ReadBuffer(window.data(), window.size());
    }
    const std::string needle = rtl::Utf8ToCp1252(key) + "=";
    // A newer metadata stream (another program's save) hides older lines before it.
    const std::optional<std::string_view> stream = NewestMetadataStream(window);
    // Once a metadata stream is found, it alone is searched. If it lacks the key the result is '',
    // even when an older line earlier in the window has it.
    const std::optional<std::string_view> value =
        LastLineValue(stream ? *stream : std::string_view(window), needle);
    return value ? DecodeUtf8(*value) : std::string();
}

std::string ClassFromMarking(const std::string& markingJson) {
    if (markingJson.empty()) return {};
    try {
        const std::unique_ptr<rtl::TJSONValue> root = rtl::ParseJSONValue(markingJson);
        const rtl::TJSONObject* obj = root ? root->AsObject() : nullptr;
        // Upper case to match the class names as ReloadShellConfig stores them; the lookup itself
        // compares exactly.
        return obj ? rtl::UpperCaseAscii(StringMember(*obj, "class")) : std::string();
    } catch (...) {
        TraceMsg("ShellIconHandler.ClassFromMarking");
        return {};
    }
}

void ReloadShellConfig() {
    ShellConfigCache& c = Cache();
    const std::string path = LocalConfigFile();
    if (path.empty() || !rtl::FileExists(path) || rtl::FileSize(path) > kMaxConfigBytes) return;
    const std::optional<rtl::TDateTime> written = rtl::FileLastWriteUtc(path);
    // Tests for a different time, not a later one, so putting back an older file also takes
    // effect.
    if (!written || *written == c.ConfigTime) return;
    std::string_view text;
    // The parser gets a view into this string, so it has to live until parsing is done.
    const std::string bytes = rtl::ReadFileBytes(path);
    text = bytes;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    const std::unique_ptr<rtl::TJSONValue> root = rtl::ParseJSONValue(text);
    const rtl::TJSONObject* obj = root ? root->AsObject() : nullptr;
    const rtl::TJSONValue* list = obj ? obj->Get("classifications") : nullptr;
    // Up to here nothing in the cache has changed, so a file that does not parse or has no list
    // leaves the previous configuration in use. ConfigTime is unchanged too, and the next call
    // tries the file again.
    if (!list || !list->IsArray()) return;
    std::vector<std::string> classes, icons, colors;
    const rtl::TJSONArray& items = *list->AsArray();
    for (int i = 0; i < items.Count(); ++i) {
        const rtl::TJSONObject* item = items.Items(i)->AsObject();
        if (!item) continue;
        // One entry goes into each list for every object, with '' for a missing member, so that
        // the same index means the same class in all three.
        classes.push_back(rtl::UpperCaseAscii(StringMember(*item, "class")));
        icons.push_back(StringMember(*item, "icon"));
        colors.push_back(StringMember(*item, "color"));
    }
    c.Classes = std::move(classes);
    c.Icons = std::move(icons);
    c.Colors = std::move(colors);
    if (const rtl::TJSONObject* control = ObjectMember(*obj, "sorvane_control")) {
        const std::string name = StringMember(*control, "propertyKeyName");
        // A configuration without this name keeps the one in use, be it the default or that of an
        // earlier file.
        if (!name.empty()) c.PropertyKeyName = name;
    }
    // Set last, so an exception on the way does not mark the file as loaded.
    c.ConfigTime = *written;
}

std::string GetPropertyKeyName() {
    ShellConfigCache& c = Cache();
    const std::lock_guard<std::mutex> lock(c.Lock);
    ReloadShellConfig();
    return c.PropertyKeyName;
}

int IndexOfConfiguredClass(const std::string& className) {
    if (className.empty()) return -1;
    // The reload can replace the lists, so the index holds only while the caller keeps the lock.
    // With duplicate classes the first one wins.
    ReloadShellConfig();
    const std::vector<std::string>& classes = Cache().Classes;
    const auto it = std::find(classes.begin(), classes.end(), className);
    return it == classes.end() ? -1 : static_cast<int>(it - classes.begin());
}

std::string BuiltInClassColor(const std::string& className) {
    // The built-in classes are single upper-case letters; "c" or "CUI" gets no colour.
    if (className.size() != 1) return {};
    switch (className[0]) {
        case 'P':
            return "0x171717";
        case 'U':
            return "0x6E6359";
        case 'O':
            return "0x437A23";
        case 'R':
            return "0xA66324";
        case 'C':
            return "0x009AD9";
        case 'S':
            return "0x3526BB";
        case 'T':
            return "0x200D65";
        default:
            return {};
    }
}

StampSpec StampSpecForClass(const std::string& className) {
    ShellConfigCache& c = Cache();
    // std::mutex is not recursive, so nothing called below may take this lock again; calling
    // ColorForClass from here would lock the same mutex twice.
    const std::lock_guard<std::mutex> lock(c.Lock);
    const int i = IndexOfConfiguredClass(className);
    if (i < 0) {
        const std::string color = BuiltInClassColor(className);
        // The built-in colours serve classes the configuration does not list: "C" becomes
        // "oriva:0x009AD9", an unknown class an empty spec.
        return color.empty() ? StampSpec() : "oriva:" + color;
    }
    const auto at = static_cast<std::size_t>(i);
    // A configured icon goes before a configured colour. A listed class with neither gets no
    // stamp, with no fall back to the built-in colour.
    if (!c.Icons[at].empty()) return "icon:" + c.Icons[at];
    if (!c.Colors[at].empty()) return "color:" + c.Colors[at];
    return {};
}

std::string ColorForClass(const std::string& className) {
    ShellConfigCache& c = Cache();
    const std::lock_guard<std::mutex> lock(c.Lock);
    const int i = IndexOfConfiguredClass(className);
    // A listed class returns its configured colour even when that is empty; whether it has an icon
    // makes no difference here.
    return i < 0 ? BuiltInClassColor(className) : c.Colors[static_cast<std::size_t>(i)];
}

}  // namespace sorvane
