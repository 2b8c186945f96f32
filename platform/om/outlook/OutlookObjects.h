#pragma once
// Outlook's object model: the Application with its Inspectors and Explorers, the items
// (mail, appointment, meeting items, tasks and reports) with their recipients,
// attachments, user properties and MAPI properties, and the send and delivery of mails
// as RFC 5322 files. Every stored item, window, attachment, recipient and user property
// keeps one object (one identity); collections are made afresh on every read.
//
// An item answers the interface of its kind only (_MailItem, _AppointmentItem or
// _MeetingItem; a task and a report none), and a report raises no item events. The
// body of an item lives in a Word document of the Word stand-in, the editor the
// inspector shows. Events are raised synchronously, nested where one call leads to
// another. TOutlookDriver acts on all of it as a person would.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/om/common/OmDispatch.h"
#include "platform/om/outlook/OutlookTypeLib.h"
#include "platform/om/word/WordObjects.h"

namespace om::outlook {

class TOlApplication;
class TOlItem;

// ---- MAPI properties ----------------------------------------------------------------

inline constexpr std::string_view MapiNamespace = "http://schemas.microsoft.com/mapi/";
// PS_INTERNET_HEADERS: its string names are the header lines of the sent message.
inline constexpr com::GUID PS_INTERNET_HEADERS{
    0x00020386, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr com::GUID PS_PUBLIC_STRINGS{
    0x00020329, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr com::GUID PSETID_Common{
    0x00062008, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

inline constexpr std::uint32_t PR_TRANSPORT_MESSAGE_HEADERS = 0x007D001F;
inline constexpr std::uint32_t PR_MESSAGE_FLAGS = 0x0E070003;
inline constexpr std::uint32_t PR_ATTACHMENT_HIDDEN = 0x7FFE000B;
inline constexpr std::uint32_t PR_ATTACH_CONTENT_ID = 0x3712001F;
inline constexpr std::uint32_t PR_SMTP_ADDRESS = 0x39FE001F;
inline constexpr std::int32_t MSGFLAG_UNSENT = 0x8;
inline constexpr std::uint16_t PidLidUseTnef = 0x8582;

// Where a property lives: a tag, a named id of a set or a named string of a set. Tags
// hold the property id and type; the string types 001E and 001F name one property.
struct TPropKey {
    enum class TForm : std::uint8_t { pkTag, pkId, pkString };
    TForm Form = TForm::pkTag;
    std::uint32_t Tag = 0;  // pkTag: the tag with a string type as 001F; pkId: id << 16 | type
    com::GUID Set{};
    std::string Name;  // pkString, compared exactly
    bool operator==(const TPropKey&) const = default;

    static TPropKey FromTag(std::uint32_t tag);
    static TPropKey FromId(const com::GUID& set, std::uint16_t id, std::uint16_t type);
    static TPropKey FromString(const com::GUID& set, std::string name);
};

// Parses a schema name of the proptag, id or string namespace; nullopt for anything else.
std::optional<TPropKey> ParseSchemaName(std::string_view schema);
// "http://schemas.microsoft.com/mapi/string/{00020386-...}/" + name.
std::string InternetHeaderSchema(std::string_view name);
std::string TagSchema(std::uint32_t tag);

// The MAPI properties of one object, in the order they were first written.
class TPropertyStore {
  public:
    const com::TVariant* Find(const TPropKey& key) const;
    void Set(const TPropKey& key, com::TVariant value);
    bool Remove(const TPropKey& key);
    const std::vector<std::pair<TPropKey, com::TVariant>>& All() const { return FProps; }

  private:
    std::vector<std::pair<TPropKey, com::TVariant>> FProps;
};
using TPropertyStoreRef = std::shared_ptr<TPropertyStore>;

// True for an RFC 5322 field name: one or more printable ASCII characters, no colon.
bool IsHeaderFieldName(std::string_view name);

// ---- address book ---------------------------------------------------------------------

// An entry of the address book that Resolve looks names up in.
struct TAddressBookEntry {
    std::string Name;
    std::string Type = "SMTP";  // "SMTP" or "EX"
    std::string Address;        // the SMTP address, or the Exchange address for "EX"
    std::string Smtp;           // the SMTP address of an "EX" entry
    bool DistributionList = false;
    bool SmtpReadable = true;  // PR_SMTP_ADDRESS can be read through the entry
};

class TOlAddressEntry;
class TOlAttachment;
class TOlRecipient;
class TOlUserProperty;

// ---- items ----------------------------------------------------------------------------

enum class TItemKind : std::uint8_t { ikMail, ikAppointment, ikMeeting, ikTask, ikReport };

enum class TItemFolder : std::uint8_t { ifNone, ifDrafts, ifInbox, ifSentItems, ifCalendar };

class TOlItem : public TOmObject<TOlItem, IOlMailItem, IOlAppointmentItem, IOlMeetingItem,
                                 com::IConnectionPointContainer> {
  public:
    TOlItem(TOlApplication& app, TItemKind kind);
    ~TOlItem() override;
    static const TMemberTable<TOlItem>& Members();
    static constexpr std::string_view ClassName = "MailItem";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const { return FDeleted; }

    com::HRESULT FindConnectionPoint(const com::IID& iid, com::IConnectionPoint** point) override;
    com::HRESULT Invoke(com::DISPID id, const com::IID& iid, com::LCID locale, std::uint16_t flags,
                        com::DISPPARAMS* params, com::VARIANT* result, com::EXCEPINFO* excepInfo,
                        std::uint32_t* argErr) override;

    // The item as the interface its kind answers (IDispatch for tasks and reports).
    com::IDispatch* Dispatch();
    TOlApplication& App() const { return *FApp; }
    TItemKind Kind() const { return FKind; }
    bool HasEvents() const { return FKind != TItemKind::ikReport; }

    // State the driver sets and tests read.
    std::int32_t Class = olMail;
    std::string Subject;
    std::string EntryID;
    std::int32_t MeetingStatus = 0;  // appointments: 0 none, 1 meeting, 3 received, 5, 7
    std::string SenderName, SenderEmailAddress, SenderEmailType = "SMTP";
    std::string SentOn;  // as the header block of a response shows it
    TItemFolder Folder = TItemFolder::ifNone;
    com::TComPtr<TOlItem> AssociatedAppointment;  // meeting items
    bool Unsent() const;
    const TPropertyStoreRef& Properties() const { return FProps; }
    std::vector<com::TComPtr<TOlRecipient>>& Recipients() { return FRecipients; }
    std::vector<com::TComPtr<TOlAttachment>>& Attachments() { return FAttachments; }
    std::vector<com::TComPtr<TOlUserProperty>>& UserProperties() { return FUserProps; }

    // The body: the editor document's main story, with CR LF line breaks.
    word::TWordDocument& Editor() const { return *FEditor; }
    std::string Body() const;
    // Replaces the body whole (its content controls go with it), also in a protected editor.
    void SetBody(std::string_view text);

    // Adds a copy of the file as an attachment at the end and raises AttachmentAdd.
    com::TComPtr<TOlAttachment> AddAttachment(const std::string& source, std::int32_t type,
                                              const std::string& displayName);
    com::TComPtr<TOlUserProperty> FindUserProperty(std::string_view name) const;
    com::TComPtr<TOlUserProperty> AddUserProperty(const std::string& name, std::int32_t type);
    void RemoveUserProperty(std::size_t index);

    // Save: gives the item its EntryID (a draft when it has no folder yet).
    void Save();
    // The Send command: see TOlApplication::SendItem.
    void Send();
    // Raises an item event: Reply, ReplyAll or Forward with (response, Cancel) and
    // answers whether it was cancelled; AttachmentAdd with (attachment).
    bool FireResponse(TOutlookEvent id, TOlItem& response);
    void FireAttachmentAdd(TOlAttachment& attachment);

    // The next member call on this item runs this first (a callback inside the call).
    std::function<void()> InsideNextCall;
    void MarkDeleted() { FDeleted = true; }

  private:
    TOlApplication* FApp;
    TItemKind FKind;
    bool FDeleted = false;
    TPropertyStoreRef FProps;
    com::TComPtr<word::TWordDocument> FEditor;
    std::vector<com::TComPtr<TOlRecipient>> FRecipients;
    std::vector<com::TComPtr<TOlAttachment>> FAttachments;
    std::vector<com::TComPtr<TOlUserProperty>> FUserProps;
    com::TConnectionPoints FPoints;
    com::TComPtr<com::TConnectionPoint> FEvents;

  protected:
    void* GetInterface(const com::IID& iid) override;
};

// The PropertyAccessor of an item, attachment, recipient or address entry.
class TOlPropertyAccessor : public TOmObject<TOlPropertyAccessor> {
  public:
    explicit TOlPropertyAccessor(TPropertyStoreRef store) : FStore(std::move(store)) {}
    static const TMemberTable<TOlPropertyAccessor>& Members();
    static constexpr std::string_view ClassName = "PropertyAccessor";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const { return false; }

    com::TVariant GetProperty(const std::string& schema) const;
    void SetProperty(const std::string& schema, const com::TVariant& value);

  private:
    TPropertyStoreRef FStore;
};

class TOlUserProperty : public TOmObject<TOlUserProperty> {
  public:
    TOlUserProperty(std::string name, std::int32_t type) : Name(std::move(name)), Type(type) {}
    static const TMemberTable<TOlUserProperty>& Members();
    static constexpr std::string_view ClassName = "UserProperty";
    static constexpr std::string_view DefaultMember = "Value";
    bool IsDeleted() const { return Removed; }

    // The hidden member 0x6B (the property's flags, bit 0x4 printing) answers outside
    // the member table.
    static constexpr com::DISPID FlagsDispId = 0x6B;
    com::HRESULT Invoke(com::DISPID id, const com::IID& iid, com::LCID locale, std::uint16_t flags,
                        com::DISPPARAMS* params, com::VARIANT* result, com::EXCEPINFO* excepInfo,
                        std::uint32_t* argErr) override;

    std::string Name;
    std::int32_t Type;  // olText 1
    std::string Value;
    std::int32_t Flags = 0x5;  // new properties print (0x4)
    bool FailFlagsGet = false, FailFlagsPut = false;
    bool Removed = false;
};

class TOlAttachment : public TOmObject<TOlAttachment> {
  public:
    explicit TOlAttachment(TOlItem& item)
        : FItem(&item), FProps(std::make_shared<TPropertyStore>()) {}
    static const TMemberTable<TOlAttachment>& Members();
    static constexpr std::string_view ClassName = "Attachment";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const { return FItem == nullptr; }
    void Detach() { FItem = nullptr; }
    TOlItem* Item() const { return FItem; }
    const TPropertyStoreRef& Properties() const { return FProps; }

    std::string Bytes;
    std::string FileName;
    std::string DisplayName;
    std::int32_t Type = 1;  // olByValue; 4 by reference, 5 embedded item, 6 OLE
    bool FailDelete = false;  // Delete raises, as for an attachment Outlook holds

  private:
    TOlItem* FItem;
    TPropertyStoreRef FProps;
};

class TOlAddressEntry : public TOmObject<TOlAddressEntry> {
  public:
    explicit TOlAddressEntry(TAddressBookEntry entry);
    static const TMemberTable<TOlAddressEntry>& Members();
    static constexpr std::string_view ClassName = "AddressEntry";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const { return false; }

    const TAddressBookEntry& Entry() const { return FEntry; }
    const TPropertyStoreRef& Properties() const { return FProps; }

  private:
    TAddressBookEntry FEntry;
    TPropertyStoreRef FProps;
};

class TOlRecipient : public TOmObject<TOlRecipient> {
  public:
    TOlRecipient(TOlApplication& app, std::string name, std::int32_t type);
    static const TMemberTable<TOlRecipient>& Members();
    static constexpr std::string_view ClassName = "Recipient";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const { return false; }

    // Looks the name (or address) up in the driver's address book.
    bool Resolve();
    const TPropertyStoreRef& Properties() const { return FProps; }

    std::string Name;
    std::string Address;
    std::int32_t Type;  // 1 To, 2 Cc, 3 Bcc
    bool Resolved = false;
    com::TComPtr<TOlAddressEntry> Entry;

  private:
    TOlApplication* FApp;
    TPropertyStoreRef FProps;
};

// ---- windows --------------------------------------------------------------------------

class TOlInspector : public TOmObject<TOlInspector, IOlInspector, com::IConnectionPointContainer> {
  public:
    TOlInspector(TOlApplication& app, com::TComPtr<TOlItem> item);
    static const TMemberTable<TOlInspector>& Members();
    static constexpr std::string_view ClassName = "Inspector";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const { return FClosed; }
    com::HRESULT FindConnectionPoint(const com::IID& iid, com::IConnectionPoint** point) override;
    com::HRESULT Invoke(com::DISPID id, const com::IID& iid, com::LCID locale, std::uint16_t flags,
                        com::DISPPARAMS* params, com::VARIANT* result, com::EXCEPINFO* excepInfo,
                        std::uint32_t* argErr) override;

    TOlItem& Item() const { return *FItem; }
    void Fire(TOutlookEvent id);
    void Activate();
    // Raises Close (CurrentItem is still readable in it), then leaves the collection.
    void Close();

    bool EditorReady = true;  // false: WordEditor answers nothing yet
    std::function<void()> InsideNextCall;

  private:
    friend class TOlApplication;
    TOlApplication* FApp;
    com::TComPtr<TOlItem> FItem;
    bool FClosed = false;
    com::TConnectionPoints FPoints;
    com::TComPtr<com::TConnectionPoint> FEvents;
};

class TOlExplorer : public TOmObject<TOlExplorer, IOlExplorer, com::IConnectionPointContainer> {
  public:
    explicit TOlExplorer(TOlApplication& app);
    static const TMemberTable<TOlExplorer>& Members();
    static constexpr std::string_view ClassName = "Explorer";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const { return FClosed; }
    com::HRESULT FindConnectionPoint(const com::IID& iid, com::IConnectionPoint** point) override;
    com::HRESULT Invoke(com::DISPID id, const com::IID& iid, com::LCID locale, std::uint16_t flags,
                        com::DISPPARAMS* params, com::VARIANT* result, com::EXCEPINFO* excepInfo,
                        std::uint32_t* argErr) override;

    void Fire(TOutlookEvent id);
    void Activate();
    void Close();

    std::vector<com::TComPtr<TOlItem>> Selection;
    bool ReadingPaneVisible = true;
    com::TComPtr<TOlItem> InlineResponse;
    std::function<void()> InsideNextCall;

  private:
    friend class TOlApplication;
    TOlApplication* FApp;
    bool FClosed = false;
    com::TConnectionPoints FPoints;
    com::TComPtr<com::TConnectionPoint> FEvents;
};

// ---- application ----------------------------------------------------------------------

// A message that left through Send.
struct TSentMessage {
    std::string File;     // the RFC 5322 file
    bool UseTnef = true;  // PidLidUseTnef as the item carried it (true when never set)
    com::TComPtr<TOlItem> Item;
};

class TOlApplication
    : public TOmObject<TOlApplication, IOlApplication, com::IConnectionPointContainer> {
  public:
    TOlApplication();
    ~TOlApplication() override;
    static const TMemberTable<TOlApplication>& Members();
    static constexpr std::string_view ClassName = "Application";
    static constexpr std::string_view DefaultMember = {};
    bool IsDeleted() const { return false; }
    com::HRESULT FindConnectionPoint(const com::IID& iid, com::IConnectionPoint** point) override;

    word::TWordApplication& Word() const { return *FWord; }

    // Items: one object each, kept while the application lives.
    com::TComPtr<TOlItem> NewItem(TItemKind kind);
    const std::vector<com::TComPtr<TOlItem>>& Items() const { return FItems; }
    std::vector<com::TComPtr<TOlItem>> ItemsIn(TItemFolder folder) const;
    std::string NewEntryID();
    // A discarded item: gone from the store, its object answers as deleted.
    void Forget(TOlItem& item);

    // Windows, in the order they opened.
    const std::vector<com::TComPtr<TOlInspector>>& Inspectors() const { return FInspectors; }
    const std::vector<com::TComPtr<TOlExplorer>>& Explorers() const { return FExplorers; }
    // Opens an inspector on the item: NewInspector, then its activation.
    com::TComPtr<TOlInspector> OpenInspector(const com::TComPtr<TOlItem>& item);
    com::TComPtr<TOlInspector> OpenInspector(const com::TComPtr<TOlItem>& item,
                                             com::TComPtr<TOlInspector> inspector);
    com::TComPtr<TOlExplorer> OpenExplorer();
    TOlInspector* ActiveInspector() const;
    void NoteActivated(TOlInspector& inspector);
    void NoteClosed(TOlInspector& inspector);
    void NoteClosed(TOlExplorer& explorer);
    TOlInspector* InspectorOf(const TOlItem& item) const;
    com::IDispatch* InspectorsObject() const { return FInspectorsObj.get(); }
    com::IDispatch* ExplorersObject() const { return FExplorersObj.get(); }

    // Sending: ItemSend with the item (an appointment with attendees sends its meeting
    // request), then, when not cancelled, the RFC 5322 file in OutboxFolder, the item to
    // Sent Items and its window closed. True when it left.
    bool SendItem(TOlItem& item);
    bool CancelNextSend = false;  // the next ItemSend arrives cancelled
    std::string OutboxFolder;
    std::vector<TSentMessage> Sent;

    std::vector<TAddressBookEntry> AddressBook;
    const TAddressBookEntry* LookUp(std::string_view nameOrAddress) const;
    std::string UserName = "Sorvane User";
    std::string UserAddress = "user@example.org";

  private:
    com::TComPtr<word::TWordApplication> FWord;
    std::vector<com::TComPtr<TOlItem>> FItems;
    std::vector<com::TComPtr<TOlInspector>> FInspectors;
    std::vector<com::TComPtr<TOlExplorer>> FExplorers;
    std::vector<TOlInspector*> FActivations;  // open inspectors, last activated last
    com::TComPtr<com::IDispatch> FInspectorsObj, FExplorersObj;
    com::TConnectionPoints FPoints;
    com::TComPtr<com::TConnectionPoint> FEvents;
    std::uint64_t FEntrySerial = 0;
    int FMessageSerial = 0;
};

}  // namespace om::outlook
