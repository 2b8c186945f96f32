/*
 * Serves a document's properties and custom XML parts to late-bound callers, along with the member
 * tables of the file dialog and the command bars. The property and XML objects are thin wrappers:
 * each holds the shared document state and reads or writes the shared store or item behind it, so
 * wrappers of the same data see each other's changes. Collections make a new wrapper for each Item
 * or Add. Invoke checks IsDeleted first, then lets BeforeChange refuse a put or method, and only
 * then runs the table's function. Functions that change the store call NoteChanged afterwards.
 */
#include "platform/om/common/OmDocumentParts.h"

#include "platform/om/common/OmXml.h"
#include "platform/rtl/Guid.h"

namespace om {

namespace {

using com::TVariant;
using TMk = TMemberKind;

// A value as the property's type keeps it.
TVariant Coerce(std::int32_t type, const TVariant& value) {
    // Used by both Add and the Value put, so a stored value agrees with its property's Type. Dates
    // are kept as a plain double, just like floats. An unknown type raises, which is how Add
    // refuses one.
    switch (type) {
        case msoPropertyTypeNumber:
            return TVariant(value.AsInteger());
        case msoPropertyTypeBoolean:
            return TVariant(value.AsBool());
        case msoPropertyTypeDate:
        case msoPropertyTypeFloat:
            return TVariant(value.AsDouble());
        case msoPropertyTypeString:
            return TVariant(value.AsString());
        default:
            throw EOmError("Invalid property type.");
    }
}

// ---- custom properties ---------------------------------------------------------------

class TDocumentProperty : public TOmObject<TDocumentProperty> {
  public:
    TDocumentProperty(TDocumentStateRef doc, TPropertyStoreRef store, std::string name)
        : FDoc(std::move(doc)), FStore(std::move(store)), FName(std::move(name)) {}
    static constexpr std::string_view ClassName = "DocumentProperty";
    static constexpr std::string_view DefaultMember = "Value";
    // The wrapper knows its property by name only, so it counts as deleted once the name is gone
    // from the store, whichever wrapper removed it. If a property of that name is added again, an
    // old wrapper works again and shows the new one.
    bool IsDeleted() const { return !FDoc || FDoc->Closed || !FStore->FindCustom(FName); }
    // Invoke calls this for puts and methods but not for property reads, before the member's
    // function has touched the store.
    void BeforeChange(std::string_view member) const {
        if (FDoc) FDoc->CheckChange(member);
    }
    // Looks the property up afresh and dereferences without a check, relying on Invoke having
    // asked IsDeleted first. The reference holds only until Custom gains or loses an element.
    TCustomProperty& Prop() const { return *FStore->FindCustom(FName); }

    static const TMemberTable<TDocumentProperty>& Members() {
        // The position in the table sets the DISPID: Name is 1, Type 2, Value 3, Delete 4.
        // Reordering the entries changes the ids callers get from GetIDsOfNames. The same holds
        // for the other tables below.
        static const TMemberTable<TDocumentProperty> table = {
            {"Name",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) { return TVariant(o.Prop().Name); },
             {}},
            {"Type",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) { return TVariant(o.Prop().Type); },
             {}},
            {"Value", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return o.Prop().Value; },
             [](auto& o, auto&, const TVariant& v) {
                 TCustomProperty& p = o.Prop();
                 // When the conversion raises, the old value stays and the document is not marked
                 // as changed.
                 p.Value = Coerce(p.Type, v);
                 o.FDoc->NoteChanged();
             }},
            {"Delete",
             TMk::mkMethod,
             0,
             0,
             [](auto& o, auto&) {
                 // FName is the wrapper's own copy, so it stays valid while elements are erased.
                 // From then on IsDeleted answers true for this wrapper and for others of the same
                 // name.
                 std::erase_if(o.FStore->Custom,
                               [&](const TCustomProperty& p) { return SameName(p.Name, o.FName); });
                 o.FDoc->NoteChanged();
                 return TVariant();
             },
             {}},
        };
        return table;
    }

  private:
    TDocumentStateRef FDoc;
    TPropertyStoreRef FStore;
    // A name rather than a pointer, because adding or deleting other properties can move the
    // elements of Custom.
    std::string FName;
};

class TCustomDocumentProperties : public TOmObject<TCustomDocumentProperties> {
  public:
    TCustomDocumentProperties(TDocumentStateRef doc, TPropertyStoreRef store)
        : FDoc(std::move(doc)), FStore(std::move(store)) {}
    static constexpr std::string_view ClassName = "DocumentProperties";
    static constexpr std::string_view DefaultMember = "Item";
    // The collection lives as long as the document is open, even when it holds no properties.
    bool IsDeleted() const { return !FDoc || FDoc->Closed; }
    void BeforeChange(std::string_view member) const {
        if (FDoc) FDoc->CheckChange(member);
    }

    static const TMemberTable<TCustomDocumentProperties>& Members() {
        static const TMemberTable<TCustomDocumentProperties> table = {
            {"Count",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) {
                 return TVariant(static_cast<std::int32_t>(o.FStore->Custom.size()));
             },
             {}},
            {"Item",
             TMk::mkProperty,
             1,
             1,
             [](auto& o, const TArgs& a) { return o.Item(a.Value(0)); },
             {}},
            {"Add", TMk::mkMethod, 2, 5, [](auto& o, const TArgs& a) { return o.Add(a); }, {}},
        };
        return table;
    }

  private:
    TVariant Item(const TVariant& key) {
        std::string name;
        if (key.Type() == com::VT_BSTR || (key.Type() & ~com::VT_BYREF) == com::VT_BSTR) {
            name = key.AsString();
            if (!FStore->FindCustom(name))
                throw EOmError("The property \"" + name + "\" does not exist.");
            // Takes the stored spelling, since the lookup ignores case: a key "client" finds a
            // property stored as "Client" and goes on as "Client".
            name = FStore->FindCustom(name)->Name;
        } else {
            // A key that is not a text is read as a position from 1. With three properties, 3
            // gives Custom[2], while 0 and 4 raise.
            const std::int32_t i = key.AsInteger();
            if (i < 1 || i > static_cast<std::int32_t>(FStore->Custom.size())) RaiseNoMember();
            name = FStore->Custom[static_cast<std::size_t>(i - 1)].Name;
        }
        return ObjectValue(com::MakeComObject<TDocumentProperty>(FDoc, FStore, name).get());
    }

    // Add(Name, LinkToContent, Type, Value, LinkSource): linked properties are not kept.
    TVariant Add(const TArgs& a) {
        // Every check and conversion comes before the push_back, so an Add that raises leaves the
        // store and the changed state alone. The table admits calls with two arguments, but Type
        // and Value are needed too and raise here when omitted. A fifth argument is accepted and
        // not read.
        const std::string name = a.Str(0);
        if (name.empty()) throw EOmError("A property needs a name.");
        if (a.Bool(1, false)) throw EOmError("Linked properties are not supported.");
        // Keeps names unique with case ignored. The wrappers depend on this, because they find
        // their property by name alone.
        if (FStore->FindCustom(name))
            throw EOmError("A property named \"" + name + "\" already exists.");
        TCustomProperty p;
        p.Name = name;
        p.Type = a.Int(2);
        // Value would answer an empty variant for an omitted argument, so the omission has to be
        // caught before Coerce sees it.
        if (!a.Has(3)) throw EOmError("Argument not optional.");
        p.Value = Coerce(p.Type, a.Value(3));
        FStore->Custom.push_back(std::move(p));
        FDoc->NoteChanged();
        // Uses the local name because p has been moved into the store.
        return ObjectValue(com::MakeComObject<TDocumentProperty>(FDoc, FStore, name).get());
    }

    TDocumentStateRef FDoc;
    TPropertyStoreRef FStore;
};

// ---- built-in properties -------------------------------------------------------------

class TBuiltInProperty : public TOmObject<TBuiltInProperty> {
  public:
    TBuiltInProperty(TDocumentStateRef doc, TPropertyStoreRef store, std::int32_t index)
        : FDoc(std::move(doc)), FStore(std::move(store)), FIndex(index) {}
    // The custom property class uses the same name, so a call hook that goes by class and member
    // name cannot tell the two apart.
    static constexpr std::string_view ClassName = "DocumentProperty";
    static constexpr std::string_view DefaultMember = "Value";
    // There is no Delete here and a property without a value still exists, so only the document's
    // closing ends the wrapper.
    bool IsDeleted() const { return !FDoc || FDoc->Closed; }
    void BeforeChange(std::string_view member) const {
        if (FDoc) FDoc->CheckChange(member);
    }

    static const TMemberTable<TBuiltInProperty>& Members() {
        static const TMemberTable<TBuiltInProperty> table = {
            {"Name",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) { return TVariant(BuiltInPropertyName(o.FIndex)); },
             {}},
            {"Type",
             TMk::mkProperty,
             0,
             0,
             [](auto&, auto&) { return TVariant(msoPropertyTypeString); },
             {}},
            {"Value", TMk::mkProperty, 0, 0,
             [](auto& o, auto&) {
                 // Uses find rather than operator[], so that reading a property never set answers
                 // an empty text without adding an entry to the store.
                 const auto it = o.FStore->BuiltIn.find(o.FIndex);
                 return TVariant(it == o.FStore->BuiltIn.end() ? std::string() : it->second);
             },
             [](auto& o, auto&, const TVariant& v) {
                 // Whatever type is given is stored as text, in line with Type, which answers
                 // string for each built-in property.
                 o.FStore->BuiltIn[o.FIndex] = v.AsString();
                 o.FDoc->NoteChanged();
             }},
        };
        return table;
    }

  private:
    TDocumentStateRef FDoc;
    TPropertyStoreRef FStore;
    std::int32_t FIndex;
};

class TBuiltInDocumentProperties : public TOmObject<TBuiltInDocumentProperties> {
  public:
    TBuiltInDocumentProperties(TDocumentStateRef doc, TPropertyStoreRef store)
        : FDoc(std::move(doc)), FStore(std::move(store)) {}
    static constexpr std::string_view ClassName = "DocumentProperties";
    static constexpr std::string_view DefaultMember = "Item";
    bool IsDeleted() const { return !FDoc || FDoc->Closed; }
    void BeforeChange(std::string_view member) const {
        if (FDoc) FDoc->CheckChange(member);
    }

    static const TMemberTable<TBuiltInDocumentProperties>& Members() {
        static const TMemberTable<TBuiltInDocumentProperties> table = {
            {"Item",
             TMk::mkProperty,
             1,
             1,
             [](auto& o, const TArgs& a) {
                 std::int32_t index = 0;
                 const TVariant key = a.Value(0);
                 if ((key.Type() & ~com::VT_BYREF) == com::VT_BSTR) {
                     const std::string name = key.AsString();
                     // Runs to 21, the highest index IsModelledBuiltInProperty accepts. Indexes it
                     // rejects are skipped because their name may be empty and must not match a
                     // key. The loop ends at the first match.
                     for (std::int32_t i = 1; i <= 21 && index == 0; ++i)
                         if (IsModelledBuiltInProperty(i) && SameName(BuiltInPropertyName(i), name))
                             index = i;
                 } else {
                     index = key.AsInteger();
                 }
                 // Covers both kinds of key: a name that matched nothing leaves index at 0, and a
                 // number such as 6 or 22 is not modelled, so each of them raises.
                 if (!IsModelledBuiltInProperty(index)) RaiseNoMember();
                 return ObjectValue(
                     com::MakeComObject<TBuiltInProperty>(o.FDoc, o.FStore, index).get());
             },
             {}},
        };
        return table;
    }

  private:
    TDocumentStateRef FDoc;
    TPropertyStoreRef FStore;
};

// ---- custom XML parts ----------------------------------------------------------------

class TCustomXMLNode : public TOmObject<TCustomXMLNode> {
  public:
    TCustomXMLNode(TDocumentStateRef doc, TCustomXmlItemRef item)
        : FDoc(std::move(doc)), FItem(std::move(item)) {}
    static constexpr std::string_view ClassName = "CustomXMLNode";
    // Without a default member Invoke does not translate DISPID_VALUE, and a call on the bare
    // object answers DISP_E_MEMBERNOTFOUND.
    static constexpr std::string_view DefaultMember = {};
    // The item is shared with the part the node came from, so deleting the part through any
    // wrapper ends the node as well.
    bool IsDeleted() const { return !FDoc || FDoc->Closed || FItem->Deleted; }
    void BeforeChange(std::string_view member) const {
        if (FDoc) FDoc->CheckChange(member);
    }

    static const TMemberTable<TCustomXMLNode>& Members() {
        static const TMemberTable<TCustomXMLNode> table = {
            {"Text",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) { return TVariant(o.FItem->ElementText); },
             {}},
            {"NamespaceURI",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) { return TVariant(o.FItem->NamespaceUri); },
             {}},
        };
        return table;
    }

  private:
    TDocumentStateRef FDoc;
    TCustomXmlItemRef FItem;
};

class TCustomXMLPart : public TOmObject<TCustomXMLPart> {
  public:
    TCustomXMLPart(TDocumentStateRef doc, TCustomXmlStoreRef store, TCustomXmlItemRef item)
        : FDoc(std::move(doc)), FStore(std::move(store)), FItem(std::move(item)) {}
    static constexpr std::string_view ClassName = "CustomXMLPart";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const { return !FDoc || FDoc->Closed || FItem->Deleted; }
    void BeforeChange(std::string_view member) const {
        if (FDoc) FDoc->CheckChange(member);
    }

    static const TMemberTable<TCustomXMLPart>& Members() {
        static const TMemberTable<TCustomXMLPart> table = {
            {"DocumentElement",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) {
                 // Each read makes a new node object, so two reads of DocumentElement give
                 // different objects over the same item.
                 return ObjectValue(com::MakeComObject<TCustomXMLNode>(o.FDoc, o.FItem).get());
             },
             {}},
            {"XML",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) { return TVariant(o.FItem->Xml); },
             {}},
            {"NamespaceURI",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) { return TVariant(o.FItem->NamespaceUri); },
             {}},
            {"Id", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return TVariant(o.FItem->Id); }, {}},
            {"Delete",
             TMk::mkMethod,
             0,
             0,
             [](auto& o, auto&) {
                 // The flag is needed besides the removal: nodes, other part wrappers and
                 // selections keep the item alive through their own references, and the flag is
                 // what tells them it is gone.
                 o.FItem->Deleted = true;
                 // Compares pointers, not contents, so another part with the same XML stays.
                 std::erase(o.FStore->Items, o.FItem);
                 o.FDoc->NoteChanged();
                 return TVariant();
             },
             {}},
        };
        return table;
    }

  private:
    TDocumentStateRef FDoc;
    TCustomXmlStoreRef FStore;
    TCustomXmlItemRef FItem;
};

// A list of parts: the document's collection (live) or a selection (fixed at the time
// it was made).
class TCustomXMLParts : public TOmObject<TCustomXMLParts> {
  public:
    TCustomXMLParts(TDocumentStateRef doc, TCustomXmlStoreRef store,
                    std::optional<std::string> selectedNs = {})
        : FDoc(std::move(doc)), FStore(std::move(store)) {
        if (selectedNs) {
            // Created before the search, so a namespace that matches nothing gives an empty
            // selection and not the live collection, which is what an unset FSelection means.
            FSelection.emplace();
            for (const auto& item : FStore->Items)
                if (item->NamespaceUri == *selectedNs) FSelection->push_back(item);
        }
    }
    static constexpr std::string_view ClassName = "CustomXMLParts";
    static constexpr std::string_view DefaultMember = "Item";
    bool IsDeleted() const { return !FDoc || FDoc->Closed; }
    void BeforeChange(std::string_view member) const {
        if (FDoc) FDoc->CheckChange(member);
    }

    std::vector<TCustomXmlItemRef> Items() const {
        // Answers a copy of the list. Deleted parts drop out of a selection and the later ones
        // move up: with A, B and C selected and B deleted, Count is 2 and Item(2) is C. Parts
        // added later do not join a selection.
        if (!FSelection) return FStore->Items;
        std::vector<TCustomXmlItemRef> live;
        for (const auto& i : *FSelection)
            if (!i->Deleted) live.push_back(i);
        return live;
    }

    static const TMemberTable<TCustomXMLParts>& Members() {
        static const TMemberTable<TCustomXMLParts> table = {
            {"Count",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) { return TVariant(static_cast<std::int32_t>(o.Items().size())); },
             {}},
            {"Item",
             TMk::mkProperty,
             1,
             1,
             [](auto& o, const TArgs& a) {
                 // One snapshot serves both the range check and the access, so the two agree. The
                 // key is read as a number from 1; parts are not looked up by Id or namespace
                 // here.
                 const auto items = o.Items();
                 const std::int32_t i = a.Int(0);
                 if (i < 1 || i > static_cast<std::int32_t>(items.size())) RaiseNoMember();
                 return ObjectValue(com::MakeComObject<TCustomXMLPart>(
                                        o.FDoc, o.FStore, items[static_cast<std::size_t>(i - 1)])
                                        .get());
             },
             {}},
            {"Add",
             TMk::mkMethod,
             0,
             2,
             [](auto& o, const TArgs& a) {
                 if (o.FSelection) throw EOmError("Parts cannot be added to a selection.");
                 // The XML is parsed before the store is touched, so if parsing raises, no part is
                 // added and the document is not marked as changed. A second argument is accepted
                 // and not read.
                 TCustomXmlItemRef item = MakeCustomXmlItem(a.Str(0, ""));
                 o.FStore->Items.push_back(item);
                 o.FDoc->NoteChanged();
                 return ObjectValue(
                     com::MakeComObject<TCustomXMLPart>(o.FDoc, o.FStore, item).get());
             },
             {}},
            {"SelectByNamespace",
             TMk::mkMethod,
             1,
             1,
             [](auto& o, const TArgs& a) {
                 // The new selection is drawn from the document's whole store, even when called on
                 // a selection. Namespaces are compared exactly, unlike property names, which
                 // ignore case. Being a method, it passes through BeforeChange although it changes
                 // nothing.
                 return ObjectValue(
                     com::MakeComObject<TCustomXMLParts>(o.FDoc, o.FStore, a.Str(0)).get());
             },
             {}},
        };
        return table;
    }

  private:
    TDocumentStateRef FDoc;
    TCustomXmlStoreRef FStore;
    // Unset for the document's live collection, set (possibly empty) for a selection.
    std::optional<std::vector<TCustomXmlItemRef>> FSelection;
};

}  // namespace

bool IsModelledBuiltInProperty(std::int32_t index) {
    // Accepts 1 to 5, 7 and 18 to 21. An index added here also needs a text in
    // BuiltInPropertyName, or Item will not find it by name, and one above 21 needs a longer
    // search loop in Item.
    return (index >= 1 && index <= 5) || index == 7 || (index >= 18 && index <= 21);
}

std::string BuiltInPropertyName(std::int32_t index) {
    switch (index) {
        case bipTitle:
            return "Title";
        case bipSubject:
            return "Subject";
        case bipAuthor:
            return "Author";
        case bipKeywords:
            return "Keywords";
        case bipComments:
            return "Comments";
        case bipLastAuthor:
            return "Last author";
        case bipCategory:
            return "Category";
        case bipFormat:
            return "Format";
        case bipManager:
            return "Manager";
        case bipCompany:
            return "Company";
        default:
            return {};
    }
}

TCustomProperty* TPropertyStore::FindCustom(std::string_view name) {
    // Answers a pointer into Custom, valid only until the list changes, or nullptr when no
    // property has the name.
    for (TCustomProperty& p : Custom)
        if (SameName(p.Name, name)) return &p;
    return nullptr;
}

TCustomXmlItemRef MakeCustomXmlItem(std::string xml) {
    // Parsed once, while xml still holds the text; it is moved into the item further down. The
    // wrappers read the namespace and text kept here and do not parse again.
    const std::unique_ptr<TXmlNode> root = ParseXml(xml);
    auto item = std::make_shared<TCustomXmlItem>();
    item->NamespaceUri = root->Ns;
    item->ElementText = root->InnerText();
    item->Xml = std::move(xml);
    // A new id for each item, so adding the same XML twice gives two parts that can be told apart.
    item->Id = rtl::GuidToString(rtl::NewGuid());
    return item;
}

com::TComPtr<com::IDispatch> NewCustomDocumentProperties(TDocumentStateRef doc,
                                                         TPropertyStoreRef store) {
    return com::MakeComObject<TCustomDocumentProperties>(std::move(doc), std::move(store));
}

com::TComPtr<com::IDispatch> NewBuiltInDocumentProperties(TDocumentStateRef doc,
                                                          TPropertyStoreRef store) {
    return com::MakeComObject<TBuiltInDocumentProperties>(std::move(doc), std::move(store));
}

com::TComPtr<com::IDispatch> NewCustomXMLParts(TDocumentStateRef doc, TCustomXmlStoreRef store) {
    // No namespace is passed, which makes this the live collection and not a selection.
    return com::MakeComObject<TCustomXMLParts>(std::move(doc), std::move(store));
}

// ---- file dialog and command bars ----------------------------------------------------

const TMemberTable<TFileDialog>& TFileDialog::Members() {
    static const TMemberTable<TFileDialog> table = {
        {"Type", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return TVariant(o.Type); }, {}},
        {"InitialFileName", TMk::mkProperty, 0, 0,
         [](auto& o, auto&) { return TVariant(o.InitialFileName); },
         [](auto& o, auto&, const TVariant& v) { o.InitialFileName = v.AsString(); }},
        {"Show",
         TMk::mkMethod,
         0,
         0,
         [](auto& o, auto&) {
             // Each Show replaces the earlier choice, so a Cancel also clears a path chosen
             // before. Without an Answer function the dialog counts as cancelled.
             o.Chosen = o.Answer ? o.Answer(o.InitialFileName) : std::nullopt;
             // -1 when a path was chosen, 0 for Cancel.
             return TVariant(static_cast<std::int32_t>(o.Chosen ? -1 : 0));
         },
         {}},
        {"Execute",
         TMk::mkMethod,
         0,
         0,
         [](auto& o, auto&) {
             // Needs a Show that ended with a path. The choice is not cleared afterwards, so a
             // second Execute acts on the same path again.
             if (!o.Chosen) throw EOmError("No file was chosen.");
             if (o.Action) o.Action(*o.Chosen);
             return TVariant();
         },
         {}},
    };
    return table;
}

const TMemberTable<TCommandBars>& TCommandBars::Members() {
    static const TMemberTable<TCommandBars> table = {
        {"GetEnabledMso",
         TMk::mkMethod,
         1,
         1,
         [](auto& o, const TArgs& a) {
             const std::string id = a.Str(0);
             // A control counts as enabled unless a Disabled function is set and answers true for
             // its id.
             return TVariant(!(o.Disabled && o.Disabled(id)));
         },
         {}},
    };
    return table;
}

}  // namespace om
