#pragma once
// The Outlook tests' world: a module started with the sample configuration (classes U
// and R, marking key "SorvaneMarking") and Outlook's stand-in with its driver.

#include <gtest/gtest.h>

#include "core/Sorvane_IMPL.h"
#include "platform/com/LateBound.h"
#include "platform/om/outlook/OutlookDriver.h"
#include "testkit/ModuleKit.h"

namespace outlooktest {

namespace ol = om::outlook;

// The editor's main story: "[" and "]" for a control's marks, "|" for each paragraph
// mark.
inline std::string RenderStory(const om::word::TWordDocument& doc) {
    const om::word::TStory& story = *doc.MainStory();
    std::string out;
    for (std::int32_t p = 0; p < story.Length(); ++p) {
        switch (story.KindAt(p)) {
            case om::word::TUnitKind::ukControlStart:
                out += "[";
                break;
            case om::word::TUnitKind::ukControlEnd:
                out += "]";
                break;
            case om::word::TUnitKind::ukText: {
                const std::string t = story.Text(p, p + 1);
                out += t == "\r" ? "|" : t;
            }
        }
    }
    return out;
}

class OutlookWorld : public ::testing::Test {
  protected:
    void SetUp() override {
        kit.Attach(sorvane::ohaOutlook);
        kit.FinishStartup();
        ASSERT_EQ(sorvane::MarkingPropertyName, "SorvaneMarking");
        app->OutboxFolder = kit.ScratchPath("outbox");
        FLogStart = kit.LogTexts().size();
    }

    // A new unsent mail in its own window.
    ol::TOlItem& NewMail() { return driver.Compose().Item(); }
    ol::TOlItem& NewItem(ol::TItemKind kind) { return *app->NewItem(kind); }
    static void SetProp(ol::TOlItem& item, const ol::TPropKey& key, com::TVariant value) {
        item.Properties()->Set(key, std::move(value));
    }
    static ol::TPropKey Header(const std::string& name) {
        return ol::TPropKey::FromString(ol::PS_INTERNET_HEADERS, name);
    }
    // The log's lines since the world was set up.
    std::vector<std::string> LogLines() const {
        const auto all = kit.LogTexts();
        return {all.begin() + static_cast<std::ptrdiff_t>(FLogStart), all.end()};
    }

    testkit::TModuleKit kit;
    com::TComPtr<ol::TOlApplication> app = com::MakeComObject<ol::TOlApplication>();
    ol::TOutlookDriver driver{*app};
    std::size_t FLogStart = 0;
};

}  // namespace outlooktest
