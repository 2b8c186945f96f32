// Outlook's items with their MAPI properties, user properties, attachments and
// recipients.

#include <algorithm>
#include <charconv>

#include "platform/com/LateBound.h"
#include "platform/om/outlook/OutlookObjects.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"

namespace om::outlook {

namespace {

using com::TVariant;
using TMk = TMemberKind;

// Implements the items and their parts as late-bound automation objects. Each class publishes a
// static member table whose entries pair a name and argument limits with a function on the object.
// Collections and property accessors are made anew on each read, but work on the item's own lists
// or on a shared property store, so changes made through one show in the next. Property names are
// parsed into keys before they reach a store. Items also fire their events, and a callback can be
// planted to run ahead of the next call on an item.
template <class T>
TVariant Obj(const com::TComPtr<T>& p) {
    return TVariant(static_cast<com::IDispatch*>(p.get()));
}

// A typed null object, so that a caller receives an object reference to nothing rather than an
// empty value.
TVariant Nothing() {
    return TVariant(static_cast<com::IDispatch*>(nullptr));
}

[[noreturn]] void RaiseIndex() {
    throw EOmError("Array index out of bounds.");
}

[[noreturn]] void RaiseNotSupported(std::string_view member) {
    throw EOmError("The property or method \"" + std::string(member) +
                   "\" is not supported by this item.");
}

// Turns the 1-based index of automation collections into a vector index. With a count of 3, 1
// gives 0 and 3 gives 2, while 0 and 4 raise. Testing for values below 1 first keeps a negative
// number from becoming a huge unsigned one in the second test.
std::size_t IndexArg(const TArgs& a, std::size_t count) {
    const std::int32_t i = a.Int(0);
    if (i < 1 || static_cast<std::size_t>(i) > count) RaiseIndex();
    return static_cast<std::size_t>(i - 1);
}

// Accepts exactly the given number of hex digits and nothing else. Comparing end with the end of
// the text refuses input such as "12G4", where from_chars stops early without an error.
std::optional<std::uint32_t> ParseHex(std::string_view text, std::size_t digits) {
    if (text.size() != digits) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The string types 001E (8-bit) and 001F (Unicode) name one property.
std::uint32_t UnifyStringType(std::uint32_t tag) {
    // The low 16 bits are the type and the high 16 the property, so 0x1234001E becomes 0x1234001F.
    // Other types pass unchanged.
    return (tag & 0xFFFF) == 0x001E ? (tag & 0xFFFF0000u) | 0x001F : tag;
}

}  // namespace

// ---- properties -------------------------------------------------------------------------

TPropKey TPropKey::FromTag(std::uint32_t tag) {
    TPropKey k;
    k.Form = TForm::pkTag;
    k.Tag = UnifyStringType(tag);
    return k;
}

// Packs id and type the way a tag does: id 0x8501 with type 0x001E gives 0x8501001E, which
// unifying turns into 0x8501001F.
TPropKey TPropKey::FromId(const com::GUID& set, std::uint16_t id, std::uint16_t type) {
    TPropKey k;
    k.Form = TForm::pkId;
    k.Set = set;
    k.Tag = UnifyStringType(std::uint32_t{id} << 16 | type);
    return k;
}

// The name is kept as given. Whoever wants a lower-cased header name converts it beforehand, as
// the driver's Deliver does.
TPropKey TPropKey::FromString(const com::GUID& set, std::string name) {
    TPropKey k;
    k.Form = TForm::pkString;
    k.Set = set;
    k.Name = std::move(name);
    return k;
}

// Understands three forms after the namespace: "proptag/0x" with eight hex digits, "id/{guid}/"
// with eight hex digits, and "string/{guid}/" with a name. Anything else gives nullopt, which the
// accessor turns into an error.
std::optional<TPropKey> ParseSchemaName(std::string_view schema) {
    if (!rtl::StartsText(MapiNamespace, schema)) return std::nullopt;
    std::string_view rest = schema.substr(MapiNamespace.size());
    // Removes the prefix from rest only when it matches, so the forms can be tried one after the
    // other on the same text.
    const auto cut = [&](std::string_view prefix) {
        if (!rtl::StartsText(prefix, rest)) return false;
        rest.remove_prefix(prefix.size());
        return true;
    };
    if (cut("proptag/0x")) {
        const auto tag = ParseHex(rest, 8);
        if (!tag) return std::nullopt;
        return TPropKey::FromTag(*tag);
    }
    const bool byId = cut("id/");
    if (!byId && !cut("string/")) return std::nullopt;
    // A GUID in braces takes 38 characters, so the slash after it must be at index 38, and 39
    // characters are the least that can hold both.
    if (rest.size() < 39 || rest[38] != '/') return std::nullopt;
    const auto set = rtl::StringToGuid(rest.substr(0, 38));
    // Only the braced spelling counts, whatever else StringToGuid may accept.
    if (!set || rest.front() != '{') return std::nullopt;
    rest.remove_prefix(39);
    if (!byId) {
        // The name is all that remains, further slashes included, but it must not be empty.
        if (rest.empty()) return std::nullopt;
        return TPropKey::FromString(*set, std::string(rest));
    }
    const auto idType = ParseHex(rest, 8);
    if (!idType) return std::nullopt;
    // The eight digits hold the id first and the type second: "8501001F" gives id 0x8501 and type
    // 0x001F.
    return TPropKey::FromId(*set, static_cast<std::uint16_t>(*idType >> 16),
                            static_cast<std::uint16_t>(*idType & 0xFFFF));
}

// Appends the name unchecked. Whether it can be a header name is decided when SetProperty receives
// the schema.
std::string InternetHeaderSchema(std::string_view name) {
    return std::string(MapiNamespace) + "string/" + rtl::GuidToString(PS_INTERNET_HEADERS) + "/" +
           std::string(name);
}

std::string TagSchema(std::uint32_t tag) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string digits(8, '0');
    // Fills the digits from the right, taking the lowest four bits each time, so leading zeros
    // stay: 0x0E070003 gives "0E070003".
    for (int i = 7; i >= 0; --i, tag >>= 4) digits[static_cast<std::size_t>(i)] = hex[tag & 0xF];
    return std::string(MapiNamespace) + "proptag/0x" + digits;
}

// The pointer leads into the store itself and is null for an unknown key. Use it before the next
// Set or Remove, which may move or destroy the value.
const com::TVariant* TPropertyStore::Find(const TPropKey& key) const {
    for (const auto& [k, v] : FProps)
        if (k == key) return &v;
    return nullptr;
}

// Overwrites the value in place when the key exists, so a key occurs at most once and Find has a
// single answer.
void TPropertyStore::Set(const TPropKey& key, com::TVariant value) {
    for (auto& [k, v] : FProps)
        if (k == key) {
            v = std::move(value);
            return;
        }
    FProps.emplace_back(key, std::move(value));
}

bool TPropertyStore::Remove(const TPropKey& key) {
    return std::erase_if(FProps, [&](const auto& p) { return p.first == key; }) > 0;
}

// Follows the field names of RFC 5322: printable ASCII from 33 to 126 without the colon. Spaces,
// control characters and bytes above 126 fail, whether char is signed or not.
bool IsHeaderFieldName(std::string_view name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return c > 32 && c < 127 && c != ':'; });
}

com::TVariant TOlPropertyAccessor::GetProperty(const std::string& schema) const {
    const auto key = ParseSchemaName(schema);
    if (!key)
        throw EOmError("The property \"" + schema +
                       "\" cannot be parsed or has an invalid format.");
    // Returns a copy. A property that was never set raises an error instead of giving an empty
    // value, so callers have to expect the exception.
    if (const com::TVariant* v = FStore->Find(*key)) return *v;
    throw EOmError("The property \"" + schema + "\" is unknown or cannot be found.");
}

void TOlPropertyAccessor::SetProperty(const std::string& schema, const com::TVariant& value) {
    const auto key = ParseSchemaName(schema);
    if (!key)
        throw EOmError("The property \"" + schema +
                       "\" cannot be parsed or has an invalid format.");
    // Internet headers become header lines of the sent message: nothing may smuggle a
    // line of its own into it.
    if (key->Form == TPropKey::TForm::pkString && key->Set == PS_INTERNET_HEADERS) {
        // This check also keeps line breaks out of the name, since CR and LF lie below 33. The
        // value needs its own check, as it may contain spaces and colons.
        if (!IsHeaderFieldName(key->Name))
            throw EOmError("\"" + key->Name + "\" is not a valid internet header name.");
        if (value.AsString().find_first_of("\r\n") != std::string::npos)
            throw EOmError("The value of the internet header \"" + key->Name +
                           "\" holds a line break.");
    }
    FStore->Set(*key, value);
}

// An entry gives name, kind, least and greatest argument count, the getter or method, and last the
// setter, which is left empty where there is none.
const TMemberTable<TOlPropertyAccessor>& TOlPropertyAccessor::Members() {
    static const TMemberTable<TOlPropertyAccessor> table = {
        {"GetProperty",
         TMk::mkMethod,
         1,
         1,
         [](auto& o, const TArgs& a) { return o.GetProperty(a.Str(0)); },
         {}},
        {"SetProperty",
         TMk::mkMethod,
         2,
         2,
         [](auto& o, const TArgs& a) {
             o.SetProperty(a.Str(0), a.Value(1));
             return TVariant();
         },
         {}},
    };
    return table;
}

// ---- user properties --------------------------------------------------------------------

const TMemberTable<TOlUserProperty>& TOlUserProperty::Members() {
    static const TMemberTable<TOlUserProperty> table = {
        {"Name", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return TVariant(o.Name); }, {}},
        {"Type", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return TVariant(o.Type); }, {}},
        {"Value", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return TVariant(o.Value); },
         [](auto& o, auto&, const TVariant& v) { o.Value = v.AsString(); }},
    };
    return table;
}

com::HRESULT TOlUserProperty::Invoke(com::DISPID id, const com::IID& iid, com::LCID locale,
                                     std::uint16_t flags, com::DISPPARAMS* params,
                                     com::VARIANT* result, com::EXCEPINFO* excepInfo,
                                     std::uint32_t* argErr) {
    // Flags is reached by its dispatch id alone and is missing from the member table, so it is
    // answered here by hand. All other ids take the usual route.
    if (id != FlagsDispId)
        return TOmObject::Invoke(id, iid, locale, flags, params, result, excepInfo, argErr);
    // Checked by hand because this path does not go through the base class: a client may still
    // hold a property that was removed from its item.
    if (Removed) {
        FillExcepInfo(excepInfo, DeletedObjectText);
        return com::DISP_E_EXCEPTION;
    }
    // A put is looked for before a get, and needs exactly one argument, named DISPID_PROPERTYPUT
    // as COM prescribes for property puts.
    if (flags & com::DISPATCH_PROPERTYPUT) {
        if (params == nullptr || params->cArgs != 1 || params->cNamedArgs != 1 ||
            params->rgdispidNamedArgs == nullptr ||
            params->rgdispidNamedArgs[0] != com::DISPID_PROPERTYPUT)
            return com::DISP_E_PARAMNOTFOUND;
        if (FailFlagsPut) return com::E_FAIL;
        // Only VT_INT is taken, with no conversion. The getter below answers VT_I4, so a value
        // that was read cannot be passed back in the same VARIANT type.
        if (params->rgvarg[0].vt != com::VT_INT) return com::DISP_E_TYPEMISMATCH;
        Flags = params->rgvarg[0].intVal;
        return com::S_OK;
    }
    if ((flags & com::DISPATCH_PROPERTYGET) == 0) return com::DISP_E_MEMBERNOTFOUND;
    if (FailFlagsGet) return com::E_FAIL;
    if (result) {
        // Clearing releases what the VARIANT held, so the caller must pass an initialised one. A
        // null result is allowed and the call still succeeds.
        com::VariantClear(result);
        result->vt = com::VT_I4;
        result->lVal = Flags;
    }
    return com::S_OK;
}

namespace {

// A view on the item's user properties without a list of its own. It holds a counted reference, so
// the item lives as long as a client keeps the collection.
class TOlUserProperties : public TOmObject<TOlUserProperties> {
  public:
    explicit TOlUserProperties(TOlItem& item) : FItem(&item) {}
    static constexpr std::string_view ClassName = "UserProperties";
    static constexpr std::string_view DefaultMember = "Item";
    bool IsDeleted() const { return FItem->IsDeleted(); }

    static const TMemberTable<TOlUserProperties>& Members() {
        static const TMemberTable<TOlUserProperties> table = {
            {"Count",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) {
                 return TVariant(static_cast<std::int32_t>(o.FItem->UserProperties().size()));
             },
             {}},
            {"Item",
             TMk::mkMethod,
             1,
             1,
             [](auto& o, const TArgs& a) {
                 const auto& list = o.FItem->UserProperties();
                 const TVariant key = a.Value(0);
                 // A string is looked up as a name and anything else as a 1-based position. A name
                 // that is not there raises, whereas Find returns Nothing for it.
                 if (key.Type() == com::VT_BSTR) {
                     if (auto p = o.FItem->FindUserProperty(key.AsString())) return Obj(p);
                     RaiseIndex();
                 }
                 return Obj(list[IndexArg(a, list.size())]);
             },
             {}},
            // Find(Name, Custom)
            {"Find",
             TMk::mkMethod,
             1,
             2,
             [](auto& o, const TArgs& a) {
                 auto p = o.FItem->FindUserProperty(a.Str(0));
                 return p ? Obj(p) : Nothing();
             },
             {}},
            // Add(Name, Type, AddToFolderFields, DisplayFormat)
            {"Add",
             TMk::mkMethod,
             2,
             4,
             [](auto& o, const TArgs& a) {
                 // Only name and type are used. The folder and format arguments are accepted so
                 // that full calls work, but have no effect.
                 return Obj(o.FItem->AddUserProperty(a.Str(0), a.Int(1)));
             },
             {}},
            {"Remove",
             TMk::mkMethod,
             1,
             1,
             [](auto& o, const TArgs& a) {
                 // Takes a position only. IndexArg has checked it, as RemoveUserProperty itself
                 // does not.
                 o.FItem->RemoveUserProperty(IndexArg(a, o.FItem->UserProperties().size()));
                 return TVariant();
             },
             {}},
        };
        return table;
    }

  private:
    com::TComPtr<TOlItem> FItem;
};

// ---- attachments ----------------------------------------------------------------------

class TOlAttachments : public TOmObject<TOlAttachments> {
  public:
    explicit TOlAttachments(TOlItem& item) : FItem(&item) {}
    static constexpr std::string_view ClassName = "Attachments";
    static constexpr std::string_view DefaultMember = "Item";
    bool IsDeleted() const { return FItem->IsDeleted(); }

    static const TMemberTable<TOlAttachments>& Members() {
        static const TMemberTable<TOlAttachments> table = {
            {"Count",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) {
                 return TVariant(static_cast<std::int32_t>(o.FItem->Attachments().size()));
             },
             {}},
            {"Item",
             TMk::mkMethod,
             1,
             1,
             [](auto& o, const TArgs& a) {
                 const auto& list = o.FItem->Attachments();
                 return Obj(list[IndexArg(a, list.size())]);
             },
             {}},
            // Add(Source, Type, Position, DisplayName): always appended at the end.
            {"Add",
             TMk::mkMethod,
             1,
             4,
             [](auto& o, const TArgs& a) {
                 // The type defaults to 1, and an empty display name makes AddAttachment use the
                 // file name. The position argument is not read.
                 return Obj(o.FItem->AddAttachment(a.Str(0), a.Int(1, 1), a.Str(3, "")));
             },
             {}},
        };
        return table;
    }

  private:
    com::TComPtr<TOlItem> FItem;
};

// ---- recipients -----------------------------------------------------------------------

class TOlRecipients : public TOmObject<TOlRecipients> {
  public:
    explicit TOlRecipients(TOlItem& item) : FItem(&item) {}
    static constexpr std::string_view ClassName = "Recipients";
    static constexpr std::string_view DefaultMember = "Item";
    bool IsDeleted() const { return FItem->IsDeleted(); }

    static const TMemberTable<TOlRecipients>& Members() {
        static const TMemberTable<TOlRecipients> table = {
            {"Count",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) {
                 return TVariant(static_cast<std::int32_t>(o.FItem->Recipients().size()));
             },
             {}},
            {"Item",
             TMk::mkMethod,
             1,
             1,
             [](auto& o, const TArgs& a) {
                 const auto& list = o.FItem->Recipients();
                 return Obj(list[IndexArg(a, list.size())]);
             },
             {}},
        };
        return table;
    }

  private:
    com::TComPtr<TOlItem> FItem;
};

// GetExchangeUser and GetExchangeDistributionList.
class TOlExchangeObject : public TOmObject<TOlExchangeObject> {
  public:
    explicit TOlExchangeObject(std::string smtp) : FSmtp(std::move(smtp)) {}
    static constexpr std::string_view ClassName = "ExchangeUser";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const { return false; }
    static const TMemberTable<TOlExchangeObject>& Members() {
        static const TMemberTable<TOlExchangeObject> table = {
            {"PrimarySmtpAddress",
             TMk::mkProperty,
             0,
             0,
             [](auto& o, auto&) { return TVariant(o.FSmtp); },
             {}},
        };
        return table;
    }

  private:
    std::string FSmtp;
};

}  // namespace

TOlAddressEntry::TOlAddressEntry(TAddressBookEntry entry)
    : FEntry(std::move(entry)), FProps(std::make_shared<TPropertyStore>()) {
    // When the address is not readable the property is left unset, so reading it through the
    // accessor raises an error. Entries of type EX keep their SMTP address in a separate field,
    // while for others Address is used.
    if (FEntry.SmtpReadable)
        FProps->Set(TPropKey::FromTag(PR_SMTP_ADDRESS),
                    TVariant(SameName(FEntry.Type, "EX") ? FEntry.Smtp : FEntry.Address));
}

const TMemberTable<TOlAddressEntry>& TOlAddressEntry::Members() {
    static const TMemberTable<TOlAddressEntry> table = {
        {"Name", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return TVariant(o.FEntry.Name); }, {}},
        {"Type", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return TVariant(o.FEntry.Type); }, {}},
        {"Address",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return TVariant(o.FEntry.Address); },
         {}},
        {"PropertyAccessor",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return Obj(com::MakeComObject<TOlPropertyAccessor>(o.FProps)); },
         {}},
        {"GetExchangeUser",
         TMk::mkMethod,
         0,
         0,
         [](auto& o, auto&) {
             // Answers only for an EX entry that is no distribution list.
             // GetExchangeDistributionList is its counterpart, so at most one of the two returns
             // an object.
             if (!SameName(o.FEntry.Type, "EX") || o.FEntry.DistributionList) return Nothing();
             return Obj(com::MakeComObject<TOlExchangeObject>(o.FEntry.Smtp));
         },
         {}},
        {"GetExchangeDistributionList",
         TMk::mkMethod,
         0,
         0,
         [](auto& o, auto&) {
             if (!SameName(o.FEntry.Type, "EX") || !o.FEntry.DistributionList) return Nothing();
             return Obj(com::MakeComObject<TOlExchangeObject>(o.FEntry.Smtp));
         },
         {}},
    };
    return table;
}

TOlRecipient::TOlRecipient(TOlApplication& app, std::string name, std::int32_t type)
    : Name(std::move(name)), Type(type), FApp(&app), FProps(std::make_shared<TPropertyStore>()) {}

// Looks the name up in the application's address book first. A failure returns false and changes
// nothing, so the result of an earlier success stays.
bool TOlRecipient::Resolve() {
    const TAddressBookEntry* found = FApp->LookUp(Name);
    TAddressBookEntry oneOff;
    if (!found && Name.find('@') != std::string::npos) {
        // An SMTP address typed in full resolves to itself.
        oneOff.Name = Name;
        oneOff.Address = Name;
        // Points to a local, which is fine because everything below copies what it needs before
        // the method returns.
        found = &oneOff;
    }
    if (!found) return false;
    Resolved = true;
    Address = found->Address;
    Entry = com::MakeComObject<TOlAddressEntry>(*found);
    // Set on the recipient's own store as well, so a client can read the address here without
    // going through AddressEntry. Both places follow the same rule.
    if (found->SmtpReadable)
        FProps->Set(TPropKey::FromTag(PR_SMTP_ADDRESS),
                    TVariant(SameName(found->Type, "EX") ? found->Smtp : found->Address));
    return true;
}

const TMemberTable<TOlRecipient>& TOlRecipient::Members() {
    static const TMemberTable<TOlRecipient> table = {
        {"Name", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return TVariant(o.Name); }, {}},
        {"Address", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return TVariant(o.Address); }, {}},
        {"Type", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return TVariant(o.Type); },
         [](auto& o, auto&, const TVariant& v) { o.Type = v.AsInteger(); }},
        {"Resolved",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return TVariant(o.Resolved); },
         {}},
        {"Resolve", TMk::mkMethod, 0, 0, [](auto& o, auto&) { return TVariant(o.Resolve()); }, {}},
        {"AddressEntry",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return o.Entry ? Obj(o.Entry) : Nothing(); },
         {}},
        {"PropertyAccessor",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return Obj(com::MakeComObject<TOlPropertyAccessor>(o.FProps)); },
         {}},
    };
    return table;
}

// ---- attachments ----------------------------------------------------------------------

const TMemberTable<TOlAttachment>& TOlAttachment::Members() {
    static const TMemberTable<TOlAttachment> table = {
        {"FileName",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return TVariant(o.FileName); },
         {}},
        {"DisplayName", TMk::mkProperty, 0, 0,
         [](auto& o, auto&) { return TVariant(o.DisplayName); },
         [](auto& o, auto&, const TVariant& v) { o.DisplayName = v.AsString(); }},
        {"Type", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return TVariant(o.Type); }, {}},
        {"PropertyAccessor",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return Obj(com::MakeComObject<TOlPropertyAccessor>(o.FProps)); },
         {}},
        {"SaveAsFile",
         TMk::mkMethod,
         1,
         1,
         [](auto& o, const TArgs& a) {
             // Other types raise before the file system is touched.
             if (o.Type != 1 && o.Type != 5)
                 throw EOmError("Only attachments that hold their file can be saved.");
             // The mode 0600 lets only the file's owner read and write it.
             rtl::WriteFileAtomic(a.Str(0), o.Bytes, 0600);
             return TVariant();
         },
         {}},
        {"Delete",
         TMk::mkMethod,
         0,
         0,
         [](auto& o, auto&) {
             // Raised before anything changes, so after a simulated failure the attachment is
             // still in the item's list.
             if (o.FailDelete) throw EOmError("The attachment cannot be deleted.");
             auto& list = o.FItem->Attachments();
             // Compares objects, not names, so of two attachments with the same file name only
             // this one goes. The list is fetched through FItem before Detach is called.
             std::erase_if(list, [&](const auto& p) { return p.get() == &o; });
             o.Detach();
             return TVariant();
         },
         {}},
    };
    return table;
}

// ---- items ----------------------------------------------------------------------------

TOlItem::TOlItem(TOlApplication& app, TItemKind kind)
    : FApp(&app), FKind(kind), FProps(std::make_shared<TPropertyStore>()) {
    // Sets the class a new item of the kind starts with. It may change later: the driver assigns
    // another one to meeting responses.
    switch (kind) {
        case TItemKind::ikMail:
            Class = olMail;
            break;
        case TItemKind::ikAppointment:
            Class = olAppointment;
            break;
        case TItemKind::ikMeeting:
            Class = olMeetingRequest;
            break;
        case TItemKind::ikTask:
            Class = olTask;
            break;
        case TItemKind::ikReport:
            Class = olReport;
            break;
    }
    // Only mails and meetings start with a flags property. The other kinds have none, so Unsent
    // judges them by their EntryID.
    if (kind == TItemKind::ikMail || kind == TItemKind::ikMeeting)
        FProps->Set(TPropKey::FromTag(PR_MESSAGE_FLAGS), TVariant(MSGFLAG_UNSENT));
    FEditor = app.Word().NewDetachedDocument();
    // FEvents stays null for kinds without events, and the Fire methods test for that.
    if (HasEvents()) FEvents = FPoints.Add(IID_ItemEvents);
}

TOlItem::~TOlItem() = default;

// The class derives from all three item interfaces, so the cast alone would succeed for each. This
// restricts the answer to the one matching the item's kind, so that clients can tell kinds apart
// by asking.
void* TOlItem::GetInterface(const com::IID& iid) {
    const bool answers =
        (iid == IOlMailItem::InterfaceId && FKind == TItemKind::ikMail) ||
        (iid == IOlAppointmentItem::InterfaceId && FKind == TItemKind::ikAppointment) ||
        (iid == IOlMeetingItem::InterfaceId && FKind == TItemKind::ikMeeting);
    if (iid == IOlMailItem::InterfaceId || iid == IOlAppointmentItem::InterfaceId ||
        iid == IOlMeetingItem::InterfaceId)
        return answers ? TOmObject::GetInterface(iid) : nullptr;
    // An item without events must not look like an event source, so the container interface is
    // hidden as well.
    if (iid == com::IConnectionPointContainer::InterfaceId && !HasEvents()) return nullptr;
    if (iid == com::IDispatch::InterfaceId) return Dispatch();
    return TOmObject::GetInterface(iid);
}

// Each item interface brings its own IDispatch base, so a direct cast would be ambiguous. Choosing
// by kind gives the same pointer on each request. Tasks and reports use the mail's, although
// GetInterface denies them IOlMailItem.
com::IDispatch* TOlItem::Dispatch() {
    switch (FKind) {
        case TItemKind::ikAppointment:
            return static_cast<IOlAppointmentItem*>(this);
        case TItemKind::ikMeeting:
            return static_cast<IOlMeetingItem*>(this);
        default:
            return static_cast<IOlMailItem*>(this);
    }
}

com::HRESULT TOlItem::FindConnectionPoint(const com::IID& iid, com::IConnectionPoint** point) {
    if (!HasEvents()) {
        // COM expects the out pointer to be null when the call fails.
        if (point) *point = nullptr;
        return com::CONNECT_E_NOCONNECTION;
    }
    return FPoints.Find(iid, point);
}

com::HRESULT TOlItem::Invoke(com::DISPID id, const com::IID& iid, com::LCID locale,
                             std::uint16_t flags, com::DISPPARAMS* params, com::VARIANT* result,
                             com::EXCEPINFO* excepInfo, std::uint32_t* argErr) {
    // The callback is taken out before it runs, so calls it makes on this item do not start it
    // again. It may plant a new one for the following call.
    if (auto f = std::exchange(InsideNextCall, {})) f();
    return TOmObject::Invoke(id, iid, locale, flags, params, result, excepInfo, argErr);
}

// The flags decide when they are present. Without them an item counts as unsent until it has an
// EntryID, that is, until it is first saved.
bool TOlItem::Unsent() const {
    if (const TVariant* f = FProps->Find(TPropKey::FromTag(PR_MESSAGE_FLAGS)))
        return (f->AsInteger() & MSGFLAG_UNSENT) != 0;
    return EntryID.empty();
}

// Paragraph marks become CRLF, the final one included, so a story of two paragraphs "a" and "b"
// reads "a\r\nb\r\n".
std::string TOlItem::Body() const {
    const auto& story = FEditor->MainStory();
    return rtl::StringReplaceAll(story->Text(0, story->Length()), "\r", "\r\n");
}

// Replaces all text and leaves no content controls behind. CRLF is reduced before single LFs, as
// otherwise one CRLF would become two paragraphs.
void TOlItem::SetBody(std::string_view text) {
    // Every line break becomes a paragraph; a break at the very end is the story's own
    // last paragraph mark.
    std::string paragraphs =
        rtl::StringReplaceAll(rtl::StringReplaceAll(text, "\r\n", "\r"), "\n", "\r");
    // Drops just one break: "a\n\n" becomes "a\r", which with the story's last mark makes "a" and
    // an empty paragraph.
    if (!paragraphs.empty() && paragraphs.back() == '\r') paragraphs.pop_back();
    const auto& story = FEditor->MainStory();
    // Locks would stand in the way of both the replacement and the removal of the controls.
    for (const auto& c : story->Controls()) c->LockContents = c->LockControl = false;
    // Code may set the body of a protected item, so protection is lifted for the change and put
    // back on success as well as on an exception.
    const std::int32_t protection = std::exchange(FEditor->Protection, -1);
    try {
        // The range stops one unit before the end, because the story's last paragraph mark has to
        // remain.
        story->Replace(0, story->Length() - 1, rtl::Utf8ToUtf16(paragraphs));
        for (const auto& c : story->Controls()) story->RemoveControl(c, false);
    } catch (...) {
        FEditor->Protection = protection;
        throw;
    }
    FEditor->Protection = protection;
}

com::TComPtr<TOlAttachment> TOlItem::AddAttachment(const std::string& source, std::int32_t type,
                                                   const std::string& displayName) {
    auto att = com::MakeComObject<TOlAttachment>(*this);
    att->Bytes = rtl::ReadFileBytes(source);
    att->FileName = rtl::ExtractFileName(source);
    att->DisplayName = displayName.empty() ? att->FileName : displayName;
    att->Type = type;
    // Listed before the event fires, so that a handler already finds the attachment in the item's
    // collection.
    FAttachments.push_back(att);
    FireAttachmentAdd(*att);
    return att;
}

// Returns the first match or an empty pointer. AddUserProperty refuses a name found here, which
// keeps names unique under the same comparison.
com::TComPtr<TOlUserProperty> TOlItem::FindUserProperty(std::string_view name) const {
    for (const auto& p : FUserProps)
        if (SameName(p->Name, name)) return p;
    return {};
}

com::TComPtr<TOlUserProperty> TOlItem::AddUserProperty(const std::string& name, std::int32_t type) {
    if (FindUserProperty(name))
        throw EOmError("A user property named \"" + name + "\" already exists.");
    auto p = com::MakeComObject<TOlUserProperty>(name, type);
    FUserProps.push_back(p);
    return p;
}

// The index counts from 0 and must be below the size. The property is marked before it is erased,
// since erasing may drop the last reference, and clients still holding it then get the
// deleted-object error.
void TOlItem::RemoveUserProperty(std::size_t index) {
    FUserProps[index]->Removed = true;
    FUserProps.erase(FUserProps.begin() + static_cast<std::ptrdiff_t>(index));
}

// Saving again changes nothing: an existing EntryID and folder are kept, so a delivered mail stays
// in the inbox. Unfiled items other than appointments go to the drafts.
void TOlItem::Save() {
    if (EntryID.empty()) EntryID = FApp->NewEntryID();
    if (Folder == TItemFolder::ifNone)
        Folder =
            FKind == TItemKind::ikAppointment ? TItemFolder::ifCalendar : TItemFolder::ifDrafts;
}

void TOlItem::Send() {
    if (FKind == TItemKind::ikReport) RaiseNotSupported("Send");
    // Whether the message really left is known only to SendItem's result, which a late-bound
    // caller does not receive.
    FApp->SendItem(*this);
}

// Returns whether a handler cancelled the response. Without an event source nobody can object, so
// the result is false.
bool TOlItem::FireResponse(TOutlookEvent id, TOlItem& response) {
    if (!FEvents) return false;
    com::VARIANT_BOOL cancel = com::VARIANT_FALSE;
    // The handler writes through a reference to the local cancel, which therefore has to live
    // until Fire returns. Any value other than VARIANT_FALSE counts as a cancellation.
    com::TDispParams params({TVariant(response.Dispatch()), TVariant::ByRef(&cancel)});
    FEvents->Fire(id, params.get());
    return cancel != com::VARIANT_FALSE;
}

// The event comes after the fact and has no cancel argument, so a handler that objects has to
// delete the attachment itself.
void TOlItem::FireAttachmentAdd(TOlAttachment& attachment) {
    if (!FEvents) return;
    com::TDispParams params({TVariant(static_cast<com::IDispatch*>(&attachment))});
    FEvents->Fire(oeAttachmentAdd, params.get());
}

const TMemberTable<TOlItem>& TOlItem::Members() {
    static const TMemberTable<TOlItem> table = {
        {"Subject", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return TVariant(o.Subject); },
         [](auto& o, auto&, const TVariant& v) { o.Subject = v.AsString(); }},
        {"Body", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return TVariant(o.Body()); },
         [](auto& o, auto&, const TVariant& v) { o.SetBody(v.AsString()); }},
        {"EntryID", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return TVariant(o.EntryID); }, {}},
        {"Class", TMk::mkProperty, 0, 0, [](auto& o, auto&) { return TVariant(o.Class); }, {}},
        {"MeetingStatus",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) {
             // The member is listed for all kinds, because they share one table, and refused at
             // call time for those that lack it.
             if (o.FKind != TItemKind::ikAppointment) RaiseNotSupported("MeetingStatus");
             return TVariant(o.MeetingStatus);
         },
         {}},
        {"GetAssociatedAppointment",
         TMk::mkMethod,
         1,
         1,
         [](auto& o, const TArgs&) {
             // The argument is required but not read. A meeting item without an appointment gives
             // Nothing, while any other kind raises an error.
             if (o.FKind != TItemKind::ikMeeting) RaiseNotSupported("GetAssociatedAppointment");
             if (!o.AssociatedAppointment) return Nothing();
             return TVariant(o.AssociatedAppointment->Dispatch());
         },
         {}},
        {"Save",
         TMk::mkMethod,
         0,
         0,
         [](auto& o, auto&) {
             o.Save();
             return TVariant();
         },
         {}},
        {"Send",
         TMk::mkMethod,
         0,
         0,
         [](auto& o, auto&) {
             o.Send();
             return TVariant();
         },
         {}},
        {"SenderName",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return TVariant(o.SenderName); },
         {}},
        {"SenderEmailAddress",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return TVariant(o.SenderEmailAddress); },
         {}},
        {"SenderEmailType",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return TVariant(o.SenderEmailType); },
         {}},
        {"Sender",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) {
             // The entry is built anew from the sender fields on each read. If the address book
             // knows the address, its entry replaces all of them, which can supply the Exchange
             // details that the item itself lacks.
             if (o.SenderEmailAddress.empty()) return Nothing();
             TAddressBookEntry e;
             e.Name = o.SenderName;
             e.Type = o.SenderEmailType;
             e.Address = o.SenderEmailAddress;
             if (const TAddressBookEntry* known = o.FApp->LookUp(o.SenderEmailAddress)) e = *known;
             return Obj(com::MakeComObject<TOlAddressEntry>(e));
         },
         {}},
        {"Recipients",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return Obj(com::MakeComObject<TOlRecipients>(o)); },
         {}},
        {"Attachments",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return Obj(com::MakeComObject<TOlAttachments>(o)); },
         {}},
        {"UserProperties",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return Obj(com::MakeComObject<TOlUserProperties>(o)); },
         {}},
        {"PropertyAccessor",
         TMk::mkProperty,
         0,
         0,
         [](auto& o, auto&) { return Obj(com::MakeComObject<TOlPropertyAccessor>(o.FProps)); },
         {}},
    };
    return table;
}

}  // namespace om::outlook
