// The confidentiality label of a marking, from configurations signed and loaded as an
// installation loads them: the exact label of each configured situation (or none, with
// the log line), Python's json module reading every label, and the label carried into a
// Word package and a container whose binding is verified.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/JsonUtils.h"
#include "core/Sorvane_IMPL.h"
#include "labels/LabelReader.h"
#include "labels/LabelWriter.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Secret.h"
#include "platform/rtl/Streams.h"
#include "protection/TDF.Orchestrator.h"
#include "testkit/ModuleKit.h"
#include "testkit/OoxmlBuilder.h"
#include "testkit/TdfTamper.h"

namespace {

using namespace sorvane;
using rtl::TJSONObject;

using TEdit = std::function<void(TJSONObject&)>;

void SetJson(TJSONObject& obj, const std::string& name, const std::string& json) {
    JsonSetValue(obj, name, ParseJsonStrict(json, name));
}

// The sample installation with the tables a label draws on: level names (one with a
// quote, a backslash and characters beyond ASCII, one padded with blanks, and last, since
// the start-up load writes the first one's marking, one entry whose letter is no level),
// two nations, two categories (one named with a quote and a backslash), a text before
// release codes written as HTML, and the label switched on under a policy of the
// installation's own.
std::string Configuration(const std::vector<TEdit>& edits) {
    std::unique_ptr<TJSONObject> config =
        ParseJsonObject(testkit::SampleConfiguration(), "sample configuration");
    SetJson(*config, "classifications", R"([
        { "real": "PUBLIC", "class": "P", "color": "clWhite", "enabled": true },
        { "real": "UNCLASSIFIED", "class": "U", "color": "clGreen", "enabled": true },
        { "real": "RESTRICTED", "class": "R", "color": "#FF8800", "enabled": true },
        { "real": "  CONFIDENTIAL ", "class": "C", "color": "clBlue", "enabled": true },
        { "real": "SECRET \"\u03a9\\\ud83d\udee1\"", "class": "S", "color": "clRed", "enabled": true },
        { "real": "Not a level", "class": "X", "color": "clGray" }
    ])");
    SetJson(
        *config, "release_markings",
        R"([ { "real": "United Kingdom", "rel": "GBR" }, { "real": "France", "rel": "FRA" } ])");
    SetJson(*config, "categories", R"([ { "real": "Personnel \"HR\" \\ staff", "cat": "PERS" },
                                        { "real": "M\u00e9dical", "cat": "MED" } ])");
    JsonSetStr(*JsonGetObject(config.get(), "classification_formatting"), "beforeReleaseStrings",
               "<BR><b>Releasable to</b> : :");
    SetJson(*config, "crypto_control",
            R"({ "allowEncryption": true, "stanag4774": true, "stanag4774Policy": "Pellomar" })");
    for (const TEdit& edit : edits) edit(*config);
    return config->ToJSON();
}

TEdit Crypto(const std::string& json) {
    return [json](TJSONObject& c) { SetJson(c, "crypto_control", json); };
}
TEdit Originator(const std::string& originator) {
    return [originator](TJSONObject& c) {
        JsonSetStr(*JsonGetObject(&c, "sorvane_control"), "originator", originator);
    };
}
TEdit BeforeRelease(const std::string& text) {
    return [text](TJSONObject& c) {
        JsonSetStr(*JsonGetObject(&c, "classification_formatting"), "beforeReleaseStrings", text);
    };
}
TEdit ReviewDays(std::int64_t days) {
    return [days](TJSONObject& c) {
        SetJson(c, "review_control", R"({ "defaultReviewDays": )" + std::to_string(days) + " }");
    };
}

const TEdit Nato = Crypto(
    R"({ "stanag4774": true, "stanag4774Policy": "nato", "stanag4774Context": " Mission Alpha " })");

// "Today" for every label: the review date counts from it when the marking has no date.
rtl::TDateTime Today() {
    return rtl::EncodeDateTime(2025, 6, 15, 12, 0, 0, 0);
}

// A kit whose module has started with the configuration installed, signed.
std::unique_ptr<testkit::TModuleKit> Started(const std::vector<TEdit>& edits) {
    auto kit = std::make_unique<testkit::TModuleKit>();
    kit->Loop().Clock().SetUtc(Today());
    kit->InstallConfiguration(Configuration(edits));
    kit->Attach(ohaWord);
    kit->FinishStartup();
    return kit;
}

const char* const NatoWarning =
    "WARNING - STANAG 4774 policy NATO needs crypto_control \"stanag4774Context\"; no label "
    "written";

struct TLabelCase {
    const char* name;
    std::vector<TEdit> config;
    std::string marking;
    std::string label;  // '' for none
    std::vector<std::string> log = {};
};

// Reads each line of a file as one label with Python's json module: pure ASCII, one JSON
// object {"ocl": ...} without repeated members, members only in the order of the label's
// tables, non-empty "pol" and "cls". Prints every string of a label on one line, decoded.
const char* const PythonReader = R"py(
import json, sys
sys.stdout.reconfigure(encoding="utf-8")
OCL = ["pol", "puri", "cls", "catl", "drv", "dsn", "scl"]
SCL = ["pol", "puri", "cls", "catl"]
CATEGORY = ["type", "name", "uri", "vals"]

class Obj(dict):
    pass

def members(pairs):
    o = Obj(pairs)
    o.order = [k for k, _ in pairs]
    if len(o) != len(o.order):
        raise ValueError("repeated member")
    return o

def in_order(o, allowed, where):
    positions = [allowed.index(k) for k in o.order]
    if positions != sorted(positions):
        raise ValueError("members out of order in " + where + ": " + ",".join(o.order))

def check(ocl, allowed):
    in_order(ocl, allowed, "ocl")
    if not (isinstance(ocl["pol"], str) and ocl["pol"] and isinstance(ocl["cls"], str) and ocl["cls"]):
        raise ValueError("pol and cls")
    for c in ocl.get("catl", []):
        in_order(c, CATEGORY, "category")
        if not all(isinstance(v, str) for v in c["vals"]):
            raise ValueError("vals")
    if "scl" in ocl:
        check(ocl["scl"], SCL)

def strings(v):
    if isinstance(v, str):
        yield v
    elif isinstance(v, list):
        for x in v:
            yield from strings(x)
    elif isinstance(v, dict):
        for k in v.order:
            yield from strings(v[k])

for raw in open(sys.argv[1], "rb").read().splitlines():
    if not raw.isascii():
        raise ValueError("not ASCII: %r" % raw)
    label = json.loads(raw.decode("ascii"), object_pairs_hook=members)
    if label.order != ["ocl"]:
        raise ValueError("root members")
    check(label["ocl"], OCL)
    print("|".join(strings(label)))
)py";

TEST(StanagLabel, EachConfiguredSituationGivesItsExactLabelAndPythonReadsEveryOne) {
    const std::vector<TLabelCase> cases = {
        {"switch on, no policy and no originator",
         {Crypto(R"({ "stanag4774": true })")},
         R"({"class":"C","rel":["GBR"]})",
         ""},
        {"switch off",
         {Crypto(R"({ "stanag4774": false, "stanag4774Policy": "Pellomar" })")},
         R"({"class":"C","rel":["GBR"]})",
         ""},
        {"the originator stands in for an empty policy",
         {Crypto(R"({ "stanag4774": true, "stanag4774Policy": "  " })"), Originator("Pellomar HQ")},
         R"({"class":"R"})",
         R"({"ocl":{"pol":"Pellomar HQ","cls":"RESTRICTED","drv":"2030-06-14T00:00:00Z"}})"},
        {"policy nato with a context, released, with categories",
         {Nato},
         R"({"org":"Pellomar","class":"C","rel":["GBR","FRA"],"cat":["PERS","MED"],"rev":"2026-01-31"})",
         R"({"ocl":{"pol":"NATO","puri":"urn:oid:1.3.26.1.3.1","cls":"CONFIDENTIAL","catl":[)"
         R"({"type":"P","name":"Context","uri":"urn:oid:1.3.26.1.4.4","vals":["Mission Alpha","Releasable"]},)"
         R"({"type":"P","name":"Releasable To","uri":"urn:oid:1.3.26.1.4.2","vals":["GBR","FRA"]},)"
         R"({"type":"I","name":"Administrative","uri":"urn:oid:1.3.26.1.4.3",)"
         R"("vals":["Personnel \"HR\" \\ staff","M\u00E9dical"]}],"drv":"2026-01-31T00:00:00Z"}})"},
        {"policy NATO on a level without release: the context alone",
         {Nato, BeforeRelease("")},
         R"({"class":"U","rel":["GBR"]})",
         R"({"ocl":{"pol":"NATO","puri":"urn:oid:1.3.26.1.3.1","cls":"UNCLASSIFIED","catl":[)"
         R"({"type":"P","name":"Context","uri":"urn:oid:1.3.26.1.4.4","vals":["Mission Alpha"]}],)"
         R"("drv":"2030-06-14T00:00:00Z"}})"},
        {"policy NATO with an empty context",
         {Crypto(
             R"({ "stanag4774": true, "stanag4774Policy": "NATO", "stanag4774Context": "  " })")},
         R"({"class":"C","rel":["GBR"]})",
         "",
         {NatoWarning}},
        {"C to two nations under another policy: the release category named by the stripped text",
         {},
         R"({"class":"C","rel":["GBR","FRA"]})",
         R"({"ocl":{"pol":"Pellomar","cls":"CONFIDENTIAL","catl":[)"
         R"({"type":"P","name":"Releasable to","vals":["GBR","FRA"]}],"drv":"2030-06-14T00:00:00Z"}})"},
        {"the same with an empty text before release codes",
         {BeforeRelease("")},
         R"({"class":"C","rel":["GBR","FRA"]})",
         R"({"ocl":{"pol":"Pellomar","cls":"CONFIDENTIAL","drv":"2030-06-14T00:00:00Z"}})"},
        {"the same with a text of tags and colons only",
         {BeforeRelease(" <BR><b> </b>: ")},
         R"({"class":"C","rel":["GBR","FRA"]})",
         R"({"ocl":{"pol":"Pellomar","cls":"CONFIDENTIAL","drv":"2030-06-14T00:00:00Z"}})"},
        {"U with release codes",
         {},
         R"({"class":"U","rel":["GBR"]})",
         R"({"ocl":{"pol":"Pellomar","cls":"UNCLASSIFIED","drv":"2030-06-14T00:00:00Z"}})"},
        {"P with categories",
         {},
         R"({"class":"P","cat":["PERS"],"only":true})",
         R"({"ocl":{"pol":"Pellomar","cls":"PUBLIC","drv":"2030-06-14T00:00:00Z"}})"},
        {"categories with only true, one code in another case, one not configured",
         {},
         R"({"class":"S","cat":["pers","XYZ"],"only":true})",
         R"({"ocl":{"pol":"Pellomar","cls":"SECRET \"\u03A9\\\uD83D\uDEE1\"","catl":[)"
         R"({"type":"R","name":"Additional Sensitivity","vals":["Personnel \"HR\" \\ staff","XYZ"]}],)"
         R"("drv":"2030-06-14T00:00:00Z"}})"},
        {"only as a text is not true",
         {},
         R"({"class":"C","cat":["MED"],"only":"true"})",
         R"({"ocl":{"pol":"Pellomar","cls":"CONFIDENTIAL","catl":[)"
         R"({"type":"I","name":"Administrative","vals":["M\u00E9dical"]}],"drv":"2030-06-14T00:00:00Z"}})"},
        {"no review date or successor, dated the first of January, review days 0",
         {ReviewDays(0)},
         R"({"class":"R","dat":"2024-01-01"})",
         R"({"ocl":{"pol":"Pellomar","cls":"RESTRICTED","drv":"2028-12-30T00:00:00Z"}})"},
        {"the same with review days 30",
         {ReviewDays(30)},
         R"({"class":"R","dat":"2024-01-01"})",
         R"({"ocl":{"pol":"Pellomar","cls":"RESTRICTED","drv":"2024-01-31T00:00:00Z"}})"},
        {"no date at all: review days from today",
         {ReviewDays(30)},
         R"({"class":"R"})",
         R"({"ocl":{"pol":"Pellomar","cls":"RESTRICTED","drv":"2025-07-15T00:00:00Z"}})"},
        {"malformed review and creation dates: the default from today",
         {},
         R"({"class":"R","rev":"31.01.2026","dat":"2024-02-30"})",
         R"({"ocl":{"pol":"Pellomar","cls":"RESTRICTED","drv":"2030-06-14T00:00:00Z"}})"},
        {"review days beyond any date that can be written: no review date",
         {ReviewDays(2000000000)},
         R"({"class":"R"})",
         R"({"ocl":{"pol":"Pellomar","cls":"RESTRICTED"}})"},
        {"a successor and no review date",
         {},
         R"({"class":"C","rel":["GBR","FRA"],"cat":["MED"],"dat":"2024-01-01",)"
         R"("suc":{"dat":"2027-03-01","class":"R","rel":["GBR"]}})",
         R"({"ocl":{"pol":"Pellomar","cls":"CONFIDENTIAL","catl":[)"
         R"({"type":"P","name":"Releasable to","vals":["GBR","FRA"]},)"
         R"({"type":"I","name":"Administrative","vals":["M\u00E9dical"]}],"dsn":"2027-03-01T00:00:00Z",)"
         R"("scl":{"pol":"Pellomar","cls":"RESTRICTED","catl":[{"type":"P","name":"Releasable to","vals":["GBR"]},)"
         R"({"type":"I","name":"Administrative","vals":["M\u00E9dical"]}]}}})"},
        {"review date and a successor to P under NATO",
         {Nato},
         R"({"class":"R","rev":"2026-01-31","cat":["PERS"],"only":true,"suc":{"dat":"2026-02-01","class":"P","rel":[]}})",
         R"({"ocl":{"pol":"NATO","puri":"urn:oid:1.3.26.1.3.1","cls":"RESTRICTED","catl":[)"
         R"({"type":"P","name":"Context","uri":"urn:oid:1.3.26.1.4.4","vals":["Mission Alpha"]},)"
         R"({"type":"R","name":"Additional Sensitivity","uri":"urn:oid:1.3.26.1.4.1",)"
         R"("vals":["Personnel \"HR\" \\ staff"]}],"drv":"2026-01-31T00:00:00Z","dsn":"2026-02-01T00:00:00Z",)"
         R"("scl":{"pol":"NATO","puri":"urn:oid:1.3.26.1.3.1","cls":"PUBLIC","catl":[)"
         R"({"type":"P","name":"Context","uri":"urn:oid:1.3.26.1.4.4","vals":["Mission Alpha"]}]}}})"},
        {"a successor with a malformed date",
         {},
         R"({"class":"C","dat":"2024-01-01","suc":{"dat":"2027-02-30","class":"R","rel":[]}})",
         R"({"ocl":{"pol":"Pellomar","cls":"CONFIDENTIAL","drv":"2028-12-30T00:00:00Z"}})"},
        {"a successor whose level has no configured name",
         {},
         R"({"class":"C","dat":"2024-01-01","suc":{"dat":"2027-03-01","class":"T","rel":[]}})",
         R"({"ocl":{"pol":"Pellomar","cls":"CONFIDENTIAL","drv":"2028-12-30T00:00:00Z"}})"},
        {"a long level name in the marking", {}, R"({"class":"CONFIDENTIAL"})", ""},
        {"a letter not configured", {}, R"({"class":"T"})", ""},
        {"a configured letter that is no level", {}, R"({"class":"X"})", ""},
    };

    std::vector<std::string> labels;
    for (const TLabelCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto kit = Started(c.config);
        const std::size_t before = kit->LogTexts().size();
        const std::string label = Lbl(c.marking);
        EXPECT_EQ(label, c.label);
        const std::vector<std::string> log = kit->LogTexts();
        EXPECT_EQ(
            std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(before), log.end()),
            c.log);
        if (!label.empty()) labels.push_back(label);
    }

    testkit::ScratchFolder scratch;
    rtl::WriteFileAtomic(scratch.Path("labels.txt"), [&] {
        std::string text;
        for (const std::string& l : labels) text += l + "\n";
        return text;
    }());
    rtl::WriteFileAtomic(scratch.Path("read.py"), PythonReader);
    const testkit::ProgramResult python = testkit::RunProgram(
        {"/usr/bin/python3", scratch.Path("read.py"), scratch.Path("labels.txt")});
    ASSERT_EQ(python.exitCode, 0) << python.output;
    EXPECT_EQ(
        static_cast<std::size_t>(std::count(python.output.begin(), python.output.end(), '\n')),
        labels.size());
    // The escapes decode to the names as configured.
    for (const char* name :
         {"SECRET \"\u03a9\\\U0001F6E1\"", "Personnel \"HR\" \\ staff", "M\u00e9dical"})
        EXPECT_NE(python.output.find(name), std::string::npos) << name;
}

TEST(StanagLabel, AnUnreadableMarkingRaisesTheStrictReadersErrorUnlessNoLabelIsConfigured) {
    {
        auto kit = Started({});
        const struct {
            const char* marking;
            const char* error;
        } cases[] = {
            {"not a marking", "Invalid JSON: oRIVA marking."},
            {R"({"class":"C","class":"R"})", "Duplicate JSON key \"class\" at $."},
            {R"({"class":"C","suc":{"class":"R","Class":"U"}})",
             "Duplicate JSON key \"Class\" at $.suc."},
            {R"(["C"])", "JSON root is not an object: oRIVA marking."},
        };
        for (const auto& c : cases)
            EXPECT_EQ(testkit::ErrorOf([&] { Lbl(c.marking); }), c.error) << c.marking;
        EXPECT_EQ(kit->LogTexts(), std::vector<std::string>{});
    }
    // The switch is looked at first.
    auto kit = Started({Crypto(R"({ "stanag4774": false })")});
    EXPECT_EQ(testkit::ErrorOf([] { EXPECT_EQ(Lbl("not a marking"), ""); }), "");
}

TEST(StanagLabel, WithoutTheClassificationDialogThereIsNoLabel) {
    auto kit = Started({});
    const std::string marking = R"({"class":"C","rel":["GBR"]})";
    EXPECT_NE(Lbl(marking), "");
    EXPECT_EQ(RealClass("C"), "CONFIDENTIAL");
    kit->Detach();
    ASSERT_EQ(RelForm, nullptr);
    EXPECT_EQ(RealClass("C"), "");
    EXPECT_EQ(Lbl(marking), "");
}

TEST(StanagLabel, StripTagsRemovesWhatTheTagPatternMatches) {
    const struct {
        const char* text;
        const char* plain;
    } cases[] = {
        {"<BR><b>Releasable to</b> : :", "Releasable to"},
        {"a < b", "a < b"},             // a "<" that no ">" follows stays
        {"x <i>y</i> < z", "x y < z"},  // ... also after a tag
        {"<a<b>c", "c"},                // a tag runs to the first ">"
        {"a > b:", "a > b"},
        {"\t<p>:: :</p>\r\n", ""},
        {"Rel: to:", "Rel: to"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(StripTags(c.text), c.plain) << c.text;
}

// ---- the label travels ----

class StanagLabelTravels : public testkit::OracleTest {};

TEST_F(StanagLabelTravels, IntoAWordPackageAndIntoContainersWhoseBindingVerifies) {
    rtl::ForceDirectories(Path("run"), true);
    ::setenv("XDG_RUNTIME_DIR", Path("run").c_str(), 1);
    auto kit = Started({Nato});
    const std::string marking =
        R"({"org":"Pellomar","class":"C","rel":["GBR","FRA"],"cat":["PERS","MED"],"dat":"2025-06-01"})";
    const std::string label = Lbl(marking);
    ASSERT_NE(label, "");

    // The package writer dates the label; without its date it reads back as written.
    testkit::OoxmlBuilder(testkit::OoxmlKind::okWord).WriteFile(Path("plain.docx"));
    ASSERT_TRUE(WriteClassificationProperty(Path("plain.docx"), Path("labelled.docx"),
                                            MarkingPropertyName, marking, label));
    const std::string stored = ReadStanagLabel(Path("labelled.docx"));
    EXPECT_EQ(stored, StampLabelDate(label, {}, rtl::NowUtc()));
    EXPECT_EQ(LabelWithoutDate(stored), label);

    auto bob = testkit::MakeParty("EC:P-256", "bob.crt");
    auto sender = testkit::MakeParty("EC:P-384", "sender.pem");
    const std::string content = rtl::ReadFileBytes(Path("labelled.docx"));
    const struct {
        const char* name;
        std::vector<const TOpenSSLCert*> recipients;
        const TOpenSSLCert* sender;
        const char* password;
    } cases[] = {
        {"signed by the sender for a recipient", {bob.get()}, sender.get(), ""},
        {"for a password, bound without signature", {}, nullptr, "pass 1234"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string box = Path(std::string(c.name).substr(0, 3) + ".tdf");
        const std::string out = Path(std::string(c.name).substr(0, 3) + ".docx");
        rtl::TMemoryStream input(testkit::ToBytes(content));
        TTDFManager::EncryptFile(
            input, "labelled.docx", box, c.recipients, c.sender, 1048576, marking, true,
            rtl::SecretString(c.password),
            "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "", label,
            "");
        // The container carries the label as its assertion, so its binding is checked.
        testkit::TdfTamper t(box);
        const auto& bytes = t.Entry("0.manifest.json");
        const std::unique_ptr<TJSONObject> manifest =
            ParseJsonObject(std::string(bytes.begin(), bytes.end()), "manifest");
        const TJSONObject* assertion =
            JsonGetObject(JsonGetObject(manifest.get(), "assertions"), "stanag4774");
        ASSERT_NE(assertion, nullptr);
        const TJSONObject* ocl =
            JsonGetObject(JsonGetObject(JsonGetObject(assertion, "statement"), "value"), "ocl");
        EXPECT_EQ(JsonGetStr(ocl, "cls", ""), "CONFIDENTIAL");
        EXPECT_EQ(JsonGetStr(ocl, "dcr", ""), "2025-06-01T00:00:00Z");

        EXPECT_EQ(testkit::ErrorOf([&] {
                      TTDFManager::DecryptFile(box, out, c.recipients.empty() ? nullptr : bob.get(),
                                               rtl::SecretString(c.password), false);
                  }),
                  "");
        EXPECT_EQ(rtl::ReadFileBytes(out), content);
    }
}

}  // namespace
