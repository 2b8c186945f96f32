/*
 * Runs the JSON helpers from strict parsing and typed lookups through setters, cloning and
 * three-way merging to loading and saving files. The in-memory tests parse short literals with
 * Obj, call a helper and compare the ToJSON text or the error that ErrorOf catches, so member
 * order and number spelling count as part of the result. The file tests share a fixture that gives
 * each test a fresh directory, and they compare raw bytes and the directory listing to catch stray
 * lock or temporary files. The multi-process tests fork real children, because the update lock and
 * merge-save must work between processes, and a child reports only through its exit status or a
 * pipe.
 */
#include "core/JsonUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/Files.h"

namespace {

using namespace sorvane;
using rtl::TJSONArray;
using rtl::TJSONObject;
using rtl::TJSONValue;

// The caller owns the tree. Where a test passes Obj(...).get() straight into a call, the temporary
// lives until the end of that full expression, so the callee may read it but must not keep the
// pointer.
std::unique_ptr<TJSONObject> Obj(const std::string& text) { return ParseJsonObject(text, "test"); }

// The message of the EJsonUtils that f raises; "" when it raises nothing.
template <typename F>
std::string ErrorOf(F&& f) {
    // Only EJsonUtils is turned into text. Another exception type escapes and fails the test, so
    // an operating system error cannot pass for a JSON error.
    try {
        f();
    } catch (const EJsonUtils& e) {
        return e.Message();
    }
    return "";
}

TEST(JsonUtilsParse, ErrorsNameTheSourceAndThePath) {
    // The path names the object that holds the repeated name, not the member itself, and the
    // quoted spelling is the second one. In the x case the clash sits in the first array element,
    // hence $.x[0] with k named separately. An empty error means the text must parse, which shows
    // that arrays and null are accepted below the root.
    struct {
        const char* text;
        const char* error;
    } const cases[] = {
        {"", "Invalid JSON: src."},
        {"{\"a\":1} 2", "Invalid JSON: src."},
        {"{\"s\":\"\\uD800\"}", "Invalid JSON: src."},
        {"[]", "JSON root is not an object: src."},
        {"\"text\"", "JSON root is not an object: src."},
        {"{\"a\":1,\"A\":2}", "Duplicate JSON key \"A\" at $."},
        {"{\"x\":[{\"k\":1,\"k\":2}]}", "Duplicate JSON key \"k\" at $.x[0]."},
        {"{\"classifications\":[{},{},{\"display\":{\"t\":1,\"T\":2}}]}",
         "Duplicate JSON key \"T\" at $.classifications[2].display."},
        {"{\"a\":{\"b\":[1]},\"c\":null}", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorOf([&] { ParseJsonObject(c.text, "src"); }), c.error) << c.text;
    // The strict parser itself takes any root.
    EXPECT_EQ(ParseJsonStrict("[1]", "src")->ToJSON(), "[1]");
}

TEST(JsonUtilsGetters, ValueTextRules) {
    const auto o = Obj(
        "{\"s\":\"abc\",\"n\":12,\"f\":12.5,\"si\":\"12\",\"neg\":\"-7\",\"big\":3000000000,\"t\":true,"
        "\"up\":\"TRUE\",\"mixed\":\"False\",\"one\":1,\"yes\":\"yes\",\"nul\":null,\"o\":{\"x\":1},\"a\":[1],\"e\":\"\"}");
    // A typed null rather than a bare nullptr, used to show that the getters accept a missing
    // object and fall back to the default.
    const TJSONObject* none = nullptr;

    // Null and missing members give the default, while an object or array gives an empty string
    // instead. Reading is case-sensitive: "S" does not find "s", unlike the setters and the
    // duplicate check, which ignore case.
    struct {
        const char* name;
        const char* expected;
    } const strs[] = {{"s", "abc"}, {"n", "12"},  {"f", "12.5"}, {"t", "true"}, {"nul", "def"},
                      {"o", ""},    {"a", ""},    {"e", ""},     {"missing", "def"}, {"S", "def"}};
    for (const auto& c : strs) EXPECT_EQ(JsonGetStr(o.get(), c.name, "def"), c.expected) << c.name;
    EXPECT_EQ(JsonGetStr(none, "s", "def"), "def");

    // A string counts as a number when its text is a whole integer, so "12" and "-7" are read.
    // 12.5 is not truncated to 12, and 3000000000 is above the 32-bit limit of 2147483647, so both
    // give the default rather than a changed value.
    struct {
        const char* name;
        int expected;
    } const ints[] = {{"n", 12},  {"si", 12}, {"neg", -7}, {"f", -1}, {"s", -1},      {"t", -1},
                      {"big", -1}, {"nul", -1}, {"o", -1},  {"e", -1}, {"missing", -1}};
    for (const auto& c : ints) EXPECT_EQ(JsonGetInt(o.get(), c.name, -1), c.expected) << c.name;
    EXPECT_EQ(JsonGetInt(none, "n", -1), -1);

    // The words true and false are recognised in any case, even inside a string. The number 1 is
    // neither, which is why it appears with both defaults: the result follows the default each
    // time.
    struct {
        const char* name;
        bool def;
        bool expected;
    } const bools[] = {{"t", false, true},   {"up", false, true},  {"mixed", true, false},
                       {"one", false, false}, {"one", true, true},  {"yes", false, false},
                       {"nul", true, true},   {"missing", true, true}, {"o", true, true}};
    for (const auto& c : bools) EXPECT_EQ(JsonGetBool(o.get(), c.name, c.def), c.expected) << c.name;
    EXPECT_TRUE(JsonGetBool(none, "t", true));

    // A member holding null still counts as present, although the value getters treat it like a
    // missing one. Callers that must tell the two apart need this check.
    EXPECT_TRUE(JsonHasKey(o.get(), "nul"));
    EXPECT_FALSE(JsonHasKey(o.get(), "missing"));
    EXPECT_FALSE(JsonHasKey(none, "s"));
    EXPECT_EQ(JsonGetValue(none, "s"), nullptr);

    // A member of the wrong container type yields nullptr, the same answer as a missing one, so a
    // non-null result can be used without a further type check.
    EXPECT_NE(JsonGetObject(o.get(), "o"), nullptr);
    EXPECT_EQ(JsonGetObject(o.get(), "a"), nullptr);
    EXPECT_NE(JsonGetArray(o.get(), "a"), nullptr);
    EXPECT_EQ(JsonGetArray(o.get(), "o"), nullptr);
    EXPECT_EQ(JsonGetArray(none, "a"), nullptr);
    // Comparing pointers shows that both calls hand out the node inside the tree, not a copy. It
    // stays owned by o.
    EXPECT_EQ(JsonRequireObject(o.get(), "o"), JsonGetObject(o.get(), "o"));
    // A member that exists with the wrong type is reported with the same message as one that is
    // absent.
    EXPECT_EQ(ErrorOf([&] { JsonRequireObject(o.get(), "a"); }), "Required JSON object missing: a.");
    EXPECT_EQ(ErrorOf([&] { JsonRequireObject(none, "o"); }), "Required JSON object missing: o.");
    EXPECT_EQ(ErrorOf([&] { JsonRequireArray(o.get(), "o"); }), "Required JSON array missing: o.");
}

TEST(JsonUtilsGetters, ArrayElements) {
    auto o = Obj("{\"a\":[\"x\",7,null,{\"k\":1},false]}");
    TJSONArray* a = JsonGetArray(o.get(), "a");
    const TJSONArray* none = nullptr;
    EXPECT_EQ(JsonArrayCount(a), 5);
    EXPECT_EQ(JsonArrayCount(none), 0);
    // Elements follow the same text rules as members: null gives the default and an object gives
    // an empty string. Indexes outside 0 to 4, here -1 and 5, also give the default instead of
    // raising.
    struct {
        int index;
        const char* expected;
    } const cases[] = {{0, "x"}, {1, "7"}, {2, "def"}, {3, ""}, {4, "false"}, {-1, "def"}, {5, "def"}};
    for (const auto& c : cases) EXPECT_EQ(JsonArrayStr(a, c.index, "def"), c.expected) << c.index;
    EXPECT_EQ(JsonArrayStr(none, 0, "def"), "def");
    EXPECT_NE(JsonArrayObject(a, 3), nullptr);
    EXPECT_EQ(JsonArrayObject(a, 0), nullptr);
    EXPECT_EQ(JsonArrayObject(a, 9), nullptr);
    // The append changes the tree through the borrowed pointer, so it shows up in o below. Adding
    // to a null array does nothing, which the single "y" in the output confirms.
    JsonArrayAddStr(a, "y");
    JsonArrayAddStr(nullptr, "y");
    EXPECT_EQ(o->ToJSON(), "{\"a\":[\"x\",7,null,{\"k\":1},false,\"y\"]}");
}

TEST(JsonUtilsSetters, SetMovesTheMemberToTheEnd) {
    auto o = Obj("{\"a\":1,\"b\":2,\"Key\":3}");
    // Setting removes the old member and appends the new one, so a replaced member loses its
    // position. Expected texts in the merge and file tests depend on this order.
    JsonSetStr(*o, "a", "x");
    EXPECT_EQ(o->ToJSON(), "{\"b\":2,\"Key\":3,\"a\":\"x\"}");
    // Names match without regard to case, so no second spelling is left behind.
    JsonSetInt(*o, "key", -4);
    EXPECT_EQ(o->ToJSON(), "{\"b\":2,\"a\":\"x\",\"key\":-4}");
    JsonSetBool(*o, "b", false);
    EXPECT_EQ(o->ToJSON(), "{\"a\":\"x\",\"key\":-4,\"b\":false}");
    // Removal ignores case as well, so "A" drops "a". Removing a name that is not there leaves the
    // object unchanged.
    JsonRemoveKey(*o, "A");
    JsonRemoveKey(*o, "missing");
    EXPECT_EQ(o->ToJSON(), "{\"key\":-4,\"b\":false}");

    auto child = std::make_unique<TJSONObject>();
    // The raw pointer must be taken before the move empties child. Getting the same address back
    // proves that the tree adopted the node itself, so a caller can go on filling it in after
    // handing over ownership.
    TJSONValue* held = child.get();
    EXPECT_EQ(JsonSetValue(*o, "c", std::move(child)), held);
    EXPECT_EQ(JsonGetObject(o.get(), "c"), held);
}

TEST(JsonUtilsSetters, EnsureJsonArray) {
    auto o = Obj("{\"list\":[1],\"str\":\"s\"}");
    TJSONArray* list = JsonGetArray(o.get(), "list");
    // An array already present is returned as it is, with its contents. A member of another type
    // is replaced by an empty array, so its old value "s" is lost.
    EXPECT_EQ(EnsureJsonArray(*o, "list"), list);
    EXPECT_EQ(EnsureJsonArray(*o, "str")->Count(), 0);
    EXPECT_EQ(EnsureJsonArray(*o, "new")->Count(), 0);
    EXPECT_EQ(o->ToJSON(), "{\"list\":[1],\"str\":[],\"new\":[]}");
}

TEST(JsonUtilsCopy, CloneEqualAndSplitSignature) {
    EXPECT_EQ(CloneJsonValue(nullptr), nullptr);
    EXPECT_EQ(CloneJsonValueOrNil(nullptr), nullptr);
    // The bytes C3 A9 are UTF-8 for U+00E9, which is written back as an ASCII escape. The number
    // keeps its spelling, 1.50 rather than 1.5, because text that is compared or signed must not
    // shift in a copy.
    auto o = Obj("{\"b\":[1.50,\"\xC3\xA9\"],\"a\":{}}");
    auto copy = CloneJsonValueOrNil(o.get());
    EXPECT_NE(copy.get(), o.get());
    EXPECT_EQ(copy->ToJSON(), "{\"b\":[1.50,\"\\u00E9\"],\"a\":{}}");
    EXPECT_TRUE(JsonValuesEqual(copy.get(), o.get()));

    // A clone goes through the strict parser, so a tree holding a duplicate is refused.
    TJSONObject dup;
    // Add accepts a second name that differs only in case, so a tree built by hand can hold a
    // duplicate that the parser would have refused.
    dup.Add("x", std::make_unique<rtl::TJSONNull>());
    dup.Add("X", std::make_unique<rtl::TJSONNull>());
    EXPECT_EQ(ErrorOf([&] { CloneJsonValue(&dup); }), "Duplicate JSON key \"X\" at $.");

    // Two nulls are equal, and a null never equals a real object. Equality is as strict as the
    // text: another member order, or 1 against 1.0, counts as different.
    EXPECT_TRUE(JsonValuesEqual(nullptr, nullptr));
    EXPECT_FALSE(JsonValuesEqual(o.get(), nullptr));
    EXPECT_FALSE(JsonValuesEqual(Obj("{\"a\":1,\"b\":2}").get(), Obj("{\"b\":2,\"a\":1}").get()));
    EXPECT_FALSE(JsonValuesEqual(Obj("{\"a\":1}").get(), Obj("{\"a\":1.0}").get()));

    struct {
        const char* text;
        const char* copy;  // nullptr: raises
        const char* signature;
    } const cases[] = {
        {"{\"version_control\":{\"v\":1,\"signature\":\"c2ln\"},\"z\":2}", "{\"version_control\":{\"v\":1},\"z\":2}", "c2ln"},
        {"{\"version_control\":{\"signature\":null}}", "{\"version_control\":{}}", ""},
        {"{\"version_control\":{\"v\":1}}", "{\"version_control\":{\"v\":1}}", ""},
        {"{\"version_control\":[]}", nullptr, ""},
        {"{\"other\":{}}", nullptr, ""},
    };
    for (const auto& c : cases) {
        auto v = Obj(c.text);
        // A non-empty start value shows that the output is overwritten with an empty string when
        // the signature is null or absent, so a caller cannot pick up one from an earlier call.
        std::string sig = "stale";
        // The expected signature is not compared in the raising cases, so nothing is promised here
        // about the output string after an error.
        if (!c.copy) {
            EXPECT_EQ(ErrorOf([&] { SplitConfigSignature(v.get(), sig); }), "Required JSON object missing: version_control.");
            continue;
        }
        auto split = SplitConfigSignature(v.get(), sig);
        EXPECT_EQ(split->ToJSON(), c.copy) << c.text;
        EXPECT_EQ(sig, c.signature) << c.text;
        EXPECT_EQ(v->ToJSON(), c.text);  // the original keeps its signature
    }
}

TEST(JsonUtilsMerge, ThreeWayTable) {
    // A member is taken from mine only if mine differs from base, and only while theirs still
    // equals base or already equals mine. In the second case a went 1 to 2 in mine and is still 1
    // in theirs, so it is set and moves to the end, while their b of 3 stays: {"b":3,"a":2}.
    // Objects on all three sides are merged by the same rule one level down, so a conflict there
    // names the inner member. If theirs is no longer an object, the conflict names the outer one.
    struct {
        const char* label;
        const char* base;
        const char* mine;
        const char* theirs;
        const char* result;  // theirs afterwards, or the error text
    } const cases[] = {
        {"unchanged by me", "{\"a\":1}", "{\"a\":1}", "{\"a\":2}", "{\"a\":2}"},
        {"other side changed another member", "{\"a\":1,\"b\":1}", "{\"a\":2,\"b\":1}", "{\"a\":1,\"b\":3}",
         "{\"b\":3,\"a\":2}"},
        {"same change on both sides", "{\"a\":1}", "{\"a\":2}", "{\"b\":0,\"a\":2}", "{\"b\":0,\"a\":2}"},
        {"deleted by me", "{\"a\":1,\"b\":1}", "{\"b\":1}", "{\"a\":1,\"b\":1,\"c\":1}", "{\"b\":1,\"c\":1}"},
        {"added by me", "{}", "{\"n\":[1]}", "{\"c\":1}", "{\"c\":1,\"n\":[1]}"},
        {"deleted by them, unchanged by me", "{\"a\":1}", "{\"a\":1}", "{}", "{}"},
        {"nested objects merge member by member", "{\"o\":{\"x\":1,\"y\":1}}", "{\"o\":{\"x\":2,\"y\":1}}",
         "{\"o\":{\"x\":1,\"y\":3}}", "{\"o\":{\"y\":3,\"x\":2}}"},
        {"case of a name changed with the value", "{\"Key\":1}", "{\"key\":2}", "{\"Key\":1}", "{\"key\":2}"},
        {"conflict", "{\"a\":1,\"b\":1}", "{\"a\":2,\"b\":1}", "{\"a\":3,\"b\":1}",
         "Settings \"a\" changed in another application. Reopen the dialog and retry."},
        {"both added differently", "{}", "{\"n\":1}", "{\"n\":2}",
         "Settings \"n\" changed in another application. Reopen the dialog and retry."},
        {"changed by me, deleted by them", "{\"a\":1}", "{\"a\":2}", "{}",
         "Settings \"a\" changed in another application. Reopen the dialog and retry."},
        {"nested conflict names the inner member", "{\"o\":{\"x\":1}}", "{\"o\":{\"x\":2}}", "{\"o\":{\"x\":3}}",
         "Settings \"x\" changed in another application. Reopen the dialog and retry."},
        {"object replaced by them", "{\"o\":{\"x\":1}}", "{\"o\":{\"x\":2}}", "{\"o\":5}",
         "Settings \"o\" changed in another application. Reopen the dialog and retry."},
    };
    for (const auto& c : cases) {
        auto base = Obj(c.base), mine = Obj(c.mine), theirs = Obj(c.theirs);
        // The merge writes its result into theirs, so that tree is inspected only when no error
        // came back.
        const std::string error = ErrorOf([&] { MergeJsonObjects(*base, *mine, *theirs); });
        EXPECT_EQ(error.empty() ? theirs->ToJSON() : error, c.result) << c.label;
        // The caller's own tree must stay unchanged, after a conflict as well as after a success.
        EXPECT_EQ(mine->ToJSON(), c.mine) << c.label;
    }
}

// ---- files ----

namespace fs = std::filesystem;

// Gives each test its own directory, so exact listings are possible and tests running in parallel
// do not meet.
class JsonUtilsFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so it needs this writable string and the
        // final name is read back from it.
        std::string tmpl = (fs::temp_directory_path() / "jsonutils-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        FDir = tmpl;
        FFile = FDir + "/settings.json";
    }
    void TearDown() override { fs::remove_all(FDir); }

    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the next line reads it. Binary mode keeps the bytes exact.
    void Write(const std::string& bytes) const { std::ofstream(FFile, std::ios::binary) << bytes; }
    std::string Read() const { return rtl::ReadFileBytes(FFile); }
    // Bare names in sorted order. Comparing the whole set, not just looking for the settings file,
    // is what reveals a lock or temporary file left behind.
    std::set<std::string> Listing() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(FDir)) names.insert(e.path().filename().string());
        return names;
    }

    std::string FDir;
    std::string FFile;
};

TEST_F(JsonUtilsFiles, LoadEncodingTests) {
    const std::string utf16 = "\"" + FFile + "\" is saved as UTF-16 - it must be saved as UTF-8.";
    // The UTF-16 samples pass an explicit length because they contain NUL bytes, at which a plain
    // literal would be cut off. Without a byte-order mark the position of the NUL tells the order:
    // "{" then NUL is little-endian, NUL then "{" is big-endian. A single NUL byte is too short
    // for that and counts as invalid JSON. Only one leading UTF-8 mark is skipped; a second one is
    // an error.
    struct {
        const char* label;
        std::string bytes;
        std::string result;  // the loaded object's JSON or the error text
    } const cases[] = {
        {"UTF-8 with byte-order mark", "\xEF\xBB\xBF{\"a\":\"\xC3\xA9\"}", "{\"a\":\"\\u00E9\"}"},
        {"UTF-8 without byte-order mark", " {\"a\":1}\r\n", "{\"a\":1}"},
        {"UTF-16LE with byte-order mark", std::string("\xFF\xFE{\0}\0", 6), utf16},
        {"UTF-16BE with byte-order mark", std::string("\xFE\xFF\0{\0}", 6), utf16},
        {"UTF-16LE without byte-order mark", std::string("{\0}\0", 4), utf16},
        {"UTF-16BE without byte-order mark", std::string("\0{\0}", 4), utf16},
        {"empty file", "", "Invalid JSON: " + FFile + "."},
        {"one byte", "{", "Invalid JSON: " + FFile + "."},
        {"one NUL byte", std::string(1, '\0'), "Invalid JSON: " + FFile + "."},
        {"byte-order mark only", "\xEF\xBB\xBF", "Invalid JSON: " + FFile + "."},
        {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{}", "Invalid JSON: " + FFile + "."},
        {"ill-formed UTF-8", "{\"a\":\"\xFF\"}", "Invalid JSON: " + FFile + "."},
        {"array root", "[]", "JSON root is not an object: " + FFile + "."},
        {"a and A", "{\"a\":1,\"A\":2}", "Duplicate JSON key \"A\" at $."},
    };
    for (const auto& c : cases) {
        Write(c.bytes);
        std::string result;
        try {
            result = LoadJsonFile(FFile)->ToJSON();
        } catch (const EJsonUtils& e) {
            result = e.Message();
        }
        EXPECT_EQ(result, c.result) << c.label;
    }
}

TEST_F(JsonUtilsFiles, UnreadableFileRaisesTheRuntimeFileError) {
    // A missing file and a directory both fail when opened, so the caller sees the runtime's own
    // error type and can tell it from bad content, which raises EJsonUtils.
    EXPECT_THROW(LoadJsonFile(FDir + "/missing.json"), rtl::EFOpenError);
    EXPECT_THROW(LoadJsonFile(FDir), rtl::EFOpenError);
}

TEST_F(JsonUtilsFiles, SaveWritesByteOrderMarkAndPureAscii) {
    auto value = Obj("{\"name\":\"\xC3\xA9\xF0\x9F\x98\x80\\n\",\"n\":[1.50,null]}");
    // A null base means no merge: the value replaces whatever is there. The last argument, when
    // true, writes only if the file does not exist yet.
    SaveJsonFile(value.get(), FFile, nullptr, false);
    const std::string bytes = Read();
    EXPECT_EQ(bytes, "\xEF\xBB\xBF{\"name\":\"\\u00E9\\uD83D\\uDE00\\u000A\",\"n\":[1.50,null]}");
    // Starts at 3 to step over the byte-order mark, the one part of the file that is not ASCII.
    for (std::size_t i = 3; i < bytes.size(); ++i) EXPECT_LT(static_cast<unsigned char>(bytes[i]), 0x80) << i;
    EXPECT_TRUE(JsonValuesEqual(LoadJsonFile(FFile).get(), value.get()));
    EXPECT_EQ(Listing(), std::set<std::string>{"settings.json"});

    struct stat st{};
    ASSERT_EQ(::stat(FFile.c_str(), &st), 0);
    // A newly created file is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Replacing keeps the mode someone gave the file.
    ASSERT_EQ(::chmod(FFile.c_str(), 0644), 0);
    SaveJsonFile(Obj("{\"b\":2}").get(), FFile, nullptr, false);
    ASSERT_EQ(::stat(FFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(Read(), "\xEF\xBB\xBF{\"b\":2}");
}

TEST_F(JsonUtilsFiles, CreateOnlyIfMissing) {
    const auto value = Obj("{\"categories\":[]}");
    SaveJsonFile(value.get(), FFile, nullptr, true);
    EXPECT_EQ(Read(), "\xEF\xBB\xBF{\"categories\":[]}");

    // The odd spacing, the raw non-ASCII character and the final newline would all change if the
    // file were parsed and written again, so equal bytes prove it was left alone.
    const std::string existing = "{ \"mine\" : \"\xC3\xA9\" }\n";
    Write(existing);
    SaveJsonFile(value.get(), FFile, nullptr, true);
    EXPECT_EQ(Read(), existing);
    EXPECT_EQ(Listing(), std::set<std::string>{"settings.json"});
}

// Another process loads the file, edits it and saves it with the locked merge-save;
// returns its exit status (0 when the save succeeded).
template <typename F>
int SaveEditInChild(const std::string& file, F&& edit) {
    // The child gets a copy of the test's memory and must leave through _exit. Returning would let
    // it run the rest of the test and delete the shared directory in TearDown.
    const pid_t pid = ::fork();
    if (pid == 0) {
        int rc = 0;
        try {
            // Two separate loads give an untouched base and an editable copy. The merge finds the
            // child's changes by comparing them.
            auto base = LoadJsonFile(file);
            auto edited = LoadJsonFile(file);
            edit(*edited);
            SaveJsonFile(edited.get(), file, base.get(), false);
        } catch (...) {
            rc = 1;
        }
        ::_exit(rc);
    }
    int status = -1;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal gives -1, which the callers' comparison with 0 reports as a
    // failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(JsonUtilsFiles, TwoProcessesSavingDifferentMembersBothLand) {
    SaveJsonFile(Obj("{\"a\":1,\"b\":1,\"c\":1}").get(), FFile, nullptr, false);
    // Both loads must come before the child saves, so that base is already out of date when this
    // process writes.
    auto base = LoadJsonFile(FFile);
    auto mine = LoadJsonFile(FFile);
    JsonSetInt(*mine, "a", 2);

    EXPECT_EQ(SaveEditInChild(FFile,
                              [](TJSONObject& theirs) {
                                  JsonSetInt(theirs, "b", 3);
                                  JsonRemoveKey(theirs, "c");
                              }),
              0);
    SaveJsonFile(mine.get(), FFile, base.get(), false);
    // The child left a at 1, set b to 3 and removed c. Only a differs between base and mine, so a
    // becomes 2 and moves to the end, and the removal of c stands although mine still holds it.
    EXPECT_EQ(Read(), "\xEF\xBB\xBF{\"b\":3,\"a\":2}");
    EXPECT_EQ(mine->ToJSON(), "{\"b\":1,\"c\":1,\"a\":2}");  // the caller's value is left as it was
}

TEST_F(JsonUtilsFiles, ConflictingSaveRaisesAndKeepsTheFirstChange) {
    SaveJsonFile(Obj("{\"a\":1}").get(), FFile, nullptr, false);
    auto base = LoadJsonFile(FFile);
    auto mine = LoadJsonFile(FFile);
    JsonSetInt(*mine, "a", 2);
    EXPECT_EQ(SaveEditInChild(FFile, [](TJSONObject& theirs) { JsonSetInt(theirs, "a", 3); }), 0);
    // Both sides started from 1, so 2 here and 3 on disk cannot be reconciled. The error must come
    // before anything is written, which the bytes and listing below confirm.
    EXPECT_EQ(ErrorOf([&] { SaveJsonFile(mine.get(), FFile, base.get(), false); }),
              "Settings \"a\" changed in another application. Reopen the dialog and retry.");
    EXPECT_EQ(Read(), "\xEF\xBB\xBF{\"a\":3}");
    EXPECT_EQ(Listing(), std::set<std::string>{"settings.json"});
}

TEST_F(JsonUtilsFiles, FailuresLeaveTheOldFileAndNoLeftovers) {
    const std::string old = "\xEF\xBB\xBF{\"a\":1}";
    TJSONObject withDuplicate;
    withDuplicate.Add("k", std::make_unique<rtl::TJSONNull>());
    withDuplicate.Add("K", std::make_unique<rtl::TJSONNull>());
    const auto value = Obj("{\"a\":2}");
    const auto base = Obj("{\"a\":1}");

    // Each row fails at a different point: no value, no file to merge into, a file that cannot be
    // parsed, and a value that breaks the duplicate rule. A base is given only where the merge
    // path is meant to run.
    struct {
        const char* label;
        std::string onDisk;  // "" : no file
        const TJSONObject* value;
        const TJSONObject* base;
        std::string error;
    } const cases[] = {
        {"no value", old, nullptr, nullptr, "No JSON object to save."},
        {"file removed", "", value.get(), base.get(), "The settings file was removed. Reopen the dialog and retry."},
        {"file on disk broken", "{\"a\":", value.get(), base.get(), "Invalid JSON: " + FFile + "."},
        {"value holds a duplicate", old, &withDuplicate, nullptr, "Duplicate JSON key \"K\" at $."},
    };
    for (const auto& c : cases) {
        // Every row starts from a known state, so a file left by the previous row cannot hide a
        // missing one.
        fs::remove(FFile);
        if (!c.onDisk.empty()) Write(c.onDisk);
        EXPECT_EQ(ErrorOf([&] { SaveJsonFile(c.value, FFile, c.base, false); }), c.error) << c.label;
        // With no file at the start, the failed save must not create one, nor leave a lock file.
        if (c.onDisk.empty()) {
            EXPECT_TRUE(Listing().empty()) << c.label;
        } else {
            EXPECT_EQ(Read(), c.onDisk) << c.label;
            EXPECT_EQ(Listing(), std::set<std::string>{"settings.json"}) << c.label;
        }
    }

    // The final replace fails: the operating system's error, not EJsonUtils.
    Write(old);
    // By this point the merge has succeeded and only the last step is refused, so this checks the
    // clean-up after the new content is prepared.
    rtl::SetFileHeldForTests(FFile, true);
    try {
        SaveJsonFile(value.get(), FFile, base.get(), false);
        ADD_FAILURE() << "the save did not fail";
    } catch (const EJsonUtils& e) {
        ADD_FAILURE() << e.Message();
    } catch (const rtl::EOSError& e) {
        // The system's code must reach the caller unchanged, so it can tell a busy file from a
        // settings conflict.
        EXPECT_EQ(e.Code(), EBUSY);
    }
    rtl::SetFileHeldForTests(FFile, false);
    EXPECT_EQ(Read(), old);
    EXPECT_EQ(Listing(), std::set<std::string>{"settings.json"});
}

TEST_F(JsonUtilsFiles, SaveFailsAtOnceWhileAnotherProcessHoldsTheLock) {
    SaveJsonFile(Obj("{\"a\":1}").get(), FFile, nullptr, false);
    const std::string lockName = FFile + ".sorvane.lock";
    EXPECT_EQ(TFileUpdateLock::LockFileName(FFile), lockName);

    // Two pipes order the processes without sleeping: the child writes to ready once it holds the
    // lock, then waits on release until the parent has made its checks.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        {
            // The inner scope matters: _exit runs no destructors, so the lock must be released by
            // leaving the block before that call.
            TFileUpdateLock held(FFile);
            char c = 1;
            (void)!::write(ready[1], &c, 1);
            (void)!::read(release[0], &c, 1);
        }
        ::_exit(0);
    }
    char c = 0;
    // Blocks until the child has the lock. Without it the save below could run first and succeed.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_TRUE(fs::exists(lockName));

    // The time limit shows that a taken lock is reported straight away and not waited for. A
    // steady clock is used so that a change of system time cannot upset the result.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrorOf([&] { SaveJsonFile(Obj("{\"a\":2}").get(), FFile, nullptr, false); }),
              "Cannot lock \"" + FFile + "\" for updating (" + rtl::SysErrorMessage(EWOULDBLOCK) +
                  "). Retry after other writers finish.");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ(Read(), "\xEF\xBB\xBF{\"a\":1}");

    (void)!::write(release[1], &c, 1);
    int status = -1;
    ::waitpid(pid, &status, 0);
    // Checked only after waitpid, when the child has certainly left the block that held the lock.
    EXPECT_FALSE(fs::exists(lockName));  // gone with its holder
    SaveJsonFile(Obj("{\"a\":2}").get(), FFile, nullptr, false);
    EXPECT_EQ(Read(), "\xEF\xBB\xBF{\"a\":2}");
    EXPECT_EQ(Listing(), std::set<std::string>{"settings.json"});
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);

    // A side file left by a holder that died is no lock: nobody holds it any more.
    Write("");
    // Only the side file's existence is imitated here; no process has it locked. The settings file
    // is empty too, which does not matter because a save without a base does not merge with the
    // old content.
    std::ofstream(lockName) << "";
    SaveJsonFile(Obj("{\"a\":3}").get(), FFile, nullptr, false);
    EXPECT_EQ(Listing(), std::set<std::string>{"settings.json"});
}

// Eight processes each merge their own keys into one settings file, one save per key,
// as a dialog does: load, change, merge-save. A save that finds the lock taken fails at
// once and is retried, as its message asks; nothing else may fail, and every key of
// every process is in the file at the end.
TEST_F(JsonUtilsFiles, ConcurrentMergeSavesOfDistinctKeysLoseNothing) {
    // Gives 200 distinct keys, such as c3_7 with value 7, so writers never conflict on a member
    // and a missing key can only mean a lost update.
    constexpr int Writers = 8, Each = 25;
    SaveJsonFile(Obj("{\"start\":true}").get(), FFile, nullptr, false);
    std::vector<pid_t> children;
    for (int c = 0; c < Writers; ++c) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            int rc = 0;
            try {
                for (int i = 0; i < Each; ++i) {
                    const auto base = LoadJsonFile(FFile);
                    // Parsing the base's text again yields an independent tree, so setting the key
                    // leaves base as the snapshot that the merge compares with.
                    auto mine = Obj(base->ToJSON());
                    JsonSetInt(*mine, "c" + std::to_string(c) + "_" + std::to_string(i), i);
                    // A retry reuses the same mine and base without loading again. Whatever other
                    // writers saved meanwhile is merged in under the lock, and failed attempts do
                    // not alter either tree.
                    for (;;) {
                        try {
                            SaveJsonFile(mine.get(), FFile, base.get(), false);
                            break;
                        } catch (const EJsonUtils& e) {
                            // rfind with position 0 tests for a prefix. Any other message, a merge
                            // conflict included, is thrown on and ends this writer with status 2.
                            if (e.Message().rfind("Cannot lock ", 0) != 0) throw;
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        }
                    }
                }
            } catch (const std::exception& e) {
                // A failed expectation inside a child would not reach the parent's test result, so
                // the reason goes to stderr and the exit status carries the verdict.
                std::fprintf(stderr, "writer %d: %s\n", c, e.what());
                rc = 2;
            }
            ::_exit(rc);
        }
        children.push_back(pid);
    }
    // All writers must have finished before the file is loaded, or the count below could be taken
    // too early.
    for (const pid_t pid : children) {
        int status = -1;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const auto saved = LoadJsonFile(FFile);
    // 1 for "start" plus 8 * 25 gives 201 members. The exact count also rules out extra members,
    // which the lookups below would not notice.
    EXPECT_EQ(saved->Count(), 1 + Writers * Each);
    for (int c = 0; c < Writers; ++c) {
        for (int i = 0; i < Each; ++i)
            ASSERT_EQ(JsonGetInt(saved.get(), "c" + std::to_string(c) + "_" + std::to_string(i), -1), i);
    }
    EXPECT_EQ(Listing(), std::set<std::string>{"settings.json"});
}

}  // namespace
