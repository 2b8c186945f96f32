// The add-in object in-process: a derived class as an application's add-in would be, its
// callbacks called by dispatch id as Office calls them, in the module kit's world.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/JsonUtils.h"
#include "core/NativeAddInBase.h"
#include "core/Sorvane_IMPL.h"
#include "platform/com/ComStreams.h"
#include "platform/om/word/WordDriver.h"
#include "platform/om/word/WordObjects.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/codec/PngCodec.h"
#include "platform/win/Registry.h"
#include "platform/win/Resources.h"
#include "protection/TdfWorkingCopy.h"
#include "testkit/ModuleKit.h"
#include "testkit/office_host/OfficeTestHost.h"
#include "testkit/ZipBuilder.h"

namespace {

using namespace sorvane;
using com::DISPID;
using com::HRESULT;
using com::TVariant;

class TProbeAddIn : public TSorvaneNativeAddIn {
  public:
    void ConnectHost(com::IDispatch* Application) override {
        if (FailConnect) throw rtl::Exception("no application");
        FModule = std::make_unique<TAddInModule>(nullptr);
        FModule->AttachNativeWord(Application);
        FModule->SetHost(std::make_unique<testkit::TFakeHost>(FModule.get(), "Word"));
    }
    void DisconnectHost() override { Calls.push_back("DisconnectHost"); }
    std::string BuildCustomUI(const std::string& RibbonId) override {
        if (RibbonId == "broken") throw rtl::Exception("the XML could not be made");
        return RibbonXmlHead() + "<tab id=\"" + RibbonId + "\"/>" + RibbonXmlTail();
    }
    void OnAction(const std::string& ControlId) override {
        Calls.push_back("OnAction " + ControlId);
        if (ControlId == "svBroken") throw rtl::Exception("the command broke");
        if (ControlId == "svOdd") throw 42;
    }
    void OnToggle(const std::string& ControlId, bool Pressed) override {
        Calls.push_back("OnToggle " + ControlId + (Pressed ? " pressed" : " released"));
    }
    void GetPressed(TVariant& Value, const std::string& ControlId) override {
        if (ControlId == "svBroken") throw rtl::Exception("no state");
        TSorvaneNativeAddIn::GetPressed(Value, ControlId);
    }
    std::string AddInClassName() const override { return "TSorvaneWordAddIn"; }

    bool FailConnect = false;
    std::vector<std::string> Calls;
};

constexpr com::CLSID ProbeClassId{
    0x1D4C7E20, 0x5B0A, 0x4E59, {0x8F, 0x11, 0x2A, 0x6C, 0x3B, 0x9D, 0x40, 0x77}};

class NativeAddIn : public ::testing::Test {
  protected:
    NativeAddIn()
        : factory(com::ComServer(), com::ComClassOf<TProbeAddIn>(), ProbeClassId, "ProbeAddIn",
                  "Word", "probe") {
        unknown = factory.CreateComObject();
        addIn = dynamic_cast<TProbeAddIn*>(unknown.get());
        dispatch = unknown.As<com::IDispatch>();
    }
    ~NativeAddIn() override {
        if (addIn->Module()) Disconnect();
    }

    void Connect() {
        ASSERT_EQ(addIn->OnConnection(nullptr, com::ext_cm_Startup, nullptr, nullptr), com::S_OK);
    }
    void Disconnect() {
        EXPECT_EQ(addIn->OnDisconnection(com::ext_dm_HostShutdown, nullptr), com::S_OK);
    }

    HRESULT Invoke(DISPID id, std::vector<TVariant> args, TVariant* result = nullptr) {
        com::TDispParams params(std::move(args));
        return dispatch->Invoke(id, com::IID_NULL, 0, com::DISPATCH_METHOD, params.get(),
                                result ? result->put() : nullptr, nullptr, nullptr);
    }
    TVariant Get(DISPID id, const std::string& control) {
        TVariant v;
        EXPECT_EQ(Invoke(id, {testkit::TOfficeTestHost::Control(control)}, &v), com::S_OK);
        return v;
    }
    com::TComPtr<testkit::TFakeRibbonUI> LoadRibbon() {
        auto ribbon = com::MakeComObject<testkit::TFakeRibbonUI>();
        EXPECT_EQ(Invoke(1, {TVariant(static_cast<com::IDispatch*>(ribbon.get()))}), com::S_OK);
        return ribbon;
    }
    static void SetSingleLineRibbon(bool on) {
        win::TRegistry reg;
        reg.SetRootKey(win::HKEY_CURRENT_USER);
        ASSERT_TRUE(reg.OpenKey("Software\\Microsoft\\Office\\16.0\\Word\\Preferences", true));
        reg.WriteInteger("EnableSingleLineRibbon", on ? 1 : 0);
    }

    testkit::TModuleKit kit;
    TSorvaneNativeAddInFactory factory;
    com::TComPtr<com::IUnknown> unknown;
    TProbeAddIn* addIn = nullptr;
    com::TComPtr<com::IDispatch> dispatch;
};

// ---- dispatch ----

TEST_F(NativeAddIn, NamesAndInvokeAnswerAsOfficeExpects) {
    struct TName {
        std::vector<std::string> names;
        HRESULT hr;
        DISPID first;
    };
    const TName names[] = {
        {{"RibbonOnLoad"}, com::S_OK, 1},
        {{"getlabel"}, com::S_OK, 4},
        {{"GETSHOWLABEL"}, com::S_OK, 11},
        {{"LoadImage"}, com::S_OK, 2},
        {{"GetLabels"}, com::DISP_E_UNKNOWNNAME, -1},
        {{"GetLabel", "control"}, com::DISP_E_UNKNOWNNAME, 4},
        {{"Nothing", "GetLabel"}, com::DISP_E_UNKNOWNNAME, -1},
    };
    for (const TName& n : names) {
        SCOPED_TRACE(n.names[0]);
        std::vector<std::unique_ptr<com::TBStr>> texts;
        std::vector<com::LPOLESTR> raw;
        for (const std::string& s : n.names) {
            texts.push_back(std::make_unique<com::TBStr>(s));
            raw.push_back(texts.back()->get());
        }
        std::vector<DISPID> ids(raw.size(), 99);
        EXPECT_EQ(dispatch->GetIDsOfNames(com::IID_NULL, raw.data(),
                                          static_cast<std::uint32_t>(raw.size()), 0, ids.data()),
                  n.hr);
        EXPECT_EQ(ids[0], n.first);
        for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], com::DISPID_UNKNOWN);
    }
    DISPID none = 99;
    EXPECT_EQ(dispatch->GetIDsOfNames(com::IID_NULL, nullptr, 0, 0, &none),
              com::DISP_E_UNKNOWNNAME);

    EXPECT_EQ(Invoke(0, {testkit::TOfficeTestHost::Control("svSorvane")}),
              com::DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(Invoke(12, {testkit::TOfficeTestHost::Control("svSorvane")}),
              com::DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(Invoke(4, {}), com::DISP_E_BADPARAMCOUNT);
    std::uint32_t count = 7;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), com::S_OK);
    EXPECT_EQ(count, 0u);

    // A control passed by reference is read through; a value that is no control gives
    // the id ''.
    Connect();
    TVariant control = testkit::TOfficeTestHost::Control("svSorvane");
    com::IDispatch* raw = control.Raw().pdispVal;
    TVariant label;
    EXPECT_EQ(Invoke(4, {TVariant::ByRef(&raw)}, &label), com::S_OK);
    EXPECT_EQ(label.AsString(), "Sor Vane");
    EXPECT_EQ(Invoke(4, {TVariant("svSorvane")}, &label), com::S_OK);
    EXPECT_EQ(label.AsString(), "");
    EXPECT_EQ(Invoke(1, {TVariant("no ribbon")}), com::S_OK);
    EXPECT_EQ(addIn->RibbonCount(), 0u);
}

TEST_F(NativeAddIn, OnActionGoesToToggleActionOrTheQuickSelectSlot) {
    // Review dates configured, so that the document's review date survives the merge.
    const auto config = ParseJsonObject(testkit::SampleConfiguration(), "sample");
    JsonSetValue(
        *config, "review_control",
        ParseJsonStrict(R"({"defaultReviewDays": 30, "writeReviewDate": true})", "review"));
    kit.InstallConfiguration(config->ToJSON());
    Connect();
    kit.Advance(500);  // the start-up load, which refills the slots
    ASSERT_TRUE(addIn->Module()->ConfigurationReady());
    QuickSelectSlots[3] = {
        .Visible = true, .Caption = "Three", .Marking = R"({"class":"R","rel":["A"]})"};
    auto* host = dynamic_cast<testkit::TFakeHost*>(addIn->Module()->Host());
    ASSERT_NE(host, nullptr);
    host->Marking = R"({"class":"U","rev":"2031-05-01"})";
    const auto control = testkit::TOfficeTestHost::Control;
    struct TCase {
        std::vector<TVariant> args;
        std::vector<std::string> calls;
    };
    com::VARIANT_BOOL pressed = com::VARIANT_TRUE;
    const TCase cases[] = {
        {{control("svButton")}, {"OnAction svButton"}},
        {{control("svToggle"), TVariant(true)}, {"OnToggle svToggle pressed"}},
        {{control("svToggle"), TVariant(false)}, {"OnToggle svToggle released"}},
        {{control("svToggle"), TVariant::ByRef(&pressed)}, {"OnToggle svToggle pressed"}},
        {{control("svQS3")}, {}},
        {{control("svQS3"), TVariant(true)}, {}},
        {{control("svQS11")}, {}},
        {{control("svQS")}, {"OnAction svQS"}},
        {{control("svQS0")}, {"OnAction svQS0"}},
        {{control("svQSa")}, {"OnAction svQSa"}},
        {{control("svqs3")}, {"OnAction svqs3"}},
        {{control("svKelvaro")}, {"OnAction svKelvaro"}},  // no working copy is open
    };
    for (const TCase& c : cases) {
        addIn->Calls.clear();
        EXPECT_EQ(Invoke(3, c.args), com::S_OK);
        EXPECT_EQ(addIn->Calls, c.calls) << testing::PrintToString(c.calls);
    }
    // Both clicks on "svQS3" applied slot 3 merged over the document's marking; "svQS11"
    // applied nothing.
    const std::string merged =
        R"({"org": "Sorvane", "class": "R", "rel": ["A"], "rev": "2031-05-01"})";
    EXPECT_EQ(host->Applied, (std::vector<std::string>{merged, merged}));
    EXPECT_EQ(kit.LogTexts(), std::vector<std::string>{});
    EXPECT_EQ(QuickSelectIndexOfId("svQS10"), 10);
    EXPECT_EQ(QuickSelectIndexOfId("svQS-1"), -1);
    EXPECT_EQ(QuickSelectIndexOfId("svQS+1"), 0);
    EXPECT_EQ(QuickSelectIndexOfId("svQS99999999999"), 0);
    EXPECT_EQ(QuickSelectIndexOfId("xsvQS1"), 0);

    // Without a module nothing runs.
    Disconnect();
    addIn->Calls.clear();
    EXPECT_EQ(Invoke(3, {control("svButton")}), com::S_OK);
    EXPECT_EQ(Invoke(3, {control("svBroken")}), com::S_OK);
    EXPECT_TRUE(addIn->Calls.empty());
}

// ---- getters ----

TEST_F(NativeAddIn, GettersFollowTheModuleSlotsAndTheSingleLineRibbon) {
    const TQuickSelectSlot slot1 = {.Visible = true,
                                    .Caption = "Restricted FRA",
                                    .Marking = R"({"class":"R"})",
                                    .ScreenTip = "Tip one",
                                    .SuperTip = "Super one"};
    QuickSelectSlots[1] = slot1;
    const std::string kelvaroSuper =
        "Creates a protected copy (SV-TDF) of this document - it asks which protection to use. The "
        "menu holds "
        "the other functions.";
    struct TRow {
        std::string id;
        DISPID getter;
        // The text or Boolean (as "True"/"False") for: no module, module, module with
        // the single-line ribbon.
        std::string none, module, singleLine;
    };
    const TRow rows[] = {
        {"svSorvane", 4, "Sor Vane", "Sor Vane", ""},
        {"svKelvaro", 4, "Kel Varo", "Kel Varo", ""},
        {"svReadKelvaro", 4, "Kel Varo", "Kel Varo", ""},
        {"svExplorerKelvaroMenu", 4, "Kel Varo", "Kel Varo", ""},
        {"svQS1", 4, "", "Restricted FRA", "Restricted FRA"},
        {"svQS2", 4, "", "", ""},
        {"svQS11", 4, "", "", ""},
        {"svOther", 4, "", "", ""},
        {"svQS1", 5, "False", "True", "True"},
        {"svQS2", 5, "False", "False", "False"},
        {"svQS11", 5, "False", "False", "False"},
        {"svKelvaroSplit", 5, "False", "True", "True"},  // the sample allows encryption
        {"svOther", 5, "False", "True", "True"},
        {"svQS1", 7, "", "Tip one", "Tip one"},
        {"svKelvaro", 7, "Kel Varo", "Kel Varo", "Kel Varo"},
        {"svOther", 7, "", "", ""},
        {"svQS1", 8, "", "Super one", "Super one"},
        {"svKelvaro", 8, kelvaroSuper, kelvaroSuper, kelvaroSuper},
        {"svSorvane", 9, "False", "False", "False"},
        {"svSorvane", 10, "True", "True", "True"},
        {"svSorvane", 11, "True", "True", "False"},
        {"svQS1", 11, "True", "True", "False"},
    };
    const auto text = [](const TVariant& v) {
        return v.IsEmpty() ? std::string("(empty)") : v.AsString();
    };
    for (int column = 0; column < 3; ++column) {
        if (column == 1) {
            Connect();
            kit.Advance(500);  // the start-up load
            ASSERT_TRUE(addIn->Module()->ConfigurationReady());
            // The load refilled the slots from the configuration.
            QuickSelectSlots[1] = slot1;
            ASSERT_TRUE(addIn->Module()->KelvaroAllowed());
        }
        SetSingleLineRibbon(column == 2);
        for (const TRow& r : rows) {
            SCOPED_TRACE(r.id + " getter " + std::to_string(r.getter) + " column " +
                         std::to_string(column));
            const std::string& expected = column == 0   ? r.none
                                          : column == 1 ? r.module
                                                        : r.singleLine;
            EXPECT_EQ(text(Get(r.getter, r.id)), expected);
        }
        // Images only for quick-select slots, and never without a module.
        EXPECT_TRUE(Get(6, "svQS1").IsEmpty());
        EXPECT_TRUE(Get(6, "svSorvane").IsEmpty());
    }
    // Switching the setting back invalidates once; reading it unchanged does not.
    const auto ribbon = LoadRibbon();
    addIn->RefreshSingleLineRibbon();
    EXPECT_EQ(ribbon->InvalidateCount(), 0);
    SetSingleLineRibbon(false);
    addIn->RefreshSingleLineRibbon();
    EXPECT_EQ(ribbon->InvalidateCount(), 1);
    EXPECT_TRUE(kit.LogTexts().empty());
}

// ---- images ----

// Resource bytes must live in the module they belong to, as the build's embedded ones do.
std::uint8_t ResourceStore[4][16384];

void RegisterPng(int slot, const std::string& name, const std::vector<std::uint8_t>& bytes) {
    ASSERT_LT(bytes.size(), sizeof ResourceStore[slot]);
    std::copy(bytes.begin(), bytes.end(), ResourceStore[slot]);
    win::RegisterResource(name.c_str(), ResourceStore[slot], bytes.size());
}

// A picture whose every pixel tells its place: red = x * 10, green = y * 5.
vcl::TRgbaImage Gradient(int w, int h) {
    vcl::TRgbaImage image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = image.Pixel(x, y);
            p[0] = static_cast<std::uint8_t>(x * 10);
            p[1] = static_cast<std::uint8_t>(y * 5);
            p[2] = 200;
            p[3] = 255;
        }
    return image;
}

std::vector<std::uint8_t> StreamBytes(const TVariant& v) {
    const com::TComPtr<com::IStream> stream =
        com::QueryInterfaceOf<com::IStream>(v.AsUnknown().get());
    EXPECT_TRUE(stream);
    std::vector<std::uint8_t> bytes;
    if (!stream) return bytes;
    std::uint8_t buffer[4096];
    com::ULONG read = 0;
    while (com::SUCCEEDED(stream->Read(buffer, sizeof buffer, &read)) && read > 0)
        bytes.insert(bytes.end(), buffer, buffer + read);
    return bytes;
}

std::uint32_t Le(const std::vector<std::uint8_t>& b, std::size_t at, int size) {
    std::uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = (v << 8) | b.at(at + static_cast<std::size_t>(i));
    return v;
}

TEST_F(NativeAddIn, ImagesAreFittedCentredIconsAtTheScreensDpi) {
    RegisterPng(0, "Tall", vcl::EncodePng(Gradient(20, 40)));
    RegisterPng(1, "Square", vcl::EncodePng(Gradient(64, 64)));
    Connect();

    vcl::SetScreenPixelsPerInch(96);
    TVariant v;
    ASSERT_EQ(Invoke(2, {TVariant("Tall")}, &v), com::S_OK);
    const std::vector<std::uint8_t> icon = StreamBytes(v);
    const std::uint32_t s = 32, pixels = s * s * 4, mask = s * 4;
    ASSERT_EQ(icon.size(), 62 + pixels + mask);
    const std::pair<std::size_t, std::pair<int, std::uint32_t>> fields[] = {
        {0, {2, 0}},   {2, {2, 1}},
        {4, {2, 1}},   {6, {1, s}},
        {7, {1, s}},   {8, {1, 0}},
        {9, {1, 0}},   {10, {2, 1}},
        {12, {2, 32}}, {14, {4, 40 + pixels + mask}},
        {18, {4, 22}}, {22, {4, 40}},
        {26, {4, s}},  {30, {4, 2 * s}},
        {34, {2, 1}},  {36, {2, 32}},
        {38, {4, 0}},  {42, {4, pixels + mask}},
        {46, {4, 0}},  {50, {4, 0}},
        {54, {4, 0}},  {58, {4, 0}},
    };
    for (const auto& [at, f] : fields)
        EXPECT_EQ(Le(icon, at, f.first), f.second) << "offset " << at;
    EXPECT_TRUE(std::all_of(icon.end() - mask, icon.end(), [](std::uint8_t b) { return b == 0; }));
    // 16 x 32 between 8 transparent columns on each side; the bottom row comes first.
    const auto bgra = [&](int x, int y) { return &icon[62 + ((s - 1 - y) * s + x) * 4]; };
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const bool inside = x >= 8 && x < 24;
            ASSERT_EQ(bgra(x, y)[3], inside ? 255 : 0) << x << "," << y;
            if (!inside) {
                EXPECT_EQ(bgra(x, y)[0] + bgra(x, y)[1] + bgra(x, y)[2], 0);
            }
        }
    }
    EXPECT_EQ(bgra(8, 0)[0], 200);             // blue first
    EXPECT_LT(bgra(8, 0)[2], bgra(23, 0)[2]);  // red grows to the right
    EXPECT_LT(bgra(8, 0)[1], bgra(8, 31)[1]);  // green grows downwards

    // An independent reader sees an s x s RGBA icon with the same pixels.
    testkit::ScratchFolder dir;
    rtl::WriteFileAtomic(dir.Path("tall.ico"),
                         std::string_view(reinterpret_cast<const char*>(icon.data()), icon.size()));
    rtl::WriteFileAtomic(
        dir.Path("read.py"),
        "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
        "print(im.format, im.size[0], im.size[1], im.mode)\n"
        "for y in (0, 15, 31):\n"
        "    print(' '.join('%d,%d,%d,%d' % im.getpixel((x, y)) for x in (7, 8, 15, 23, 24)))\n");
    const testkit::ProgramResult python =
        testkit::RunProgram({"/usr/bin/python3", dir.Path("read.py"), dir.Path("tall.ico")});
    ASSERT_EQ(python.exitCode, 0) << python.output;
    std::string expected = "ICO 32 32 RGBA\n";
    for (int y : {0, 15, 31}) {
        std::string line;
        for (int x : {7, 8, 15, 23, 24}) {
            const std::uint8_t* p = bgra(x, y);
            line += (line.empty() ? "" : " ") + std::to_string(p[2]) + "," + std::to_string(p[1]) +
                    "," + std::to_string(p[0]) + "," + std::to_string(p[3]);
        }
        expected += line + "\n";
    }
    EXPECT_EQ(python.output, expected);

    // The side follows the DPI; 256 is written as 0. Each DPI on a fresh connection,
    // since images are kept for the connection.
    for (const auto& [dpi, side] : {std::pair{120, 40}, {240, 80}, {800, 256}, {144, 48}}) {
        SCOPED_TRACE(dpi);
        Disconnect();
        vcl::SetScreenPixelsPerInch(dpi);
        Connect();
        ASSERT_EQ(Invoke(2, {TVariant("square")}, &v), com::S_OK);
        const std::vector<std::uint8_t> b = StreamBytes(v);
        EXPECT_EQ(b.at(6), side == 256 ? 0 : side);
        EXPECT_EQ(Le(b, 26, 4), static_cast<std::uint32_t>(side));
        EXPECT_EQ(b.size(), 62u + side * side * 4 + side * ((side + 31) / 32 * 4));
    }
    EXPECT_TRUE(kit.LogTexts().empty());
}

TEST_F(NativeAddIn, AMissingImageIsLookedUpOncePerConnectionAndABrokenOneRaises) {
    Connect();
    QuickSelectSlots[2] = {.Visible = true, .Caption = "Two", .IconRes = "Stamp_Late"};
    TVariant v;
    ASSERT_EQ(Invoke(2, {TVariant("Stamp_Late")}, &v), com::S_OK);
    EXPECT_TRUE(v.IsEmpty());
    EXPECT_TRUE(Get(6, "svQS2").IsEmpty());
    RegisterPng(2, "Stamp_Late", vcl::EncodePng(Gradient(8, 8)));
    EXPECT_TRUE(Get(6, "svQS2").IsEmpty());  // still the miss of this connection
    EXPECT_EQ(Invoke(2, {TVariant("")}, &v), com::S_OK);
    EXPECT_TRUE(v.IsEmpty());

    // A resource that is no PNG raises into the dispatcher each time: nothing cached.
    const std::string text = "not a picture";
    RegisterPng(3, "Broken", std::vector<std::uint8_t>(text.begin(), text.end()));
    EXPECT_EQ(Invoke(2, {TVariant("Broken")}, &v), com::S_OK);
    EXPECT_EQ(Invoke(2, {TVariant("Broken")}, &v), com::S_OK);
    EXPECT_TRUE(v.IsEmpty());
    const std::vector<std::string> log = kit.LogTexts();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[0].starts_with(
        "ERROR - TSorvaneWordAddIn.LoadImage(): The PNG image could not be read: "))
        << log[0];
    EXPECT_EQ(log[1], log[0]);

    Disconnect();
    Connect();
    EXPECT_FALSE(Get(6, "svQS2").IsEmpty());
}

// ---- failures ----

TEST_F(NativeAddIn, FailuresAreLoggedAndCommandsAlsoShown) {
    // Without a module: nothing logged, nothing shown.
    EXPECT_EQ(Invoke(9, {testkit::TOfficeTestHost::Control("svBroken")}), com::S_OK);
    com::TBStr xml;
    EXPECT_EQ(addIn->GetCustomUI(com::TBStr("broken").get(), xml.put()), com::S_OK);
    EXPECT_EQ(xml.Text(), "");
    // A connection that fails before making the module is shown, not logged.
    addIn->FailConnect = true;
    kit.Dialogs().ExpectMessage(
        vcl::mtError, "Sorvane error: the add-in has fired an exception.\r\nno application",
        vcl::mrOk);
    Connect();
    EXPECT_EQ(addIn->Module(), nullptr);
    addIn->FailConnect = false;
    EXPECT_TRUE(kit.LogTexts().empty());

    Connect();
    kit.Dialogs().ExpectMessage(
        vcl::mtError, "Sorvane error: the add-in has fired an exception.\r\nthe command broke",
        vcl::mrOk);
    EXPECT_EQ(Invoke(3, {testkit::TOfficeTestHost::Control("svBroken")}), com::S_OK);
    kit.Dialogs().ExpectMessage(
        vcl::mtError, "Sorvane error: the add-in has fired an exception.\r\nunknown error",
        vcl::mrOk);
    EXPECT_EQ(Invoke(3, {testkit::TOfficeTestHost::Control("svOdd")}), com::S_OK);
    TVariant v("left over");
    EXPECT_EQ(Invoke(9, {testkit::TOfficeTestHost::Control("svBroken")}, &v), com::S_OK);
    EXPECT_TRUE(v.IsEmpty());
    EXPECT_EQ(addIn->GetCustomUI(com::TBStr("broken").get(), xml.put()), com::S_OK);
    EXPECT_EQ(xml.Text(), "");
    EXPECT_EQ(addIn->GetCustomUI(com::TBStr("svTab").get(), xml.put()), com::S_OK);
    EXPECT_EQ(xml.Text(), RibbonXmlHead() + "<tab id=\"svTab\"/>" + RibbonXmlTail());
    EXPECT_EQ(addIn->GetCustomUI(com::TBStr("x").get(), nullptr), com::E_POINTER);
    EXPECT_EQ(kit.LogTexts(),
              (std::vector<std::string>{
                  "ERROR - TSorvaneWordAddIn.OnAction(svBroken): the command broke",
                  "ERROR - TSorvaneWordAddIn.OnAction(svOdd): unknown error",
                  "ERROR - TSorvaneWordAddIn.GetPressed(svBroken): no state",
                  "ERROR - TSorvaneWordAddIn.GetCustomUI(broken): the XML could not be made",
              }));
}

TEST_F(NativeAddIn, AFailingRibbonIsDroppedAndTheOthersStillRefreshed) {
    Connect();
    const auto first = LoadRibbon();
    const auto failing = LoadRibbon();
    const auto third = LoadRibbon();
    failing->SetInvalidateResult(com::E_FAIL);
    // The module's refresh is the add-in's: it logs the first failure and goes on.
    addIn->Module()->NotifyNativeRibbon();
    EXPECT_EQ(first->InvalidateCount(), 1);
    EXPECT_EQ(failing->InvalidateCount(), 1);
    EXPECT_EQ(third->InvalidateCount(), 1);
    EXPECT_EQ(addIn->RibbonCount(), 2u);
    EXPECT_EQ(kit.LogTexts(),
              std::vector<std::string>{
                  "ERROR - could not refresh the native ribbon: OLE error 80004005"});
    addIn->Module()->NotifyNativeRibbon();
    EXPECT_EQ(failing->InvalidateCount(), 1);
    EXPECT_EQ(third->InvalidateCount(), 2);
    EXPECT_EQ(kit.LogTexts().size(), 1u);

    // Disconnection lets the ribbons go, detaches and frees the module.
    Disconnect();
    EXPECT_EQ(addIn->Calls, std::vector<std::string>{"DisconnectHost"});
    EXPECT_EQ(addIn->Module(), nullptr);
    EXPECT_EQ(AddInModule, nullptr);
    EXPECT_EQ(addIn->RibbonCount(), 0u);
    EXPECT_EQ(first->RefCount(), 1u);
}

TEST_F(NativeAddIn, AKelvaroClickOnAWorkingCopyShowsItsStatusInsteadOfTheCommand) {
    const auto app = com::MakeComObject<om::word::TWordApplication>();
    om::word::TWordDriver word(*app);
    ASSERT_EQ(addIn->OnConnection(static_cast<om::word::IWordApplication*>(app.get()),
                                  com::ext_cm_Startup, nullptr, nullptr),
              com::S_OK);
    const std::string container = kit.ScratchPath("report.docx.tdf");
    rtl::WriteFileAtomic(container, "container");
    const std::string status = "Saved into the container";
    const std::string integrity = "Integrity validated when opened";
    const std::string box =
        status + "\r\rProtected file: " + container + "\r\r" + integrity +
        "\r\rSave the document to update its protected container. If that fails, Sorvane "
        "offers Retry, Save as new container, or Keep for later.\r\rAn integrity warning "
        "means the content, classification and sender cannot be relied on. Such a file "
        "cannot overwrite its original container; create a new protected copy if needed.";

    // The note makes the copy, wherever it lies: one outside the working folder, right
    // after the connection.
    const std::string elsewhere = kit.ScratchPath("report.docx");
    const auto outside = app->AddDocument();
    word.AnswerSaveAs(elsewhere);
    outside->Save();
    CreateWorkingCopyNote(elsewhere, container, FileTimeOf(elsewhere), "");
    EXPECT_EQ(Get(4, "svKelvaro").AsString(), "TDF (saved)");
    kit.Dialogs().ExpectMessage(vcl::mtInformation, box, vcl::mrOk);
    EXPECT_EQ(Invoke(3, {testkit::TOfficeTestHost::Control("svKelvaro")}), com::S_OK);
    EXPECT_EQ(kit.Dialogs().Pending(), 0u);
    EXPECT_TRUE(addIn->Calls.empty()) << "the box instead of the command";
    outside->Close(0);

    kit.Advance(500);
    ASSERT_TRUE(addIn->Module()->ConfigurationReady());

    // A document opened from a container: its working copy carries the note.
    rtl::ForceDirectories(WorkingFolder(), true);
    const std::string path = WorkingFolder() + "report.docx";
    const auto doc = app->AddDocument();
    word.AnswerSaveAs(path);
    doc->Save();
    CreateWorkingCopyNote(path, container, FileTimeOf(path), "");

    for (const bool singleLine : {false, true}) {
        SCOPED_TRACE(singleLine);
        SetSingleLineRibbon(singleLine);
        EXPECT_EQ(Get(4, "svKelvaro").AsString(), "TDF (saved)");  // stays on a single line
        EXPECT_EQ(Get(7, "svKelvaro").AsString(), "Protected file: report.docx.tdf");
        EXPECT_EQ(Get(8, "svKelvaro").AsString(),
                  status + ".\r\n" + integrity + ".\r\n" + container +
                      "\r\nClick for details. The menu has the other functions.");
    }
    kit.Dialogs().ExpectMessage(vcl::mtInformation, box, vcl::mrOk);
    EXPECT_EQ(Invoke(3, {testkit::TOfficeTestHost::Control("svKelvaro")}), com::S_OK);
    EXPECT_EQ(kit.Dialogs().Pending(), 0u);
    EXPECT_TRUE(addIn->Calls.empty());

    // Once it is closed, the button is the command again.
    SetSingleLineRibbon(false);
    doc->Close(0);
    EXPECT_EQ(Get(4, "svKelvaro").AsString(), "Kel Varo");
    EXPECT_EQ(Get(7, "svKelvaro").AsString(), "Kel Varo");
    EXPECT_EQ(Invoke(3, {testkit::TOfficeTestHost::Control("svKelvaro")}), com::S_OK);
    EXPECT_EQ(addIn->Calls, std::vector<std::string>{"OnAction svKelvaro"});
    EXPECT_EQ(kit.LogTexts(), std::vector<std::string>{});
}

TEST_F(NativeAddIn, OnlyAFileWithAWorkingCopyNoteIsAContainersCopy) {
    const std::string doc = kit.ScratchPath("report.docx");
    const std::string copy = kit.ScratchPath("copy.docx");
    rtl::WriteFileAtomic(doc, "text");
    rtl::WriteFileAtomic(copy, "text");
    rtl::WriteFileAtomic(kit.ScratchPath("report.docx.tdf"), "container");
    CreateWorkingCopyNote(copy, kit.ScratchPath("report.docx.tdf"), rtl::Now(), "");
    EXPECT_FALSE(addIn->IsTdfOriginDocument(copy));  // no module
    Connect();
    EXPECT_FALSE(addIn->IsTdfOriginDocument(doc));
    EXPECT_TRUE(addIn->IsTdfOriginDocument(copy));
}

}  // namespace
