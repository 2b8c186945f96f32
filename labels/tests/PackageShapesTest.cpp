// Writing, rewriting and clearing the marking in packages made by other programs
// (python-docx, openpyxl) whose custom-properties part comes in the shapes found in
// real files. After every step each XML part must parse with namespaces (xmllint),
// python-docx's package reader with lxml must find the property by namespace, the
// tools must still open the file, and our own reader must read the same value.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "labels/LabelClear.h"
#include "labels/LabelReader.h"
#include "labels/LabelWriter.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "testkit/OoxmlBuilder.h"
#include "testkit/ZipBuilder.h"

namespace {

using namespace sorvane;

const std::string kProp = "Classification";
const std::string kCleared = "SorvaneClassificationCleared";
const std::string kMarking = "{\"cls\":\"R\",\"t\":\"a<&>'\"}";
const std::string kNewMarking = "{\"cls\":\"C\"}";
const std::string kLabel = "{\"ocl\":{\"pol\":\"NATO\",\"cls\":\"R\"}}";
const std::string kCp = "http://schemas.openxmlformats.org/officeDocument/2006/custom-properties";
const std::string kVt = "http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes";
const std::string kFmtid = "fmtid=\"{D5CDD505-2E9C-101B-9397-08002B2CF9AE}\"";

// Makes the tool's own package and adds the custom-properties part (text in a file,
// written in the given encoding) with its content type and relationship, as a program
// that keeps such a part would have it.
const char* const kMakeScript = R"(
import sys, zipfile, docx, openpyxl
kind, custom, encoding, out = sys.argv[1:5]
base = out + '.base'
if kind == 'docx':
    docx.Document().save(base)
else:
    openpyxl.Workbook().save(base)
ct = b'<Override PartName="/docProps/custom.xml" ContentType="application/vnd.openxmlformats-officedocument.custom-properties+xml"/>'
rel = b'<Relationship Id="rIdC9" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/custom-properties" Target="docProps/custom.xml"/>'
with zipfile.ZipFile(base) as zin, zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as zout:
    for info in zin.infolist():
        data = zin.read(info)
        if info.filename == '[Content_Types].xml':
            data = data.replace(b'</Types>', ct + b'</Types>')
        elif info.filename == '_rels/.rels':
            data = data.replace(b'</Relationships>', rel + b'</Relationships>')
        zout.writestr(info, data)
    text = open(custom, encoding='utf-8').read()
    zout.writestr('docProps/custom.xml', text.encode(encoding))
)";

// Opens the package with its tool and reads properties through python-docx's package
// reader (relationships first, as Office does) and lxml, by namespace: each name must
// have exactly the expected text value, or none for an empty expectation.
const char* const kCheckScript = R"(
import sys, docx, openpyxl
from docx.opc.package import OpcPackage
from lxml import etree
path = sys.argv[1]
if path.endswith('.docx'):
    docx.Document(path)
else:
    openpyxl.load_workbook(path)
parts = [p for p in OpcPackage.open(path).iter_parts() if str(p.partname) == '/docProps/custom.xml']
assert len(parts) == 1, 'custom properties not related'
ns = {'cp': 'http://schemas.openxmlformats.org/officeDocument/2006/custom-properties',
      'vt': 'http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes'}
root = etree.fromstring(parts[0].blob)
args = sys.argv[2:]
for name, expected in zip(args[0::2], args[1::2]):
    values = root.xpath('/cp:Properties/cp:property[@name=$n]/vt:lpwstr/text()', namespaces=ns, n=name)
    want = [expected] if expected else []
    assert values == want, (name, values, want)
)";

struct TShape {
    const char* what;
    std::string custom;
    const char* encoding = "utf-8";
};

std::vector<TShape> Shapes() {
    const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
    return {
        {"self-closing root without vt", decl + "<Properties xmlns=\"" + kCp + "\"/>"},
        {"another prefix on the root",
         decl + "<op:Properties xmlns:op=\"" + kCp + "\" xmlns:vt=\"" + kVt + "\"><op:property " +
             kFmtid +
             " pid=\"2\" "
             "name=\"Classification\"><vt:lpwstr>old</vt:lpwstr></op:property><op:property " +
             kFmtid +
             " pid=\"3\" name=\"Other\"><vt:lpwstr>o</vt:lpwstr></op:property></op:Properties>"},
        {"default namespace on the property elements",
         decl + "<cp:Properties xmlns:cp=\"" + kCp + "\">\n  <property xmlns=\"" + kCp + "\" " +
             kFmtid + " pid=\"2\" name=\"Classification\"><lpwstr xmlns=\"" + kVt +
             "\">old</lpwstr></property>\n  <property xmlns=\"" + kCp + "\" " + kFmtid +
             " pid=\"3\" name=\"Other\"><t:lpwstr xmlns:t=\"" + kVt +
             "\">o</t:lpwstr></property>\n</cp:Properties>\n"},
    };
}

class PackageShapesTest : public testkit::OracleTest {
  protected:
    std::string Make(const char* kind, const TShape& shape, const std::string& name) {
        rtl::WriteFileAtomic(Path("custom.txt"), shape.custom);
        EXPECT_EQ(Run({"/usr/bin/python3", "-c", kMakeScript, kind, Path("custom.txt"),
                       shape.encoding, Path(name)}),
                  0)
            << FLastOutput;
        return Path(name);
    }

    // Every XML part parses with namespaces; the tools open the file and see the
    // properties; our reader agrees.
    void Check(const std::string& file,
               const std::vector<std::pair<std::string, std::string>>& expected) {
        EXPECT_EQ(Run({"/usr/bin/unzip", "-tq", file}), 0) << FLastOutput;
        for (const testkit::OoxmlPart& part : testkit::ReadPackage(file)) {
            if (!rtl::EndsText(".xml", part.name) && !rtl::EndsText(".rels", part.name)) continue;
            EXPECT_EQ(testkit::XmlLintReport(part.content, Path("part.xml")), "") << part.name;
        }
        std::vector<std::string> argv = {"/usr/bin/python3", "-c", kCheckScript, file};
        for (const auto& [name, value] : expected) {
            argv.push_back(name);
            argv.push_back(value);
            EXPECT_EQ(ReadClassificationProperty(file, name), value) << name;
        }
        EXPECT_EQ(Run(argv), 0) << FLastOutput;
    }
};

TEST_F(PackageShapesTest, WriteRewriteAndClearKeepEveryPartReadable) {
    for (const char* kind : {"docx", "xlsx"}) {
        for (const TShape& shape : Shapes()) {
            SCOPED_TRACE(std::string(kind) + ": " + shape.what);
            const std::string ext = std::string(".") + kind;
            const std::string src = Make(kind, shape, "src" + ext);
            const bool other = shape.custom.find("Other") != std::string::npos;
            const std::string o = other ? "o" : "";

            const std::string written = Path("written" + ext);
            ASSERT_TRUE(WriteClassificationProperty(src, written, kProp, kMarking, kLabel));
            Check(written,
                  {{kProp, kMarking}, {std::string(LabelPendingProperty), "yes"}, {"Other", o}});
            EXPECT_FALSE(ReadStanagLabel(written).empty());

            const std::string rewritten = Path("rewritten" + ext);
            ASSERT_TRUE(WriteClassificationProperty(written, rewritten, kProp, kNewMarking, {}));
            Check(rewritten, {{kProp, kNewMarking}, {"Other", o}});

            // A part replaced by the binding's route: everything else copied as stored.
            const std::string replaced = Path("replaced" + ext);
            const std::string mainPart =
                rtl::SameText(kind, "docx") ? "word/document.xml" : "xl/workbook.xml";
            std::vector<std::uint8_t> mainBytes;
            for (const testkit::OoxmlPart& part : testkit::ReadPackage(rewritten))
                if (part.name == mainPart)
                    mainBytes.assign(part.content.begin(), part.content.end());
            ASSERT_TRUE(ReplacePackagePart(rewritten, replaced, mainPart, mainBytes));
            Check(replaced, {{kProp, kNewMarking}, {"Other", o}});

            const std::string cleared = Path("cleared" + ext);
            ASSERT_TRUE(ClearClassificationFile(replaced, cleared, kProp));
            Check(cleared, {{kProp, ""},
                            {kCleared, kNewMarking},
                            {std::string(LabelPendingProperty), ""},
                            {"Other", o}});
            EXPECT_EQ(ReadStanagLabel(cleared), "");

            for (const std::string& f : {src, written, rewritten, replaced, cleared})
                rtl::TryDeleteFile(f);
        }
    }
}

TEST_F(PackageShapesTest, Utf16CustomPropertiesAreNotRewritten) {
    TShape shape = Shapes()[1];
    shape.custom = rtl::StringReplaceAll(shape.custom, "encoding=\"UTF-8\"", "encoding=\"UTF-16\"");
    shape.encoding = "utf-16";
    for (const char* kind : {"docx", "xlsx"}) {
        SCOPED_TRACE(kind);
        const std::string ext = std::string(".") + kind;
        const std::string src = Make(kind, shape, "src" + ext);
        // Other programs read the part; it stays as it is, never half rewritten.
        EXPECT_EQ(Run({"/usr/bin/python3", "-c", kCheckScript, src, kProp, "old"}), 0)
            << FLastOutput;
        EXPECT_THROW(WriteClassificationProperty(src, Path("w" + ext), kProp, kMarking, kLabel),
                     ELabelWrite);
        EXPECT_FALSE(ClearClassificationFile(src, Path("c" + ext), kProp));
        EXPECT_FALSE(ClearClassification(src, Path("c" + ext), kProp));
        EXPECT_FALSE(rtl::FileExists(Path("w" + ext)));
        EXPECT_FALSE(rtl::FileExists(Path("c" + ext)));
        EXPECT_EQ(rtl::ListFiles(FTemp.Dir(), "*.tmp").size(), 0u);
        rtl::TryDeleteFile(src);
    }
}

}  // namespace
