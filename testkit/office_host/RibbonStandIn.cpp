/*
 * Plays Office's ribbon for a test host: ribbon XML is flattened into a list of controls, and the
 * add-in's callbacks are called by name through IDispatch to fill in what each control shows.
 * Parsing happens at construction, but no callback runs until the ribbon is shown; onLoad then
 * comes first, image loading next and a full read of the getters last. From there the add-in
 * drives updates by invalidating the ribbon object it was given, which queues one refresh on the
 * message loop. A callback that fails is added to a failure list, and the control keeps its
 * earlier state; only a click turns such a failure into an exception.
 */
#include "testkit/office_host/RibbonStandIn.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "platform/om/common/OmXml.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"
#include "platform/win/MessageLoop.h"
#include "testkit/office_host/OfficeTestHost.h"

namespace testkit {

using namespace com;

namespace {

// The attributes that name callbacks; every other attribute is a static value.
const std::set<std::string> CallbackAttributes = {"onAction",
                                                  "onChange",
                                                  "getLabel",
                                                  "getVisible",
                                                  "getEnabled",
                                                  "getImage",
                                                  "getScreentip",
                                                  "getSupertip",
                                                  "getPressed",
                                                  "getShowLabel",
                                                  "getContent",
                                                  "getKeytip",
                                                  "getShowImage",
                                                  "getSize",
                                                  "getDescription",
                                                  "getText",
                                                  "getTitle",
                                                  "getItemCount",
                                                  "getItemLabel",
                                                  "getItemID",
                                                  "getItemImage",
                                                  "getSelectedItemID",
                                                  "getSelectedItemIndex",
                                                  "getHelperText"};

// The set decides how an attribute is filed while parsing: a callback attribute missing from it
// would be stored as static text and its callback never called.
bool IsCallbackAttribute(const std::string& name) {
    return CallbackAttributes.count(name) != 0;
}

// An XML boolean as the ribbon schema writes it.
bool XmlBool(const std::string& text, bool missing) {
    // Absent and empty attributes both arrive here as empty text and take the caller's default;
    // other text than "true" or "1" counts as false.
    if (text.empty()) return missing;
    return text == "true" || text == "1";
}

// Escapes quotes, backslashes and line breaks so that a label with a line break still prints as
// one output line.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The size test rejects the bare prefix, which the digit loop would otherwise accept because it
// has nothing to check. So "svQS12" passes, while "svQS" and "svQSx" do not.
bool IsQuickSelectId(const std::string& id) {
    if (!id.starts_with("svQS") || id.size() == 4) return false;
    for (std::size_t i = 4; i < id.size(); ++i)
        if (id[i] < '0' || id[i] > '9') return false;
    return true;
}

}  // namespace

// The IRibbonUI handed to the onLoad callback; it outlives the ribbon when the add-in
// keeps it, and then does nothing.
class TRibbonStandIn::TRibbonUI : public TDispatchObject<IRibbonUI> {
  public:
    // The pointer back to the ribbon is not counted, so an add-in that holds on to this object
    // does not keep the ribbon alive; Detach must clear it before the ribbon goes away.
    explicit TRibbonUI(TRibbonStandIn* ribbon) : FRibbon(ribbon) {}
    HRESULT Invalidate() override {
        // After Detach the add-in gets a failure code and no refresh is queued.
        if (FRibbon == nullptr) return E_FAIL;
        FRibbon->Invalidated();
        return S_OK;
    }
    void Detach() { FRibbon = nullptr; }

  private:
    TRibbonStandIn* FRibbon;
};

// FSelf is a shared cell holding this object's address. Queued refreshes keep only a weak
// reference to it, so they can tell whether the ribbon still exists when they run. An exception
// from Parse leaves no object behind.
TRibbonStandIn::TRibbonStandIn(std::string ribbonId, const std::string& xml, IDispatch* addIn)
    : FRibbonId(std::move(ribbonId)),
      FXml(xml),
      FAddIn(addIn),
      FSelf(std::make_shared<TRibbonStandIn*>(this)) {
    Parse(xml);
}

TRibbonStandIn::~TRibbonStandIn() {
    Release();
    *FSelf = nullptr;
}

// Null until Show has run, when the XML names no onLoad, and again after Release. The caller gets
// a borrowed pointer.
IRibbonUI* TRibbonStandIn::RibbonUI() const {
    return FRibbonUI.get();
}

void TRibbonStandIn::Release() {
    // Detach comes before the reference is dropped, since the add-in may hold its own reference
    // and call Invalidate later. With FAddIn cleared, later calls are recorded as E_UNEXPECTED and
    // a refresh already queued ends without reading anything.
    if (FRibbonUI) FRibbonUI->Detach();
    FRibbonUI = nullptr;
    FAddIn = nullptr;
}

void TRibbonStandIn::Parse(const std::string& xml) {
    const std::unique_ptr<om::TXmlNode> root = om::ParseXml(xml);
    if (root->Local != "customUI")
        throw rtl::Exception("The ribbon XML of " + FRibbonId + " has no customUI.");
    FOnLoad = root->Attr("", "onLoad");
    FLoadImage = root->Attr("", "loadImage");
    // A std::function because the lambda calls itself. Parents are stored before their children,
    // so FControls is in document order.
    const std::function<void(const om::TXmlNode&, const std::string&, const std::string&)> walk =
        [&](const om::TXmlNode& node, const std::string& parentId, const std::string& contextMenu) {
            // Elements without an id are not recorded but are still descended into, so a control's
            // ParentId names its nearest ancestor that has an id. For a button inside a box
            // without id inside group "g1", ParentId is "g1".
            std::string parent = parentId;
            std::string menu = contextMenu;
            // Everything below a contextMenu element carries that menu's idMso; an empty
            // ContextMenu marks controls of the ribbon itself.
            if (node.Local == "contextMenu") menu = node.Attr("", "idMso");
            if (node.HasAttr("", "id")) {
                TRibbonControl control;
                control.Id = node.Attr("", "id");
                control.Element = node.Local;
                control.ParentId = parentId;
                control.ContextMenu = menu;
                for (const auto& [name, value] : node.Attrs) {
                    // Names containing a space are kept out of both maps, as is id, which has its
                    // own field.
                    if (name.find(' ') != std::string::npos || name == "id") continue;
                    if (IsCallbackAttribute(name))
                        control.Callbacks[name] = value;
                    else
                        control.Attributes[name] = value;
                }
                parent = control.Id;
                FControls.push_back(std::move(control));
            }
            for (const auto& child : node.Children)
                if (!child->IsText()) walk(*child, parent, menu);
        };
    walk(*root, "", "");
}

const TRibbonControl* TRibbonStandIn::Find(const std::string& controlId) const {
    for (const TRibbonControl& c : FControls)
        if (c.Id == controlId) return &c;
    return nullptr;
}

std::vector<std::string> TRibbonStandIn::CallbackNames() const {
    std::vector<std::string> names;
    // The linear search keeps names in the order first met and lists a callback shared by several
    // controls once.
    const auto add = [&](const std::string& name) {
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    };
    add(FOnLoad);
    add(FLoadImage);
    for (const TRibbonControl& c : FControls)
        for (const auto& [attribute, name] : c.Callbacks) add(name);
    return names;
}

bool TRibbonStandIn::Visible(const std::string& controlId) const {
    // Climbs from the control through its recorded ancestors, so a visible button in a hidden
    // group counts as hidden. An unknown id skips the loop and gives false at the end.
    for (const TRibbonControl* c = Find(controlId); c != nullptr;
         c = c->ParentId.empty() ? nullptr : Find(c->ParentId))
        if (!c->OwnVisible) return false;
    return Find(controlId) != nullptr;
}

bool TRibbonStandIn::Call(const std::string& controlId, const std::string& name,
                          std::vector<TVariant> args, TVariant* result) {
    // Failures of onLoad and loadImage are recorded with an empty control id, as they belong to no
    // single control.
    if (!FAddIn) {
        FFailures.push_back({controlId, name, E_UNEXPECTED});
        return false;
    }
    // The name array points into this string's buffer, so the string has to live until
    // GetIDsOfNames returns.
    TBStr text(name);
    LPOLESTR names[] = {text.get()};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = FAddIn->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    if (SUCCEEDED(hr)) {
        TDispParams params(std::move(args));
        TVariant answer;
        hr = FAddIn->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, params.get(), answer.put(), nullptr,
                            nullptr);
        // Reached whenever the name was resolved, even if Invoke failed, so callers must go by the
        // return value before using the result. An unresolved name leaves the result untouched.
        if (result) *result = std::move(answer);
    }
    if (FAILED(hr)) {
        FFailures.push_back({controlId, name, hr});
        return false;
    }
    return true;
}

void TRibbonStandIn::Show() {
    if (FShown) return;
    // Set before any callback runs, so a nested or repeated Show does nothing.
    FShown = true;
    if (!FOnLoad.empty()) {
        // Stored before the call, so the ribbon object is already in place if onLoad invalidates
        // at once; that refresh waits for the message loop.
        FRibbonUI = MakeComObject<TRibbonUI>(this);
        Call("", FOnLoad, {TVariant(static_cast<IDispatch*>(FRibbonUI.get()))}, nullptr);
    }
    if (!FLoadImage.empty()) {
        for (TRibbonControl& c : FControls) {
            const auto image = c.Attributes.find("image");
            // Only ribbon controls with a static image attribute are loaded here; a getImage
            // callback may still replace the outcome in the refresh below.
            if (image == c.Attributes.end() || !c.ContextMenu.empty()) continue;
            TVariant picture;
            if (Call("", FLoadImage, {TVariant(image->second)}, &picture))
                c.HasImage = !picture.IsEmpty();
        }
    }
    Refresh("");
}

bool TRibbonStandIn::ShowContextMenu(const std::string& idMso) {
    bool found = false;
    // A menu in which no control was recorded gives false and calls nothing.
    for (const TRibbonControl& c : FControls) found = found || c.ContextMenu == idMso;
    if (found) Refresh(idMso);
    return found;
}

void TRibbonStandIn::Invalidated() {
    ++FInvalidateCount;
    // Requests made while a refresh is queued are merged: three Invalidate calls before the loop
    // runs raise FInvalidateCount by 3 but FRefreshCount by 1. Posting also lets the add-in finish
    // its current call before its getters are called.
    if (FRefreshPending) return;
    FRefreshPending = true;
    std::weak_ptr<TRibbonStandIn*> self = FSelf;
    win::MessageLoop().Post([self] {
        const std::shared_ptr<TRibbonStandIn*> alive = self.lock();
        if (!alive || *alive == nullptr) return;
        TRibbonStandIn& ribbon = **alive;
        // Cleared before the getters run, so an Invalidate made by one of them queues a further
        // refresh instead of being lost.
        ribbon.FRefreshPending = false;
        if (!ribbon.FAddIn) return;
        ++ribbon.FRefreshCount;
        ribbon.Refresh("");
    });
}

void TRibbonStandIn::ReadControl(TRibbonControl& c) {
    const TVariant control = TOfficeTestHost::Control(c.Id);
    // False means either that the control has no such callback or that the call failed; the
    // helpers below look at Callbacks again to tell the two apart.
    const auto getter = [&](const char* attribute, TVariant& value) {
        const auto it = c.Callbacks.find(attribute);
        return it != c.Callbacks.end() && Call(c.Id, it->second, {control}, &value);
    };
    // A successful getter wins. The static attribute, or empty text, is used only when no getter
    // is declared; after a failed call or an unconvertible value the previous text stays.
    const auto text = [&](const char* getterName, const char* staticName, std::string& out) {
        TVariant value;
        if (getter(getterName, value)) {
            try {
                out = value.AsString();
            } catch (const std::exception&) {
                FFailures.push_back({c.Id, c.Callbacks[getterName], DISP_E_TYPEMISMATCH});
            }
        } else if (c.Callbacks.count(getterName) == 0) {
            const auto it = c.Attributes.find(staticName);
            out = it == c.Attributes.end() ? std::string() : it->second;
        }
    };
    // Follows the same order for booleans. A null staticName means there is no static fallback, so
    // the old value stays.
    const auto flag = [&](const char* getterName, const char* staticName, bool missing, bool& out) {
        TVariant value;
        if (getter(getterName, value)) {
            try {
                out = value.AsBool();
            } catch (const std::exception&) {
                FFailures.push_back({c.Id, c.Callbacks[getterName], DISP_E_TYPEMISMATCH});
            }
        } else if (c.Callbacks.count(getterName) == 0 && staticName != nullptr) {
            const auto it = c.Attributes.find(staticName);
            out = XmlBool(it == c.Attributes.end() ? std::string() : it->second, missing);
        }
    };
    text("getLabel", "label", c.Label);
    text("getScreentip", "screentip", c.Screentip);
    text("getSupertip", "supertip", c.Supertip);
    flag("getVisible", "visible", true, c.OwnVisible);
    flag("getEnabled", "enabled", true, c.Enabled);
    // Without a getPressed callback the state left by the last Click is kept.
    flag("getPressed", nullptr, false, c.Pressed);
    TVariant value;
    if (getter("getShowLabel", value)) {
        // Read for the call's sake; the label is kept either way.
    }
    if (getter("getImage", value)) c.HasImage = !value.IsEmpty();
    if (getter("getContent", value)) {
        try {
            c.Content = value.AsString();
        } catch (const std::exception&) {
            FFailures.push_back({c.Id, c.Callbacks["getContent"], DISP_E_TYPEMISMATCH});
        }
    }
}

void TRibbonStandIn::Refresh(const std::string& contextMenu) {
    // Reads just one surface, the ribbon or a single context menu. Printing waits until all its
    // controls are read, because visibility also depends on ancestors.
    for (TRibbonControl& c : FControls)
        if (c.ContextMenu == contextMenu) ReadControl(c);
    if (contextMenu.empty()) Print();
}

void TRibbonStandIn::Print() {
    // The head line is printed even when no quick-select control is visible. With a refresh count
    // of 2, a control line ends in: refresh 2: svQS1 "Restricted".
    const std::string head = "ribbon " + FRibbonId + " refresh " + std::to_string(FRefreshCount);
    std::vector<std::string> lines{head};
    for (const TRibbonControl& c : FControls)
        if (c.ContextMenu.empty() && IsQuickSelectId(c.Id) && Visible(c.Id))
            lines.push_back(head + ": " + c.Id + " " + Quoted(c.Label));
    for (const std::string& line : lines) {
        if (FOutput) {
            FOutput(line);
        } else {
            std::fputs((line + "\n").c_str(), stdout);
            // Flushed line by line so that a program reading the output through a pipe sees each
            // line at once.
            std::fflush(stdout);
        }
    }
}

// Raises when the control or its onAction is absent or the callback fails. Visible and Enabled are
// not consulted, so a caller that cares must check them first.
void TRibbonStandIn::Click(const std::string& controlId) {
    TRibbonControl* control = nullptr;
    for (TRibbonControl& c : FControls)
        if (c.Id == controlId) control = &c;
    if (control == nullptr)
        throw rtl::Exception("The ribbon " + FRibbonId + " has no control " + controlId + ".");
    const auto action = control->Callbacks.find("onAction");
    if (action == control->Callbacks.end())
        throw rtl::Exception("The control " + controlId + " has no onAction.");
    std::vector<TVariant> args{TOfficeTestHost::Control(controlId)};
    const bool toggles = control->Element == "toggleButton" || control->Element == "checkBox";
    if (toggles) {
        // The state flips before the call because the callback receives the new state as its
        // second argument: an unpressed toggle button passes true. A failed callback does not flip
        // it back.
        control->Pressed = !control->Pressed;
        args.emplace_back(control->Pressed);
    }
    const std::string name = action->second;
    // Call has just appended its failure, so the last entry in FFailures holds the result quoted
    // in the message.
    if (!Call(controlId, name, std::move(args), nullptr))
        throw rtl::Exception("The callback " + name + " of " + controlId +
                             " failed: " + HResultText(FFailures.back().Result));
}

}  // namespace testkit
