#include "testkit/LegacyOffice.h"

#include <algorithm>
#include <cstdint>

#include "platform/rtl/Strings.h"

namespace testkit {

namespace {

constexpr std::uint32_t EndOfChain = 0xFFFFFFFE, FreeSector = 0xFFFFFFFF, FatSector = 0xFFFFFFFD,
                        NoStream = 0xFFFFFFFF;
constexpr std::size_t SectorSize = 512, MiniCutoff = 4096;

void Put16(std::string& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& b, std::size_t at, std::uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}
void Add16(std::string& b, std::uint32_t v) {
    b.append(2, '\0');
    Put16(b, b.size() - 2, v);
}
void AddXst(std::string& b, const std::string& text) {
    const std::u16string u = rtl::Utf8ToUtf16(text);
    Add16(b, static_cast<std::uint32_t>(u.size()));
    for (const char16_t c : u) Add16(b, c);
}

std::size_t Sectors(std::size_t bytes) {
    return (bytes + SectorSize - 1) / SectorSize;
}

}  // namespace

std::string CompoundFileBytes(const TNamedStreams& input) {
    TNamedStreams streams = input;
    for (auto& [name, data] : streams)
        if (data.size() < MiniCutoff) data.resize(MiniCutoff, '\0');
    // Siblings in the directory's order: shorter names first, then by upper case.
    std::sort(streams.begin(), streams.end(), [](const auto& a, const auto& b) {
        const std::u16string x = rtl::Utf8ToUtf16(rtl::UpperCase(a.first)),
                             y = rtl::Utf8ToUtf16(rtl::UpperCase(b.first));
        return x.size() != y.size() ? x.size() < y.size() : x < y;
    });
    const std::size_t dirSectors = (streams.size() + 1 + 3) / 4;
    std::size_t data = 0;
    for (const auto& s : streams) data += Sectors(s.second.size());
    std::size_t fatSectors = 1;
    while (fatSectors * (SectorSize / 4) < fatSectors + dirSectors + data) ++fatSectors;

    std::vector<std::uint32_t> fat(fatSectors * (SectorSize / 4), FreeSector);
    std::uint32_t next = 0;
    for (std::size_t i = 0; i < fatSectors; ++i) fat[next++] = FatSector;
    const auto chain = [&](std::size_t count) {
        const std::uint32_t first = next;
        for (std::size_t i = 0; i < count; ++i, ++next)
            fat[next] = i + 1 < count ? next + 1 : EndOfChain;
        return first;
    };
    const std::uint32_t dirStart = chain(dirSectors);
    std::vector<std::uint32_t> starts;
    for (const auto& s : streams) starts.push_back(chain(Sectors(s.second.size())));

    std::string out(SectorSize, '\0');
    const unsigned char sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(sig[i]);
    Put16(out, 0x18, 0x003E);
    Put16(out, 0x1A, 3);
    Put16(out, 0x1C, 0xFFFE);
    Put16(out, 0x1E, 9);
    Put16(out, 0x20, 6);
    Put32(out, 0x2C, static_cast<std::uint32_t>(fatSectors));
    Put32(out, 0x30, dirStart);
    Put32(out, 0x38, MiniCutoff);
    Put32(out, 0x3C, EndOfChain);
    Put32(out, 0x44, EndOfChain);
    for (std::size_t i = 0; i < 109; ++i)
        Put32(out, 0x4C + 4 * i, i < fatSectors ? static_cast<std::uint32_t>(i) : FreeSector);

    std::string fatBytes(fat.size() * 4, '\0');
    for (std::size_t i = 0; i < fat.size(); ++i) Put32(fatBytes, 4 * i, fat[i]);
    out += fatBytes;

    std::string dir(dirSectors * SectorSize, '\0');
    const auto entry = [&](std::size_t index, const std::string& name, std::uint8_t type,
                           std::uint32_t right, std::uint32_t child, std::uint32_t start,
                           std::uint32_t size) {
        const std::size_t at = index * 128;
        const std::u16string u = rtl::Utf8ToUtf16(name);
        for (std::size_t i = 0; i < u.size() && i < 31; ++i) Put16(dir, at + 2 * i, u[i]);
        Put16(dir, at + 0x40,
              static_cast<std::uint32_t>(2 * (std::min<std::size_t>(u.size(), 31) + 1)));
        dir[at + 0x42] = static_cast<char>(type);
        dir[at + 0x43] = 1;  // black
        Put32(dir, at + 0x44, NoStream);
        Put32(dir, at + 0x48, right);
        Put32(dir, at + 0x4C, child);
        Put32(dir, at + 0x74, start);
        Put32(dir, at + 0x78, size);
    };
    for (std::size_t i = 0; i < dirSectors * 4; ++i) {
        Put32(dir, i * 128 + 0x44, NoStream);
        Put32(dir, i * 128 + 0x48, NoStream);
        Put32(dir, i * 128 + 0x4C, NoStream);
    }
    entry(0, "Root Entry", 5, NoStream, streams.empty() ? NoStream : 1, EndOfChain, 0);
    for (std::size_t i = 0; i < streams.size(); ++i)
        entry(i + 1, streams[i].first, 2,
              i + 1 < streams.size() ? static_cast<std::uint32_t>(i + 2) : NoStream, NoStream,
              starts[i], static_cast<std::uint32_t>(streams[i].second.size()));
    out += dir;
    for (const auto& s : streams) {
        out += s.second;
        out.append(Sectors(s.second.size()) * SectorSize - s.second.size(), '\0');
    }
    return out;
}

std::string WordBinaryDocument(const TNamedStreams& variables, bool encrypted) {
    std::string stw;
    Add16(stw, 0xFFFF);
    Add16(stw, static_cast<std::uint32_t>(variables.size()));
    Add16(stw, 4);
    for (const auto& v : variables) {
        AddXst(stw, v.first);
        stw.append(4, '\0');
    }
    for (const auto& v : variables) AddXst(stw, v.second);

    constexpr std::size_t pairs = 93;
    std::string fib(32 + 2 + 28 + 2 + 88 + 2 + pairs * 8, '\0');
    Put16(fib, 0, 0xA5EC);
    Put16(fib, 2, 0x00C1);
    Put16(fib, 0x0A, 0x0200 | (encrypted ? 0x0100 : 0));
    Put16(fib, 32, 14);
    Put16(fib, 32 + 2 + 28, 22);
    const std::size_t rg = 32 + 2 + 28 + 2 + 88;
    Put16(fib, rg, pairs);
    Put32(fib, rg + 2 + 60 * 8, 0);
    Put32(fib, rg + 2 + 60 * 8 + 4, static_cast<std::uint32_t>(stw.size()));
    return CompoundFileBytes({{"WordDocument", fib}, {"1Table", stw}});
}

std::string ExcelBinaryWorkbook(bool encrypted) {
    std::string book;
    const auto record = [&](std::uint32_t type, const std::string& body) {
        Add16(book, type);
        Add16(book, static_cast<std::uint32_t>(body.size()));
        book += body;
    };
    std::string bof(16, '\0');
    Put16(bof, 0, 0x0600);
    Put16(bof, 2, 0x0005);
    record(0x0809, bof);
    if (encrypted) record(0x002F, std::string(54, '\x01'));
    record(0x000A, "");
    return CompoundFileBytes({{"Workbook", book}});
}

}  // namespace testkit
