#pragma once
// The PowerPoint host on the PowerPoint stand-in, as the add-in attaches it: the module
// with a configuration whose class levels are not in list order, the host, and the
// application's events routed to the host's handlers (an error a handler raises is
// recorded and cancels a save, as the add-in's callbacks do).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/Sorvane_IMPL.h"
#include "office/PowerPointHost.h"
#include "platform/com/LateBound.h"
#include "platform/om/ppt/PptDriver.h"
#include "platform/om/ppt/PptObjects.h"
#include "platform/om/tests/OmAppTestSupport.h"
#include "platform/rtl/Strings.h"
#include "testkit/ModuleKit.h"

namespace ppttest {

// Positions U 0, C 1, R 2, S 3; levels U 1, R 3, C 4, S 5. "X" is no configured class.
inline const char* const Configuration = R"json({
  "version_control": { "versionNumber": "2.0", "date": "2025-06-01" },
  "sorvane_control": { "propertyKeyName": "SorvaneMarking", "originator": "ACME", "logEvents": true },
  "classifications": [
    { "real": "UNCLASSIFIED", "class": "U", "color": "clGreen", "enabled": true, "class-level": "1" },
    { "real": "CONFIDENTIAL", "class": "C", "color": "clMaroon", "enabled": true, "class-level": "4" },
    { "real": "RESTRICTED", "class": "R", "color": "clRed", "enabled": true, "class-level": "3" },
    { "real": "SECRET", "class": "S", "color": "clRed", "enabled": true, "class-level": "5" }
  ],
  "classification_formatting": {
    "beforeReleaseStrings": " REL TO ", "betweenReleaseStrings": "/",
    "formatClassification": { "font": "Arial", "fontSize": 10, "paragraphAlignment": "center" },
    "formatReleaseMarking": { "font": "Arial", "fontSize": 10, "paragraphAlignment": "center" }
  },
  "quickSelect": [],
  "release_markings": [ { "real": "ALPHA", "rel": "A" }, { "real": "BRAVO", "rel": "B" },
                        { "real": "CHARLIE", "rel": "C" } ],
  "release_groups": [],
  "categories": [],
  "review_control": { "enabled": true },
  "outlook_control": {},
  "word_document_control": {},
  "excel_control": {}, "powerPoint_control": {}, "crypto_control": {}
})json";

// Markings as the JSON text that a slide's tag carries; the release code A is the first of the
// configured release_markings.
inline const std::string U = R"({"class":"U"})";
// R and C tell the two orders apart: by list position R (2) stands above C (1), by class-level C
// (4) stands above R (3).
inline const std::string R = R"({"class":"R","rel":["A"]})";
inline const std::string C = R"({"class":"C","rel":["A"]})";
inline const std::string S = R"({"class":"S","rel":["A"]})";
inline const std::string X = R"({"class":"X"})";

using TSink = omtest::TAppEventSink<om::ppt::IID_PptApplicationEvents>;

class PowerPointHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testkit::InstallEventSource();
        kit.InstallConfiguration(Configuration);
        // The configuration is in place before the module is created, and FinishStartup waits
        // until the application and the host are attached.
        sorvane::TAddInModule& module = kit.Create();
        module.AttachNativePowerPoint(static_cast<om::ppt::IPptApplication*>(App.get()));
        // The module takes ownership of the host, so the pointer fetched back below is borrowed
        // and must not be deleted here.
        module.SetHost(std::make_unique<sorvane::TPowerPointHost>(&module));
        kit.FinishStartup();
        host = dynamic_cast<sorvane::TPowerPointHost*>(module.Host());
        // The cast gives null if the module holds a host of another type; the assertion then
        // leaves SetUp before events are connected.
        ASSERT_NE(host, nullptr);
        // SetTag and Tag spell the property name out as a literal, so this check ties them to the
        // propertyKeyName of the configuration.
        ASSERT_EQ(sorvane::MarkingPropertyName, "SorvaneMarking");
        // Set before AdviseOn, so that the first event already finds its callback.
        Sink->OnEvent = [this](com::DISPID id, const om::TArgs& a) { Route(id, a); };
        Sink->AdviseOn(static_cast<om::ppt::IPptApplication*>(App.get()));
    }
    void TearDown() override {
        // Disconnected first, so that nothing fired while the fixture is torn down still enters
        // Route.
        Sink->Unadvise();
        Driver.StopFailures();
        // Comparing with an empty vector makes gtest print the recorded texts when the check
        // fails.
        EXPECT_EQ(HandlerErrors, std::vector<std::string>{});
    }

    // What the add-in does with each event.
    void Route(com::DISPID id, const om::TArgs& a) {
        try {
            switch (id) {
                case om::ppt::ppePresentationOpen:
                    // The open handler gets the full name as text, read late-bound from the
                    // event's object, whereas the other handlers get the object itself.
                    host->PresentationOpened(com::DispGet(a.Obj(0).get(), "FullName").AsString());
                    break;
                case om::ppt::ppePresentationNewSlide:
                    host->PresentationNewSlide(a.Obj(0).get());
                    break;
                case om::ppt::ppePresentationPrint:
                    host->PresentationPrint(nullptr, a.Obj(0).get());
                    break;
                case om::ppt::ppePresentationBeforeSave:
                case om::ppt::ppePresentationBeforeClose: {
                    // Argument 1 is the Cancel flag that the application passes by reference. The
                    // handler works on this local copy, which starts with the incoming value, so a
                    // cancel set earlier stays unless the handler clears it.
                    com::VARIANT_BOOL cancel = a.Bool(1) ? com::VARIANT_TRUE : com::VARIANT_FALSE;
                    try {
                        if (id == om::ppt::ppePresentationBeforeSave)
                            host->PresentationBeforeSave(nullptr, a.Obj(0).get(), cancel);
                        else
                            host->PresentationBeforeClose(a.Obj(0).get(), cancel);
                    } catch (...) {
                        if (id == om::ppt::ppePresentationBeforeSave) cancel = com::VARIANT_TRUE;
                        throw;
                    }
                    // Reached when the handler returned normally. After a throw this store is
                    // skipped: a close keeps its incoming flag, and a save gets its flag set in
                    // the outer catch.
                    om::StoreByRef(a.Raw(1), cancel != com::VARIANT_FALSE);
                    break;
                }
                default:
                    break;
            }
        } catch (const std::exception& e) {
            // A save whose handler failed is reported as cancelled, so the document is not written
            // past a check that did not finish. The exception ends here and does not travel back
            // into the application that fired the event.
            if (id == om::ppt::ppePresentationBeforeSave) om::StoreByRef(a.Raw(1), true);
            HandlerErrors.push_back(e.what());
        }
    }

    // A presentation with a window and one slide per tag ('' leaves a slide untagged).
    om::ppt::TPptPresentation& Deck(const std::vector<std::string>& tags) {
        om::ppt::TPptPresentation& pres = *App->AddPresentation();
        for (std::size_t i = 0; i < tags.size(); ++i) {
            // InsertSlide takes a position from 0 while SetTag counts slides from 1: for two tags
            // the slides go in at 0 and 1 and are tagged as 1 and 2.
            pres.InsertSlide(static_cast<std::int32_t>(i));
            if (!tags[i].empty()) SetTag(pres, static_cast<std::int32_t>(i + 1), tags[i]);
        }
        // Selects the first slide; an empty deck has none to select.
        if (!tags.empty()) Driver.Select(pres, {1});
        // Done last, so that the slides and tags added above do not count as unsaved changes when
        // the test begins.
        pres.SetSaved(true);
        return pres;
    }
    // Returns slide i, counted from 1, as a counted IDispatch reference, so that the helpers below
    // reach its members by name.
    static com::TComPtr<com::IDispatch> Slide(om::ppt::TPptPresentation& pres, std::int32_t i) {
        return com::TComPtr<com::IDispatch>(
            static_cast<om::ppt::IPptSlide*>(&pres.SlideObject(pres.SlideAt(i))));
    }
    static void SetTag(om::ppt::TPptPresentation& pres, std::int32_t i, const std::string& tag) {
        com::DispCall(com::DispGetObject(Slide(pres, i).get(), "Tags").get(), "Add",
                      {com::TVariant("SorvaneMarking"), com::TVariant(tag)});
    }
    static std::string Tag(om::ppt::TPptPresentation& pres, std::int32_t i) {
        return com::DispCall(com::DispGetObject(Slide(pres, i).get(), "Tags").get(), "Item",
                             {com::TVariant("SorvaneMarking")})
            .AsString();
    }
    // A text box added as a person would, named and holding text.
    static om::ppt::TShapeData& AddBox(om::ppt::TPptPresentation& pres, std::int32_t i,
                                       const std::string& name, const std::string& text,
                                       double left = 10, double top = 20, double width = 30,
                                       double height = 40) {
        auto shape =
            com::DispCall(com::DispGetObject(Slide(pres, i).get(), "Shapes").get(), "AddTextbox",
                          {com::TVariant(std::int32_t{1}), com::TVariant(left), com::TVariant(top),
                           com::TVariant(width), com::TVariant(height)})
                .AsDispatch();
        com::DispPut(shape.get(), "Name", com::TVariant(name));
        com::DispPut(
            com::DispGetObject(com::DispGetObject(shape.get(), "TextFrame").get(), "TextRange")
                .get(),
            "Text", com::TVariant(text));
        // The new shape is the last live one, so this is its data record. It belongs to the
        // presentation, and a test can read or change it directly.
        return *pres.SlideAt(i)->Live().back();
    }
    // The slide's shapes as "name:text", in order.
    static std::vector<std::string> Shapes(om::ppt::TPptPresentation& pres, std::int32_t i) {
        std::vector<std::string> out;
        for (const auto& s : pres.SlideAt(i)->Live())
            out.push_back(s->Name + ":" + rtl::Utf16ToUtf8(s->Body.Text()));
        return out;
    }
    // Finds the first live shape named exactly "Sorvane"; null means that the slide has none.
    static const om::ppt::TShapeData* Box(om::ppt::TPptPresentation& pres, std::int32_t i) {
        for (const auto& s : pres.SlideAt(i)->Live())
            if (s->Name == "Sorvane") return s.get();
        return nullptr;
    }
    // Reads through the module's own function, as SetProperty writes through its counterpart, so a
    // test sees a property the way the add-in does.
    static std::string Property(om::ppt::TPptPresentation& pres, const std::string& name) {
        return sorvane::ReadCustomDocProperty(static_cast<om::ppt::IPptPresentation*>(&pres), name);
    }
    static void SetProperty(om::ppt::TPptPresentation& pres, const std::string& name,
                            const std::string& value) {
        sorvane::WriteCustomDocProperty(static_cast<om::ppt::IPptPresentation*>(&pres), name,
                                        value);
    }
    // The marking text the dialog builds for a marking (CR between its lines).
    std::string TextOf(const std::string& marking) { return kit.Module().buildMarking(marking); }
    // How many notifications were shown that hold this text (in their XML).
    std::size_t Toasted(const std::string& text) {
        std::size_t n = 0;
        // The comparison adds 0 or 1, so a notification that holds the text twice still counts
        // once.
        for (const auto& t : kit.Toasts()) n += t.Content.find(text) != std::string::npos;
        return n;
    }

    // Driver is built from *App, so App has to be declared before it. Destruction runs backwards:
    // the sink goes before the driver and the application reference, and the kit with the module
    // goes last.
    testkit::TModuleKit kit;
    com::TComPtr<om::ppt::TPptApplication> App = com::MakeComObject<om::ppt::TPptApplication>();
    om::ppt::TPptDriver Driver{*App};
    com::TComPtr<TSink> Sink = com::MakeComObject<TSink>(std::map<com::DISPID, std::string>{});
    // Borrowed from the module; null until SetUp has fetched it.
    sorvane::TPowerPointHost* host = nullptr;
    std::vector<std::string> HandlerErrors;
};

}  // namespace ppttest
