#include "platform/om/common/CompoundFile.h"

#include <cstring>
#include <set>

#include "platform/rtl/Cp1252.h"
#include "platform/rtl/Strings.h"

namespace om {

namespace {

constexpr unsigned char Signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::uint32_t EndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t FreeSector = 0xFFFFFFFF;
constexpr std::uint32_t NoStream = 0xFFFFFFFF;
constexpr std::size_t HeaderDifat = 109;

[[noreturn]] void Damaged(const std::string& what) {
    throw EOmError("The file is damaged: " + what + ".");
}

std::uint16_t U16(std::string_view b, std::size_t at) {
    if (at > b.size() || b.size() - at < 2) Damaged("a value lies outside the data");
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}

std::uint32_t U32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(U16(b, at)) | static_cast<std::uint32_t>(U16(b, at + 2))
                                                        << 16;
}

std::uint64_t U64(std::string_view b, std::size_t at) {
    return static_cast<std::uint64_t>(U32(b, at)) | static_cast<std::uint64_t>(U32(b, at + 4))
                                                        << 32;
}

std::string Utf16Text(std::string_view b, std::size_t at, std::size_t units) {
    std::u16string s;
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t c = U16(b, at + 2 * i);
        if (c == 0) break;
        s += c;
    }
    return rtl::Utf16ToUtf8(s);
}

}  // namespace

bool IsCompoundFile(std::string_view bytes) {
    return bytes.size() >= sizeof Signature &&
           std::memcmp(bytes.data(), Signature, sizeof Signature) == 0;
}

TCompoundFile::TCompoundFile(std::string bytes) : FBytes(std::move(bytes)) {
    if (FBytes.size() < 512 || !IsCompoundFile(FBytes)) Damaged("it is no compound file");
    if (U16(FBytes, 0x1C) != 0xFFFE) Damaged("the byte order is wrong");
    const std::uint16_t major = U16(FBytes, 0x1A), shift = U16(FBytes, 0x1E);
    if (!((major == 3 && shift == 9) || (major == 4 && shift == 12)))
        Damaged("the version or sector size is unknown");
    if (U16(FBytes, 0x20) != 6) Damaged("the mini sector size is unknown");
    FSectorSize = 1u << shift;
    FMiniCutoff = U32(FBytes, 0x38);
    FSectorCount = (FBytes.size() - 1) / FSectorSize;  // the header takes the first
    const std::size_t perSector = FSectorSize / 4;

    // The allocation table's sectors: the header's list, then the DIFAT chain.
    const std::uint32_t fatSectors = U32(FBytes, 0x2C);
    if (fatSectors > FSectorCount) Damaged("it names more table sectors than it has");
    std::vector<std::uint32_t> fatList;
    for (std::size_t i = 0; i < HeaderDifat && fatList.size() < fatSectors; ++i)
        fatList.push_back(U32(FBytes, 0x4C + 4 * i));
    std::uint32_t difat = U32(FBytes, 0x44);
    std::set<std::uint32_t> seen;
    while (fatList.size() < fatSectors) {
        if (difat >= FSectorCount || !seen.insert(difat).second)
            Damaged("the DIFAT chain is broken");
        const std::size_t base = (static_cast<std::size_t>(difat) + 1) * FSectorSize;
        for (std::size_t i = 0; i + 1 < perSector && fatList.size() < fatSectors; ++i)
            fatList.push_back(U32(FBytes, base + 4 * i));
        difat = U32(FBytes, base + 4 * (perSector - 1));
    }
    for (const std::uint32_t s : fatList) {
        if (s >= FSectorCount) Damaged("a table sector lies outside the file");
        const std::size_t base = (static_cast<std::size_t>(s) + 1) * FSectorSize;
        for (std::size_t i = 0; i < perSector; ++i) FFat.push_back(U32(FBytes, base + 4 * i));
    }

    // The directory.
    const std::string dir = ReadSectors(Chain(FFat, U32(FBytes, 0x30), FSectorCount), UINT64_MAX);
    for (std::size_t at = 0; at + 128 <= dir.size(); at += 128) {
        TEntry e;
        const std::uint16_t nameBytes = U16(dir, at + 0x40);
        e.Name = nameBytes >= 2 && nameBytes <= 64 ? Utf16Text(dir, at, nameBytes / 2 - 1) : "";
        e.Type = static_cast<std::uint8_t>(dir[at + 0x42]);
        e.Left = U32(dir, at + 0x44);
        e.Right = U32(dir, at + 0x48);
        e.Child = U32(dir, at + 0x4C);
        e.Start = U32(dir, at + 0x74);
        e.Size = major == 3 ? U32(dir, at + 0x78) : U64(dir, at + 0x78);
        FEntries.push_back(e);
    }
    if (FEntries.empty() || FEntries[0].Type != 5) Damaged("it has no root entry");

    // The mini stream and its table.
    const std::uint32_t miniSectors = U32(FBytes, 0x40);
    if (miniSectors > 0) {
        const std::string table =
            ReadSectors(Chain(FFat, U32(FBytes, 0x3C), FSectorCount),
                        static_cast<std::uint64_t>(miniSectors) * FSectorSize);
        for (std::size_t i = 0; i + 4 <= table.size(); i += 4) FMiniFat.push_back(U32(table, i));
        FMiniStream = ReadSectors(Chain(FFat, FEntries[0].Start, FSectorCount), FEntries[0].Size);
    }
}

std::vector<std::uint32_t> TCompoundFile::Chain(const std::vector<std::uint32_t>& table,
                                                std::uint32_t start, std::size_t limit) const {
    std::vector<std::uint32_t> chain;
    for (std::uint32_t s = start; s != EndOfChain;) {
        if (s == FreeSector && chain.empty()) break;  // an empty stream
        if (s >= table.size() || s >= limit || chain.size() >= limit)
            Damaged("a sector chain is broken");
        chain.push_back(s);
        s = table[s];
    }
    return chain;
}

std::string TCompoundFile::ReadSectors(const std::vector<std::uint32_t>& chain,
                                       std::uint64_t size) const {
    std::string out;
    for (const std::uint32_t s : chain) {
        if (out.size() >= size) break;
        const std::size_t base = (static_cast<std::size_t>(s) + 1) * FSectorSize;
        if (base + FSectorSize > FBytes.size()) Damaged("a sector lies outside the file");
        out.append(FBytes, base, FSectorSize);
    }
    if (size != UINT64_MAX) {
        if (out.size() < size) Damaged("a stream is shorter than its size");
        out.resize(static_cast<std::size_t>(size));
    }
    return out;
}

std::vector<std::size_t> TCompoundFile::RootStreams() const {
    // The root's children form a tree of siblings; each entry is visited once.
    std::vector<std::size_t> out;
    std::set<std::uint32_t> seen;
    std::vector<std::uint32_t> todo{FEntries[0].Child};
    while (!todo.empty()) {
        const std::uint32_t i = todo.back();
        todo.pop_back();
        if (i == NoStream) continue;
        if (i >= FEntries.size() || !seen.insert(i).second) Damaged("the directory is broken");
        const TEntry& e = FEntries[i];
        if (e.Type == 2) out.push_back(i);
        todo.push_back(e.Left);
        todo.push_back(e.Right);
    }
    return out;
}

std::optional<std::string> TCompoundFile::Stream(std::string_view name) const {
    for (const std::size_t i : RootStreams()) {
        const TEntry& e = FEntries[i];
        if (!rtl::SameText(e.Name, name)) continue;
        if (e.Size >= FMiniCutoff) return ReadSectors(Chain(FFat, e.Start, FSectorCount), e.Size);
        std::string out;
        for (const std::uint32_t s : Chain(FMiniFat, e.Start, FMiniFat.size())) {
            if (out.size() >= e.Size) break;
            const std::size_t base = static_cast<std::size_t>(s) * 64;
            if (base + 64 > FMiniStream.size()) Damaged("a mini sector lies outside its stream");
            out.append(FMiniStream, base, 64);
        }
        if (out.size() < e.Size) Damaged("a stream is shorter than its size");
        out.resize(static_cast<std::size_t>(e.Size));
        return out;
    }
    return std::nullopt;
}

std::vector<std::string> TCompoundFile::StreamNames() const {
    std::vector<std::string> names;
    for (const std::size_t i : RootStreams()) names.push_back(FEntries[i].Name);
    return names;
}

// ---- property sets --------------------------------------------------------------------

std::vector<std::pair<std::string, std::string>> ReadUserDefinedProperties(
    std::string_view stream) {
    std::vector<std::pair<std::string, std::string>> out;
    if (U16(stream, 0) != 0xFFFE) Damaged("the property set's byte order is wrong");
    const std::uint32_t sets = U32(stream, 24);
    if (sets < 2) return out;  // no user-defined section
    const std::size_t section = U32(stream, 28 + 20 + 16);
    if (section >= stream.size()) Damaged("a property section lies outside the stream");
    const std::string_view s = stream.substr(section);
    const std::uint32_t size = U32(s, 0), count = U32(s, 4);
    if (size > s.size() || count > size / 8) Damaged("a property section is too long");
    const std::string_view body = s.substr(0, size);

    std::uint16_t codePage = 1252;
    std::vector<std::pair<std::uint32_t, std::string>> names;
    std::vector<std::pair<std::uint32_t, std::size_t>> values;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t id = U32(body, 8 + 8 * i), at = U32(body, 12 + 8 * i);
        if (at >= body.size()) Damaged("a property lies outside its section");
        if (id == 1 && U16(body, at) == 2)
            codePage = U16(body, at + 4);
        else if (id != 0)
            values.emplace_back(id, at);
    }
    const auto text = [&](std::size_t at, std::uint32_t units, bool wide) {
        if (units > body.size()) Damaged("a text is too long");
        if (wide) return Utf16Text(body, at, units);
        if (at + units > body.size()) Damaged("a text lies outside its section");
        std::string raw(body.substr(at, units));
        if (const std::size_t nul = raw.find('\0'); nul != std::string::npos) raw.resize(nul);
        return codePage == 65001 ? raw : rtl::Cp1252ToUtf8(raw);
    };
    // The dictionary: property 0.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (U32(body, 8 + 8 * i) != 0) continue;
        std::size_t at = U32(body, 12 + 8 * i);
        const std::uint32_t entries = U32(body, at);
        if (entries > body.size() / 8) Damaged("the dictionary is too long");
        at += 4;
        for (std::uint32_t k = 0; k < entries; ++k) {
            const std::uint32_t id = U32(body, at), units = U32(body, at + 4);
            const bool wide = codePage == 1200;
            names.emplace_back(id, text(at + 8, units, wide));
            at += 8 + static_cast<std::size_t>(units) * (wide ? 2 : 1);
            if (wide) at = (at + 3) & ~std::size_t(3);
        }
    }
    for (const auto& [id, at] : values) {
        std::string value;
        const std::uint16_t type = U16(body, at);
        if (type == 0x1E)
            value = text(at + 8, U32(body, at + 4), codePage == 1200);
        else if (type == 0x1F)
            value = text(at + 8, U32(body, at + 4), true);
        else if (type == 3)
            value = std::to_string(static_cast<std::int32_t>(U32(body, at + 4)));
        else
            continue;
        for (const auto& [nameId, name] : names)
            if (nameId == id) out.emplace_back(name, value);
    }
    return out;
}

}  // namespace om
