#include "shell/ShellIconHandler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include "core/DebugTrace.h"
#include "labels/LabelReader.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Streams.h"
#include "platform/win/PathQueries.h"
#include "platform/win/ProcessIdentity.h"
#include "shell/tests/ShellTestSupport.h"

namespace {

using namespace sorvane;
using shelltest::Fixture;
using shelltest::SetRegInteger;
using shelltest::SetRegString;
using shelltest::ShellTest;

// The stamp the icon handler would give a file that is not a container.
StampSpec StampOfFile(const std::string& path) {
    const std::string key = GetPropertyKeyName();
    const std::string marking = rtl::ExtractFileExt(path) == ".pdf"
                                    ? ReadPdfTailProperty(path, key)
                                    : ReadClassificationProperty(path, key);
    return StampSpecForClass(ClassFromMarking(marking));
}

const char* const kConfigC = R"({"classifications":[
    {"class":"c","icon":"red","color":"0x0000FF"},
    "not an object",
    {"class":"R","color":"0x00FF00"},
    {"class":"S"},
    7,
    {"class":"SECRET","icon":"Teal"}],
  "sorvane_control":{"propertyKeyName":"Classification"}})";

// ---- files marked by the writers, with and without a configuration ----------------

using StampCase = std::pair<const char*, const char*>;

TEST_F(ShellTest, StampsOfMarkedFilesWithoutConfiguration) {
    const std::vector<StampCase> cases = {
        {"word-R.docx", "oriva:0xA66324"},
        {"word-lower-c.docx", "oriva:0x009AD9"},  // the class is upper-cased
        {"word-SECRET.docx", ""},                 // no built-in colour for a word
        {"excel-C.xlsx", "oriva:0x009AD9"},
        {"slides-T.pptx", "oriva:0x200D65"},
        {"word-other-key.docx", ""},  // stored under another name: looked for under "oRIVA"
        {"plain.docx", ""},
        {"broken.docx", ""},  // the reader reads nothing, never raises
        {"pdf-R.pdf", "oriva:0xA66324"},
        {"pdf-C.pdf", "oriva:0x009AD9"},
        {"pdf-two-lines.pdf",
         "oriva:0x437A23"},  // the later of two lines (O); "not oRIVA=" ignored
        {"pdf-no-metadata.pdf", "oriva:0x171717"},  // no metadata stream: any line in the window
        {"pdf-far.pdf", ""},                        // the line lies before the last 256 KiB
        {"empty.pdf", ""},
        {"plain.pdf", ""},
    };
    for (const auto& [file, stamp] : cases) EXPECT_EQ(StampOfFile(Fixture(file)), stamp) << file;
}

TEST_F(ShellTest, StampsOfMarkedFilesWithConfiguration) {
    WriteConfig(kConfigC);
    EXPECT_EQ(GetPropertyKeyName(), "Classification");
    EXPECT_EQ(StampOfFile(Fixture("word-other-key.docx")),
              "color:0x00FF00");                         // R under the configured key
    EXPECT_EQ(StampOfFile(Fixture("word-R.docx")), "");  // stored under "oRIVA"
    EXPECT_EQ(StampOfFile(Fixture("excel-C.xlsx")), "");
    // The class table as configured: the string and number elements add nothing, so
    // each object's class, icon and colour stay together.
    EXPECT_EQ(StampSpecForClass("C"), "icon:red");  // the icon name keeps its case
    EXPECT_EQ(StampSpecForClass("R"), "color:0x00FF00");
    EXPECT_EQ(StampSpecForClass("S"), "");  // listed, neither icon nor colour
    EXPECT_EQ(StampSpecForClass("SECRET"), "icon:Teal");
    EXPECT_EQ(StampSpecForClass("T"), "oriva:0x200D65");  // not listed: built in
    EXPECT_EQ(StampSpecForClass("c"), "");  // lists hold upper case; callers upper-case first
    EXPECT_EQ(StampSpecForClass(""), "");
    EXPECT_EQ(ColorForClass("C"), "0x0000FF");
    EXPECT_EQ(ColorForClass("S"), "");
    EXPECT_EQ(ColorForClass("U"), "0x6E6359");
    EXPECT_EQ(ColorForClass("SECRET"), "");
    {
        const std::lock_guard<std::mutex> lock(ShellConfig().Lock);
        EXPECT_EQ(IndexOfConfiguredClass("C"), 0);
        EXPECT_EQ(IndexOfConfiguredClass("R"), 1);
        EXPECT_EQ(IndexOfConfiguredClass("SECRET"), 3);
        EXPECT_EQ(IndexOfConfiguredClass(""), -1);
        EXPECT_EQ(IndexOfConfiguredClass("X"), -1);
    }
}

TEST(ShellBuiltIns, ClassColoursAndMarkingClasses) {
    const std::vector<StampCase> colours = {{"P", "0x171717"}, {"U", "0x6E6359"}, {"O", "0x437A23"},
                                            {"R", "0xA66324"}, {"C", "0x009AD9"}, {"S", "0x3526BB"},
                                            {"T", "0x200D65"}, {"c", ""},         {"X", ""},
                                            {"", ""},          {"CC", ""}};
    for (const auto& [cls, colour] : colours) EXPECT_EQ(BuiltInClassColor(cls), colour) << cls;

    const std::vector<StampCase> markings = {
        {R"({"class":"c"})", "C"},
        {R"({"class":"secret \u00e9"})", "SECRET \xC3\xA9"},  // only a-z change
        {R"({"class":7})", ""},
        {R"({"org":"x"})", ""},
        {R"(["class"])", ""},
        {"{\"class\":", ""},
        {"", ""},
        {R"("R")", ""},
    };
    for (const auto& [text, cls] : markings) EXPECT_EQ(ClassFromMarking(text), cls) << text;
}

// ---- the configuration copy, rewritten for real -----------------------------------

TEST_F(ShellTest, ConfigurationReloadsOnlyWhenItsTimeChanges) {
    EXPECT_EQ(StampSpecForClass("C"), "oriva:0x009AD9");
    EXPECT_EQ(GetPropertyKeyName(), "oRIVA");

    WriteConfig(kConfigC);
    EXPECT_EQ(StampSpecForClass("C"), "icon:red");

    // Invalid JSON keeps the classes; fixing the file reloads it at the next request.
    WriteConfig("{\"classifications\": [");
    EXPECT_EQ(StampSpecForClass("C"), "icon:red");
    WriteConfig(R"({"classifications":[{"class":"C","color":"0x010203"}]})");
    EXPECT_EQ(StampSpecForClass("C"), "color:0x010203");
    // The name from before stays: the new file names none.
    EXPECT_EQ(GetPropertyKeyName(), "Classification");

    // Neither a root that is not an object, nor one without the array, nor an empty name
    // changes anything.
    for (const char* text : {"[1,2]", R"({"classification":[]})", R"({"classifications":{}})"}) {
        WriteConfig(text);
        EXPECT_EQ(StampSpecForClass("C"), "color:0x010203") << text;
    }
    WriteConfig(R"({"classifications":[],"sorvane_control":{"propertyKeyName":""}})");
    EXPECT_EQ(StampSpecForClass("C"), "oriva:0x009AD9");
    EXPECT_EQ(GetPropertyKeyName(), "Classification");

    // With a byte-order mark.
    WriteConfig("\xEF\xBB\xBF{\"classifications\":[{\"class\":\"u\",\"icon\":\"grey\"}]}");
    EXPECT_EQ(StampSpecForClass("U"), "icon:grey");

    // Changed content under the same last-write time is not read again.
    shelltest::ShellTest::WriteConfigAt(ConfigPath(), R"({"classifications":[]})", FSecond);
    ASSERT_EQ(::rename((ConfigPath() + ".new").c_str(), ConfigPath().c_str()), 0);
    EXPECT_EQ(StampSpecForClass("U"), "icon:grey");

    // Above 2 MiB the copy is left alone.
    WriteConfig(R"({"classifications":[],"pad":")" + std::string(2097152, ' ') + "\"}");
    EXPECT_EQ(StampSpecForClass("U"), "icon:grey");

    // A deleted copy leaves the cache as it was.
    rtl::DeleteFile(ConfigPath());
    EXPECT_EQ(StampSpecForClass("U"), "icon:grey");
}

TEST_F(ShellTest, ConfigurationOfDeepNestingIsRefused) {
    WriteConfig(R"({"classifications":[{"class":"C","icon":"red"}]})");
    EXPECT_EQ(StampSpecForClass("C"), "icon:red");
    WriteConfig(R"({"classifications":[],"x":)" + std::string(100000, '[') +
                std::string(100000, ']') + "}");
    EXPECT_EQ(StampSpecForClass("C"), "icon:red");
}

TEST_F(ShellTest, LocalConfigFileIsInTheRoamingFolder) {
    EXPECT_EQ(LocalConfigFile(), FDir + "/Sorvane.json");
}

// Eight readers while the copy is swapped between two valid files and an invalid one:
// every answer is one of the two configurations, never a mixture.
TEST_F(ShellTest, ReadersWhileTheCopyIsSwapped) {
    const std::string a = R"({"classifications":[{"class":"C","icon":"red"}],
                              "sorvane_control":{"propertyKeyName":"KeyA"}})";
    const std::string b = R"({"classifications":[{"class":"X"},{"class":"C","color":"0x0A0B0C"}],
                              "sorvane_control":{"propertyKeyName":"KeyB"}})";
    WriteConfig(a);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::atomic<long> answers{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                try {
                    const std::string stamp = StampSpecForClass("C");
                    const std::string key = GetPropertyKeyName();
                    if (stamp != "icon:red" && stamp != "color:0x0A0B0C") ++bad;
                    if (key != "KeyA" && key != "KeyB") ++bad;
                } catch (const rtl::Exception&) {
                    // A copy replaced between the existence test and the read: the
                    // handlers' catch-all answers "no stamp".
                }
                ++answers;
            }
        });
    }
    const std::string texts[] = {b, "{\"classifications\": [", a};
    for (int i = 0; i < 300; ++i) WriteConfig(texts[i % 3]);
    stop = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(answers.load(), 8);
}

// ---- registry ------------------------------------------------------------------------

TEST_F(ShellTest, NetworkFilesSwitch) {
    struct Case {
        const char* what;
        std::function<void()> set;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"no value anywhere", [] {}, true},
        {"machine 0, user 1",
         [] {
             SetRegInteger(win::HKEY_LOCAL_MACHINE, ShellIconsKey, "NetworkFiles", 0);
             SetRegInteger(win::HKEY_CURRENT_USER, ShellIconsKey, "NetworkFiles", 1);
         },
         false},
        {"machine text, user 0",
         [] {
             SetRegString(win::HKEY_LOCAL_MACHINE, ShellIconsKey, "NetworkFiles", "1");
             SetRegInteger(win::HKEY_CURRENT_USER, ShellIconsKey, "NetworkFiles", 0);
         },
         false},
        {"machine text, user 1",
         [] {
             SetRegString(win::HKEY_LOCAL_MACHINE, ShellIconsKey, "NetworkFiles", "0");
             SetRegInteger(win::HKEY_CURRENT_USER, ShellIconsKey, "NetworkFiles", 1);
         },
         true},
        {"machine 5, user 0",
         [] {
             SetRegInteger(win::HKEY_LOCAL_MACHINE, ShellIconsKey, "NetworkFiles", 5);
             SetRegInteger(win::HKEY_CURRENT_USER, ShellIconsKey, "NetworkFiles", 0);
         },
         true},
        {"user 0 alone",
         [] { SetRegInteger(win::HKEY_CURRENT_USER, ShellIconsKey, "NetworkFiles", 0); }, false},
    };
    for (const Case& c : cases) {
        win::UseInMemoryRegistry();
        c.set();
        EXPECT_EQ(NetworkFilesAllowed(), c.allowed) << c.what;
    }
}

TEST_F(ShellTest, OriginalIconLocation) {
    EXPECT_EQ(GetOriginalIconLocation(".xlsx"), "");  // never hooked
    SetRegString(win::HKEY_CURRENT_USER, ShellIconsKey, "ProgId.xlsx", "Excel.Sheet.12");
    SetRegString(win::HKEY_CURRENT_USER, ShellIconsKey, "Icon.xlsx", "/opt/office/excel.ico,1");
    EXPECT_EQ(GetOriginalIconLocation(".xlsx"), "/opt/office/excel.ico,1");  // no machine icon
    SetRegString(win::HKEY_LOCAL_MACHINE, "Software\\Classes\\Excel.Sheet.12\\DefaultIcon", "",
                 "%1");
    EXPECT_EQ(GetOriginalIconLocation(".xlsx"), "/opt/office/excel.ico,1");  // the hook itself
    SetRegString(win::HKEY_LOCAL_MACHINE, "Software\\Classes\\Excel.Sheet.12\\DefaultIcon", "",
                 "/usr/x.ico,3");
    EXPECT_EQ(GetOriginalIconLocation(".xlsx"), "/usr/x.ico,3");
    EXPECT_EQ(GetOriginalIconLocation(".docx"), "");

    // A value of another type raises into the caller's catch-all.
    SetRegInteger(win::HKEY_CURRENT_USER, ShellIconsKey, "ProgId.pptx", 1);
    EXPECT_THROW(GetOriginalIconLocation(".pptx"), win::ERegistryException);
    EXPECT_EQ(ReadRegistryString(win::HKEY_CURRENT_USER, "Software\\Missing", "x"), "");
}

TEST_F(ShellTest, ReadRegistryStringOpensReadOnly) {
    SetRegString(win::HKEY_CURRENT_USER, ShellIconsKey, "ProgId.pdf", "Acro");
    win::SetRegistryWriteDenied(win::HKEY_CURRENT_USER, true);
    EXPECT_EQ(ReadRegistryString(win::HKEY_CURRENT_USER, ShellIconsKey, "ProgId.pdf"), "Acro");
    win::SetRegistryWriteDenied(win::HKEY_CURRENT_USER, false);
}

// ---- icon locations ----------------------------------------------------------------

TEST(ShellIconLocation, Parse) {
    ::setenv("SHELLTEST_HOME", "/home/someone", 1);
    ::setenv("SHELLTEST_LONG", std::string(600, 'a').c_str(), 1);
    struct Case {
        const char* location;
        const char* file;
        int index;
    };
    const std::vector<Case> cases = {
        {R"( "%SHELLTEST_HOME%/My ""Icons""/app.ico" , -3 )", R"(/home/someone/My "Icons"/app.ico)",
         -3},
        {"/opt/a,b/icons/app.ico", "/opt/a,b/icons/app.ico", 0},  // no index after the comma
        {"/opt/app.ico,7", "/opt/app.ico", 7},
        {"/opt/app.ico, 12 ", "/opt/app.ico", 12},
        {"/opt/app.ico,", "/opt/app.ico,", 0},
        {"\"", "\"", 0},
        {"\"\"", "", 0},
        {"%SHELLTEST_UNSET_VAR%/x.ico", "%SHELLTEST_UNSET_VAR%/x.ico", 0},
        {"%SHELLTEST_LONG%", "%SHELLTEST_LONG%", 0},  // longer than the buffer: unexpanded
        {"", "", 0},
    };
    for (const Case& c : cases) {
        std::string file = "junk";
        std::int32_t index = 99;
        ParseIconLocation(c.location, file, index);
        EXPECT_EQ(file, c.file) << c.location;
        EXPECT_EQ(index, c.index) << c.location;
    }
    // 520 units expand, 521 do not (the buffer holds the terminating zero too).
    for (const auto& [units, expands] :
         {std::pair{519, true}, std::pair{520, true}, std::pair{521, false}}) {
        ::setenv("SHELLTEST_EDGE", std::string(static_cast<std::size_t>(units - 1), 'b').c_str(),
                 1);
        std::string file;
        std::int32_t index = 0;
        ParseIconLocation("/%SHELLTEST_EDGE%", file, index);
        EXPECT_EQ(file != "/%SHELLTEST_EDGE%", expands) << units;
    }
}

// ---- whether a file may be read ------------------------------------------------------

TEST_F(ShellTest, ContentReadingOfOfflineNetworkAndMissingFiles) {
    const std::string file = Fixture("word-R.docx");
    EXPECT_TRUE(CanReadFileContent(file));
    EXPECT_FALSE(CanReadFileContent(Fixture("no-such-file.docx")));
    for (const std::uint32_t bit : {win::FILE_ATTRIBUTE_OFFLINE, win::FILE_ATTRIBUTE_RECALL_ON_OPEN,
                                    win::FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS}) {
        win::SetFileAttributeOverrides({{file, bit}});
        EXPECT_FALSE(CanReadFileContent(file)) << bit;
    }
    win::SetFileAttributeOverrides(
        {{file, win::FILE_ATTRIBUTE_HIDDEN | win::FILE_ATTRIBUTE_READONLY}});
    EXPECT_TRUE(CanReadFileContent(file));
    win::SetFileAttributeOverrides({});

    EXPECT_TRUE(IsNetworkPath("\\\\server\\share\\a.docx"));
    EXPECT_TRUE(IsNetworkPath("//server/share/a.docx"));
    EXPECT_FALSE(IsNetworkPath(file));
    EXPECT_FALSE(IsNetworkPath(""));
    win::SetDriveTable(
        {{'Z', {win::DRIVE_REMOTE, "\\\\server\\share"}}, {'C', {win::DRIVE_FIXED, ""}}});
    EXPECT_TRUE(IsNetworkPath("Z:\\docs\\a.docx"));
    EXPECT_FALSE(IsNetworkPath("C:\\docs\\a.docx"));

    // A network file is not read while network files are off.
    EXPECT_TRUE(NetworkFilesAllowed());
    SetRegInteger(win::HKEY_CURRENT_USER, ShellIconsKey, "NetworkFiles", 0);
    EXPECT_FALSE(CanReadFileContent("\\\\server\\share\\a.docx"));
    EXPECT_FALSE(CanReadFileContent("Z:\\docs\\a.docx"));
    EXPECT_TRUE(CanReadFileContent(file));
    win::SetDriveTable({});
}

// ---- ZIP pre-check and containers ----------------------------------------------------

std::vector<std::uint8_t> EndRecord(std::uint16_t entries, std::uint32_t directorySize,
                                    std::size_t commentBytes = 0) {
    std::vector<std::uint8_t> r = {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0};
    r.push_back(static_cast<std::uint8_t>(entries));
    r.push_back(static_cast<std::uint8_t>(entries >> 8));
    r.push_back(static_cast<std::uint8_t>(entries));
    r.push_back(static_cast<std::uint8_t>(entries >> 8));
    for (int i = 0; i < 4; ++i) r.push_back(static_cast<std::uint8_t>(directorySize >> (8 * i)));
    for (int i = 0; i < 6; ++i) r.push_back(0);
    r.insert(r.end(), commentBytes, 'c');
    return r;
}

TEST(ShellZipCheck, LenientEndRecordCheck) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool ok;
    };
    // The window is the last 65,557 bytes: a record with the longest comment.
    std::vector<std::uint8_t> lastFits = EndRecord(3, 100, 65535);
    std::vector<std::uint8_t> farComment = EndRecord(3, 100, 65536);
    std::vector<std::uint8_t> twoRecords = EndRecord(3, 100);
    const std::vector<std::uint8_t> later = EndRecord(20, 100);
    twoRecords.insert(twoRecords.end(), later.begin(), later.end());
    const std::vector<Case> cases = {
        {"21 bytes", std::vector<std::uint8_t>(21, 0), false},
        {"record alone", EndRecord(3, 100), true},
        {"no entries", EndRecord(0, 0), false},
        {"16 entries", EndRecord(16, 65536), true},
        {"17 entries", EndRecord(17, 100), false},
        {"directory too large", EndRecord(3, 65537), false},
        {"comment within the window", lastFits, true},
        {"record before the window", farComment, false},
        {"the record nearest the end counts", twoRecords, false},
        {"no signature", std::vector<std::uint8_t>(4096, 'x'), false},
    };
    for (const Case& c : cases) {
        rtl::TMemoryStream s(c.bytes);
        EXPECT_EQ(CheckZipDirectory(s, 16, 65536), c.ok) << c.what;
        if (c.bytes.size() >= 22) {
            EXPECT_EQ(s.Position(), s.Size()) << c.what;
        }
    }
}

TEST(ShellContainers, ManifestInfo) {
    struct Case {
        const char* file;
        const char* ext;
        const char* cls;  // of the marking read
    };
    const std::vector<Case> cases = {
        {"report.tdf", ".docx", "C"},  // "report.DOCX", class "c"
        {"pipe.tdf", ".bin", "C"},     // "a.do|cx" could add fields to the icon location
        {"long.tdf", ".bin", "C"},     // 17 characters after the dot
        {"sixteen.tdf", ".abcdefghijklmnop", "C"},
        {"blank.tdf", ".bin", "C"},  // "x.d ocx"
        {"dot.tdf", ".bin", "C"},    // "x."
        {"nodot.tdf", "", "C"},
        {"dash.tdf", ".tar_x-1", "C"},
        {"inner.tdf", ".tdf", "C"},
        {"no-assertion.tdf", ".docx", ""},
        {"two-manifests.tdf", "", ""},  // names equal but for case
        {"seventeen.tdf", "", ""},
        {"not-a-zip.tdf", "", ""},
    };
    for (const Case& c : cases) {
        std::string ext = "junk";
        std::string marking = "junk";
        ReadTdfManifestInfo(Fixture(c.file), ext, marking);
        EXPECT_EQ(ext, c.ext) << c.file;
        EXPECT_EQ(ClassFromMarking(marking), c.cls) << c.file << ": " << marking;
    }
    std::string ext;
    std::string marking;
    ReadTdfManifestInfo(Fixture("report.tdf"), ext, marking);
    EXPECT_TRUE(
        marking.starts_with(R"({"org":"ACME","class":"C","rel":["GBR"],"rev":"2000-01-01")"))
        << marking;
    // Written compactly, characters outside ASCII and controls as \u escapes.
    ReadTdfManifestInfo(Fixture("unicode.tdf"), ext, marking);
    EXPECT_EQ(marking, R"({"class":"S","org":"Caf\u00E9\u000A"})");

    // A directory that is not where the end record says, and a missing file: raised.
    EXPECT_ANY_THROW(ReadTdfManifestInfo(Fixture("damaged.tdf"), ext, marking));
    EXPECT_ANY_THROW(ReadTdfManifestInfo(Fixture("missing.tdf"), ext, marking));
    EXPECT_ANY_THROW(ReadPdfTailProperty(Fixture("missing.pdf"), "oRIVA"));
}

// ---- PDF tail lines: the newest metadata stream counts ---------------------------------

int RunQuietly(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

TEST(ShellPdfTail, NewestMetadataStreamDecides) {
    struct Case {
        const char* what;
        const char* file;
        const char* cls;
    };
    const std::vector<Case> cases = {
        {"classified R", "pdf-R.pdf", "R"},
        {"re-classified C", "pdf-C.pdf", "C"},
        {"cleared to \"oRIVA=\"", "pdf-cleared.pdf", ""},
        {"then newer metadata without the line", "pdf-newer-plain.pdf", ""},
        {"newer compressed metadata of another program", "pdf-newer-flate.pdf", ""},
        {"lines in the comment after an XMP packet", "pdf-xmp.pdf", "S"},
        {"two lines in one stream", "pdf-two-lines.pdf", "O"},
    };
    for (const Case& c : cases) {
        const std::string path = Fixture(c.file);
        const std::string value = ReadPdfTailProperty(path, "oRIVA");
        EXPECT_EQ(ClassFromMarking(value), c.cls) << c.what;
        // The value ends before the line's CR LF.
        EXPECT_EQ(value.find_first_of("\r\n"), std::string::npos) << c.what;
        EXPECT_EQ(RunQuietly("qpdf --check '" + path + "'"), 0) << c.what;
    }
    EXPECT_EQ(ReadPdfTailProperty(Fixture("pdf-C.pdf"), "oRIVA"),
              R"({"org":"ACME","class":"C","rel":["GBR"]})");
    // The needle is the key in Windows-1252 followed by "=".
    EXPECT_EQ(ReadPdfTailProperty(Fixture("pdf-C.pdf"), "ORIVA"), "");
    EXPECT_EQ(ReadPdfTailProperty(Fixture("pdf-C.pdf"), "oRIV"), "");
}

TEST(ShellPdfTail, WindowRules) {
    char tmpl[] = "/tmp/shellpdf-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    struct Case {
        const char* what;
        std::string bytes;
        const char* value;
    };
    const std::string stream = "1 0 obj\r\n<</Type/Metadata/Subtype/XML/Length 9>>\r\nstream\r\n";
    const std::vector<Case> cases = {
        {"line at the window's first byte", "K=first\nx", "first"},
        {"CR LF ends the value", "x\nK=a\r\nK=b\r\n", "b"},
        {"CR alone", "x\rK=cr\rz", "cr"},
        {"other characters before the key", "x\nK=a\nyK=b\n", "a"},
        {"no line break at the end", "x\nK=tail", "tail"},
        {"empty value", "K=a\nK=\n", ""},
        {"none", "x\nKK=a\n", ""},
        {"metadata stream without the key hides older lines",
         "K=old\n" + stream + "Other=1\r\nendstream\r\n", ""},
        {"key inside the metadata stream", "K=old\n" + stream + "K=new\r\nendstream\r\nK=after\n",
         "new"},
        {"stream keyword in text does not count", "K=old\nupstream\nDownstream=1\n", "old"},
        {"a stream that is not metadata", "K=old\n1 0 obj\n<</Length 3>>\nstream\nabc\nendstream\n",
         "old"},
        {"/Types is not /Type", "K=old\n1 0 obj\n<</Types/Metadata>>\nstream\nx\nendstream\n",
         "old"},
        {"spaced dictionary", "K=old\n2 0 obj << /Type  /Metadata >>\nstream\nK=v\nendstream", "v"},
        {"bytes decoded as UTF-8", "K=caf\xC3\xA9 \xFF\n", "caf\xC3\xA9 \xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        const std::string path = dir + "/t.pdf";
        rtl::WriteFileAtomic(path, c.bytes);
        EXPECT_EQ(ReadPdfTailProperty(path, "K"), c.value) << c.what;
    }
    // A key outside Windows-1252 is looked for as "?" and matches such lines.
    rtl::WriteFileAtomic(dir + "/t.pdf", "x\n?=q\n");
    EXPECT_EQ(ReadPdfTailProperty(dir + "/t.pdf", "\xE2\x82\xAC"), "");  // the euro sign is 0x80
    rtl::WriteFileAtomic(dir + "/t.pdf", "x\n\x80=euro\n");
    EXPECT_EQ(ReadPdfTailProperty(dir + "/t.pdf", "\xE2\x82\xAC"), "euro");
    rtl::WriteFileAtomic(dir + "/t.pdf", "x\n?=q\n");
    EXPECT_EQ(ReadPdfTailProperty(dir + "/t.pdf", "\xE4\xB8\x80"), "q");
    rtl::DeleteTree(dir);
}

}  // namespace
