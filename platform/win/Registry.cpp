#include "platform/win/Registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "platform/rtl/Base64.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/TempFiles.h"
#include "platform/win/ProcessIdentity.h"

namespace win {

const HKEY HKEY_CURRENT_USER{HKEY::TView::Hive, "HKCU", ""};
const HKEY HKEY_LOCAL_MACHINE{HKEY::TView::Hive, "HKLM", ""};
const HKEY HKEY_CLASSES_ROOT{HKEY::TView::Classes, "", ""};
const HKEY HKEY_USERS{HKEY::TView::Users, "", ""};

struct TRegValue {
    std::string Name;
    TRegDataType Type = rdUnknown;
    std::string Text;                  // rdString, rdExpandString
    std::uint32_t Number = 0;          // rdInteger
    std::vector<std::uint8_t> Bytes;   // rdBinary
    std::vector<std::string> Strings;  // rdMultiString
};

namespace {

constexpr const char* HiveFormat = "Sorvane registry hive";
constexpr std::int64_t HiveFormatVersion = 1;

struct TextLess {
    bool operator()(const std::string& a, const std::string& b) const { return rtl::CompareText(a, b) < 0; }
};

struct TRegNode {
    std::vector<TRegValue> Values;  // in the order they were created
    std::map<std::string, std::unique_ptr<TRegNode>, TextLess> Keys;

    TRegValue* FindValue(std::string_view name) {
        for (TRegValue& v : Values) {
            if (rtl::SameText(v.Name, name)) return &v;
        }
        return nullptr;
    }
    TRegNode* FindKey(const std::string& name) {
        auto it = Keys.find(name);
        return it == Keys.end() ? nullptr : it->second.get();
    }
};

using TPath = std::vector<std::string>;

// Names are kept as the original's UTF-16 text would keep them: bytes that are not
// UTF-8 become U+FFFD, so every hive can be written and read back.
std::string CleanText(std::string_view s) {
    return rtl::IsValidUtf8(s) ? std::string(s) : rtl::CodePointsToUtf8(rtl::Utf8ToCodePoints(s));
}

TPath SplitPath(std::string_view path) {
    TPath parts;
    for (std::string& part : rtl::SplitString(path, '\\')) {
        if (!part.empty()) parts.push_back(CleanText(part));
    }
    return parts;
}

std::string JoinPath(const TPath& parts) {
    std::string out;
    for (const std::string& p : parts) {
        if (!out.empty()) out.push_back('\\');
        out += p;
    }
    return out;
}

TPath Concat(TPath a, const TPath& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const TPath& ClassesPath() {
    static const TPath path{"Software", "Classes"};
    return path;
}

// ---- hive files ---------------------------------------------------------------------

// The hive file is written straight from the tree, one value a line: building a JSON
// object model first would cost as much again as the text itself.
void AppendString(std::string& out, std::string_view s) {
    static const char Hex[] = "0123456789ABCDEF";
    const std::string clean = CleanText(s);
    out.push_back('"');
    for (const char c : clean) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (u < 0x20) {
            out += "\\u00";
            out.push_back(Hex[u >> 4]);
            out.push_back(Hex[u & 0xF]);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
}

const char* TypeName(TRegDataType t) {
    switch (t) {
        case rdString: return "REG_SZ";
        case rdExpandString: return "REG_EXPAND_SZ";
        case rdInteger: return "REG_DWORD";
        case rdBinary: return "REG_BINARY";
        case rdMultiString: return "REG_MULTI_SZ";
        case rdUnknown: break;
    }
    return "REG_NONE";
}

void AppendValue(std::string& out, const TRegValue& v) {
    out += "{\"name\": ";
    AppendString(out, v.Name);
    out += ", \"type\": \"";
    out += TypeName(v.Type);
    out += "\", \"data\": ";
    switch (v.Type) {
        case rdString:
        case rdExpandString: AppendString(out, v.Text); break;
        case rdInteger: out += std::to_string(v.Number); break;
        case rdBinary:
            AppendString(out, rtl::Base64Encode(std::string_view(reinterpret_cast<const char*>(v.Bytes.data()), v.Bytes.size())));
            break;
        case rdMultiString:
            out.push_back('[');
            for (std::size_t i = 0; i < v.Strings.size(); ++i) {
                if (i > 0) out += ", ";
                AppendString(out, v.Strings[i]);
            }
            out.push_back(']');
            break;
        case rdUnknown: out += "null"; break;
    }
    out.push_back('}');
}

// The hive as one list of keys in tree order, each with its full path: no nesting, so
// deep keys never meet the parser's depth limit.
void AppendKeys(const TRegNode& node, const std::string& path, std::string& out) {
    if (out.back() == '}') out.push_back(',');
    out += "\n    {\"path\": ";
    AppendString(out, path);
    out += ", \"values\": [";
    for (std::size_t i = 0; i < node.Values.size(); ++i) {
        out += i > 0 ? ",\n      " : "\n      ";
        AppendValue(out, node.Values[i]);
    }
    out += node.Values.empty() ? "]}" : "\n    ]}";
    for (const auto& [name, child] : node.Keys) AppendKeys(*child, path.empty() ? name : path + "\\" + name, out);
}

std::string HiveToText(const TRegNode& root) {
    std::string out = "{\n  \"format\": ";
    AppendString(out, HiveFormat);
    out += ",\n  \"version\": " + std::to_string(HiveFormatVersion) + ",\n  \"keys\": [";
    AppendKeys(root, "", out);
    out += "\n  ]\n}\n";
    return out;
}

const rtl::TJSONValue* Member(const rtl::TJSONObject& o, std::string_view name, rtl::TJSONKind kind) {
    const rtl::TJSONValue* v = o.Get(name);
    return v != nullptr && v->Kind() == kind ? v : nullptr;
}

const std::string* StringMember(const rtl::TJSONObject& o, std::string_view name) {
    const rtl::TJSONValue* v = Member(o, name, rtl::TJSONKind::jkString);
    return v == nullptr ? nullptr : &static_cast<const rtl::TJSONString*>(v)->Text();
}

bool ValueFromJson(const rtl::TJSONObject& o, TRegValue& v, std::string& error) {
    const std::string* name = StringMember(o, "name");
    const std::string* type = StringMember(o, "type");
    const rtl::TJSONValue* data = o.Get("data");
    if (name == nullptr || type == nullptr || data == nullptr) {
        error = "a value lacks its name, type or data";
        return false;
    }
    v.Name = *name;
    if (*type == "REG_SZ" || *type == "REG_EXPAND_SZ") {
        if (!data->IsString()) {
            error = "the string value \"" + v.Name + "\" holds no string";
            return false;
        }
        v.Type = *type == "REG_SZ" ? rdString : rdExpandString;
        v.Text = data->Value();
    } else if (*type == "REG_DWORD") {
        std::optional<std::int64_t> n;
        if (data->IsNumber()) n = static_cast<const rtl::TJSONNumber*>(data)->AsInt64();
        if (!n || *n < 0 || *n > 0xFFFFFFFFLL) {
            error = "the value \"" + v.Name + "\" is no 32-bit number";
            return false;
        }
        v.Type = rdInteger;
        v.Number = static_cast<std::uint32_t>(*n);
    } else if (*type == "REG_BINARY") {
        std::optional<std::string> bytes;
        if (data->IsString()) bytes = rtl::Base64Decode(data->Value());
        if (!bytes) {
            error = "the binary value \"" + v.Name + "\" is not Base64";
            return false;
        }
        v.Type = rdBinary;
        v.Bytes.assign(bytes->begin(), bytes->end());
    } else if (*type == "REG_MULTI_SZ") {
        const rtl::TJSONArray* a = data->AsArray();
        if (a == nullptr) {
            error = "the multi-string value \"" + v.Name + "\" holds no list";
            return false;
        }
        v.Type = rdMultiString;
        for (int i = 0; i < a->Count(); ++i) {
            if (!a->Items(i)->IsString()) {
                error = "the multi-string value \"" + v.Name + "\" holds a non-string";
                return false;
            }
            v.Strings.push_back(a->Items(i)->Value());
        }
    } else {
        error = "the value \"" + v.Name + "\" has the unknown type \"" + *type + "\"";
        return false;
    }
    return true;
}

bool HiveFromText(std::string_view text, TRegNode& root, std::string& error) {
    std::string parseError;
    std::unique_ptr<rtl::TJSONValue> doc = rtl::ParseJSONValue(text, &parseError);
    if (!doc) {
        error = "not JSON: " + parseError;
        return false;
    }
    const rtl::TJSONObject* o = doc->AsObject();
    const std::string* format = o == nullptr ? nullptr : StringMember(*o, "format");
    const rtl::TJSONValue* version = o == nullptr ? nullptr : Member(*o, "version", rtl::TJSONKind::jkNumber);
    if (format == nullptr || *format != HiveFormat || version == nullptr) {
        error = "not a registry hive";
        return false;
    }
    if (static_cast<const rtl::TJSONNumber*>(version)->AsInt64() != HiveFormatVersion) {
        error = "hive format version " + version->Value() + " is not supported";
        return false;
    }
    const rtl::TJSONValue* keysValue = Member(*o, "keys", rtl::TJSONKind::jkArray);
    if (keysValue == nullptr) {
        error = "the key list is missing";
        return false;
    }
    const rtl::TJSONArray& keys = *keysValue->AsArray();
    std::set<std::string, TextLess> seen;
    for (int i = 0; i < keys.Count(); ++i) {
        const rtl::TJSONObject* k = keys.Items(i)->AsObject();
        const std::string* path = k == nullptr ? nullptr : StringMember(*k, "path");
        const rtl::TJSONValue* values = k == nullptr ? nullptr : Member(*k, "values", rtl::TJSONKind::jkArray);
        if (path == nullptr || values == nullptr) {
            error = "key " + std::to_string(i) + " lacks its path or values";
            return false;
        }
        TPath parts = SplitPath(*path);
        if (JoinPath(parts) != *path) {
            error = "the key path \"" + *path + "\" is malformed";
            return false;
        }
        if (!seen.insert(*path).second) {
            error = "the key \"" + *path + "\" occurs twice";
            return false;
        }
        TRegNode* node = &root;
        for (const std::string& part : parts) {
            auto& slot = node->Keys[part];
            if (!slot) slot = std::make_unique<TRegNode>();
            node = slot.get();
        }
        const rtl::TJSONArray& list = *values->AsArray();
        // A set per key: a linear search per value would make reading a key quadratic.
        std::set<std::string, TextLess> names;
        for (int j = 0; j < list.Count(); ++j) {
            const rtl::TJSONObject* vo = list.Items(j)->AsObject();
            TRegValue v;
            if (vo == nullptr || !ValueFromJson(*vo, v, error)) {
                if (vo == nullptr) error = "a value of \"" + *path + "\" is not an object";
                return false;
            }
            if (!names.insert(v.Name).second) {
                error = "the value \"" + v.Name + "\" of \"" + *path + "\" occurs twice";
                return false;
            }
            node->Values.push_back(std::move(v));
        }
    }
    return true;
}

// ---- file helpers -------------------------------------------------------------------

// The hive's update lock: a side file beside it, locked with flock and unlinked by its
// holder before it lets go (the protocol of rtl::TSideFileLock). Waiters block in the
// kernel, so the lock goes to a waiter the moment it is released instead of to whoever
// polls at the right moment. The wait is bounded: a lock that stays taken for seconds
// means a stuck process, and the change fails.
constexpr auto HiveLockWait = std::chrono::seconds(10);

// One blocking flock, bounded without signals: a helper thread blocks in the kernel on
// a duplicate of the descriptor (flock belongs to the open file, so the lock it gets is
// ours). When the deadline passes first, the helper is left to finish alone: should it
// still get the lock, closing the last descriptor gives it back at once.
struct TLockWait {
    std::mutex Mutex;
    std::condition_variable Done;
    bool Finished = false;
    int Error = 0;
};

int FlockUntil(int fd, std::chrono::steady_clock::time_point deadline) {
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return 0;
    if (errno != EWOULDBLOCK) return errno;
    const int helperFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (helperFd < 0) return errno;
    auto wait = std::make_shared<TLockWait>();
    try {
        std::thread([wait, helperFd] {
            int r, err = 0;
            do {
                r = ::flock(helperFd, LOCK_EX);
            } while (r != 0 && errno == EINTR);
            if (r != 0) err = errno;
            std::lock_guard<std::mutex> lock(wait->Mutex);
            // Our caller's descriptor keeps the lock when it is still waiting; when it
            // gave up and closed its own, this close releases the lock.
            ::close(helperFd);
            wait->Finished = true;
            wait->Error = err;
            wait->Done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        ::close(helperFd);
        return EAGAIN;
    }
    std::unique_lock<std::mutex> lock(wait->Mutex);
    return wait->Done.wait_until(lock, deadline, [&] { return wait->Finished; }) ? wait->Error : EWOULDBLOCK;
}

class THiveLock {
public:
    THiveLock(const THiveLock&) = delete;
    THiveLock& operator=(const THiveLock&) = delete;
    THiveLock(const std::string& hiveFile, bool privateFolder) : FPath(hiveFile + ".lock") {
        rtl::ForceDirectories(rtl::ExtractFileDir(hiveFile), privateFolder);
        const auto deadline = std::chrono::steady_clock::now() + HiveLockWait;
        for (;;) {
            const int fd = ::open(FPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            int err = fd < 0 ? errno : FlockUntil(fd, deadline);
            if (err == 0) {
                // The previous holder unlinks the side file before it lets go: when the
                // name no longer leads to the file we locked, the lock is another one now.
                struct stat held{}, named{};
                if (::fstat(fd, &held) != 0) {
                    err = errno;
                } else if (::lstat(FPath.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
                           named.st_ino == held.st_ino) {
                    FFd = fd;
                    return;
                } else if (std::chrono::steady_clock::now() >= deadline) {
                    err = EWOULDBLOCK;
                }
            }
            if (fd >= 0) ::close(fd);
            if (err != 0) rtl::RaiseOSError(err, "Locking the registry file \"" + hiveFile + "\" failed");
        }
    }
    ~THiveLock() {
        // Unlinked while still held, so whoever opened it meanwhile notices it is gone.
        ::unlink(FPath.c_str());
        ::close(FFd);
    }

private:
    std::string FPath;
    int FFd = -1;
};

// ---- the store ----------------------------------------------------------------------

struct TFileStamp {
    bool Exists = false;
    dev_t Dev = 0;
    ino_t Ino = 0;
    off_t Size = 0;
    std::int64_t MTimeNs = 0;
    std::int64_t CTimeNs = 0;
    bool operator==(const TFileStamp&) const = default;
};

TFileStamp StampOf(const struct stat& st) {
    TFileStamp s;
    s.Exists = true;
    s.Dev = st.st_dev;
    s.Ino = st.st_ino;
    s.Size = st.st_size;
    s.MTimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.CTimeNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return s;
}

struct THive {
    std::string Id;
    std::string FileName;  // '' in memory
    mode_t FileMode = 0600;
    bool PrivateFolder = true;
    TRegNode Root;
    bool Current = false;  // Root holds the file as Stamp describes it
    // The bytes Root was read from or written as ('' when unknown): a file that still
    // holds them needs no parsing again.
    std::string Text;
    TFileStamp Stamp;
};

enum class TStatus { Ok, Missing, Denied, Failed };

struct TResult {
    TStatus Status = TStatus::Ok;
    std::string Reason;  // what the system said, for failures of the disk
    bool Ok() const { return Status == TStatus::Ok; }
};

struct TStore {
    std::mutex Mutex;
    bool InMemory = false;
    std::map<std::string, std::unique_ptr<THive>> Hives;    // by id
    std::map<std::string, std::string, TextLess> Loaded;    // name under HKEY_USERS -> hive id
    std::set<std::string> Denied;                           // hive ids
    std::function<bool(const TRegistryOperation&)> Fault;
    std::unique_ptr<TRegNode> AccountProfiles;              // built on first use
};

TStore& Store() {
    static TStore store;
    return store;
}

std::string EnvDir(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] == '/' ? std::string(v) : std::string();
}

std::string DefaultHiveFile(const std::string& id) {
    // A relative folder would depend on wherever each process was started; falling back
    // to the user's real hive instead would change the wrong settings without a word.
    const char* chosen = std::getenv("SORVANE_REGISTRY");
    if (chosen != nullptr && chosen[0] != '\0' && chosen[0] != '/')
        throw ERegistryException("SORVANE_REGISTRY must name an absolute folder; \"" + CleanText(chosen) +
                                 "\" is relative.");
    std::string dir = EnvDir("SORVANE_REGISTRY");
    if (dir.empty()) {
        if (id == "HKLM") {
            dir = "/etc/sorvane/registry";
        } else {
            std::string config = EnvDir("XDG_CONFIG_HOME");
            if (config.empty()) {
                std::string home = EnvDir("HOME");
                if (home.empty()) return {};
                config = home + "/.config";
            }
            dir = config + "/sorvane/registry";
        }
    }
    return dir + (id == "HKLM" ? "/HKEY_LOCAL_MACHINE.json" : "/HKEY_CURRENT_USER.json");
}

// The hive by id; the two fixed hives are set up on first use. nullptr for a loaded
// hive that is gone.
THive* FindHive(TStore& s, const std::string& id) {
    auto it = s.Hives.find(id);
    if (it != s.Hives.end()) return it->second.get();
    if (id != "HKCU" && id != "HKLM") return nullptr;
    auto h = std::make_unique<THive>();
    h->Id = id;
    if (!s.InMemory) {
        h->FileName = DefaultHiveFile(id);
        if (h->FileName.empty()) throw ERegistryException("No folder for the user's registry: HOME is not set.");
    }
    if (id == "HKLM") {
        // Every user reads the machine's settings.
        h->FileMode = 0644;
        h->PrivateFolder = false;
    }
    h->Current = h->FileName.empty();
    THive* raw = h.get();
    s.Hives.emplace(id, std::move(h));
    return raw;
}

[[noreturn]] void RaiseDamaged(const std::string& file, const std::string& detail) {
    throw ERegistryException("The registry file \"" + file + "\" is damaged (" + detail +
                             "); it was not used and is left as it is.");
}

// Makes the tree match the file. A damaged file raises and keeps the hive unusable
// until the file is repaired.
void Refresh(THive& h, bool force) {
    if (h.FileName.empty()) return;
    struct stat st{};
    if (::stat(h.FileName.c_str(), &st) != 0) {
        if (errno != ENOENT) rtl::RaiseLastOSError("Reading the registry file \"" + h.FileName + "\" failed");
        h.Root = TRegNode{};
        h.Text.clear();
        h.Stamp = TFileStamp{};
        h.Current = true;
        return;
    }
    if (!force && h.Current && StampOf(st) == h.Stamp) return;
    h.Current = false;
    // Read through one descriptor so that the stamp kept describes the bytes read.
    int fd = ::open(h.FileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) rtl::RaiseLastOSError("Reading the registry file \"" + h.FileName + "\" failed");
    std::string text;
    bool ok = ::fstat(fd, &st) == 0;
    if (ok) {
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ok = false;
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
        }
    }
    int err = errno;
    ::close(fd);
    if (!ok) rtl::RaiseOSError(err, "Reading the registry file \"" + h.FileName + "\" failed");
    if (h.Text.empty() || text != h.Text) {
        TRegNode root;
        std::string error;
        if (!HiveFromText(text, root, error)) RaiseDamaged(h.FileName, error);
        h.Root = std::move(root);
        h.Text = std::move(text);
    }
    h.Stamp = StampOf(st);
    h.Current = true;
}

bool Faulted(TStore& s, TRegistryOperation::TKind kind, const std::string& hive, const TPath& path,
             const std::string& value = {}) {
    return s.Fault && s.Fault(TRegistryOperation{kind, hive, JoinPath(path), value});
}

// Runs change on the newest tree of the hive and keeps the result: in memory, or
// written whole to the hive file under its lock. change sets changed when it altered
// the tree.
template <class F>
TResult Mutate(TStore& s, THive& h, F&& change) {
    if (s.Denied.count(h.Id) != 0) return {TStatus::Denied, {}};
    if (h.FileName.empty()) {
        bool changed = false;
        return change(h.Root, changed);
    }
    try {
        const THiveLock lock(h.FileName, h.PrivateFolder);
        Refresh(h, true);
        // Until the change is in the file, the tree may differ from it.
        h.Current = false;
        std::string text = std::move(h.Text);
        h.Text.clear();
        bool changed = false;
        TResult r = change(h.Root, changed);
        if (!changed) {
            h.Text = std::move(text);
            h.Current = true;
        } else if (r.Ok()) {
            text = HiveToText(h.Root);
            rtl::WriteFileAtomic(h.FileName, text, h.FileMode);
            struct stat st{};
            if (::stat(h.FileName.c_str(), &st) == 0) {
                h.Stamp = StampOf(st);
                h.Text = std::move(text);
                h.Current = true;
            }
        }
        return r;
    } catch (const ERegistryException&) {
        throw;
    } catch (const rtl::Exception& e) {
        return {TStatus::Failed, e.Message()};
    }
}

// ---- locations ----------------------------------------------------------------------

// A key resolved for the store: a path in one hive, a path of the merged classes view,
// or the root of HKEY_USERS.
struct TLoc {
    HKEY::TView View = HKEY::TView::Hive;
    std::string Hive;
    TPath Path;
};

std::string CurrentUserSid() {
    try {
        return GetTokenUserSid();
    } catch (const rtl::Exception&) {
        return {};
    }
}

std::optional<TLoc> Resolve(TStore& s, const HKEY& base, std::string_view relative) {
    TPath path = Concat(SplitPath(base.Path), SplitPath(relative));
    switch (base.View) {
        case HKEY::TView::Hive: return TLoc{HKEY::TView::Hive, base.Hive, std::move(path)};
        case HKEY::TView::Classes: return TLoc{HKEY::TView::Classes, {}, std::move(path)};
        case HKEY::TView::Users: break;
    }
    if (path.empty()) return TLoc{HKEY::TView::Users, {}, {}};
    std::string first = path.front();
    TPath rest(path.begin() + 1, path.end());
    std::string sid = CurrentUserSid();
    if (!sid.empty() && rtl::SameText(first, sid)) return TLoc{HKEY::TView::Hive, "HKCU", std::move(rest)};
    if (!sid.empty() && rtl::SameText(first, sid + "_Classes")) {
        return TLoc{HKEY::TView::Hive, "HKCU", Concat(ClassesPath(), rest)};
    }
    auto it = s.Loaded.find(first);
    if (it != s.Loaded.end()) return TLoc{HKEY::TView::Hive, it->second, std::move(rest)};
    return std::nullopt;
}

HKEY ToKey(const TLoc& loc) {
    return HKEY{loc.View, loc.Hive, JoinPath(loc.Path)};
}

TLoc UserClasses(const TLoc& loc) {
    return TLoc{HKEY::TView::Hive, "HKCU", Concat(ClassesPath(), loc.Path)};
}
TLoc MachineClasses(const TLoc& loc) {
    return TLoc{HKEY::TView::Hive, "HKLM", Concat(ClassesPath(), loc.Path)};
}

// ---- the machine's profile list ------------------------------------------------------

const TPath& ProfileListPath() {
    static const TPath path = SplitPath("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList");
    return path;
}

bool BelowOrAt(const TPath& path, const TPath& key) {
    if (path.size() < key.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (!rtl::SameText(path[i], key[i])) return false;
    }
    return true;
}

// The profiles of the local accounts as the platform lists them: the current user and
// every regular user (the login range of uids) whose home folder exists, each under its
// SID with the home as "ProfileImagePath".
std::unique_ptr<TRegNode> LocalAccountProfiles() {
    auto list = std::make_unique<TRegNode>();
    auto add = [&](const std::string& sid, const std::string& home) {
        if (sid.empty() || home.empty() || home.front() != '/' || list->FindKey(sid) != nullptr) return;
        auto profile = std::make_unique<TRegNode>();
        TRegValue v;
        v.Name = "ProfileImagePath";
        v.Type = rdExpandString;
        v.Text = CleanText(home);
        profile->Values.push_back(std::move(v));
        list->Keys.emplace(sid, std::move(profile));
    };
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    std::string home;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        home = found->pw_dir;
    } else if (const char* env = std::getenv("HOME")) {
        home = env;
    }
    add(CurrentUserSid(), home);
    ::setpwent();
    while (::getpwent_r(&pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
        // Debian's login range (UID_MIN to UID_MAX): system accounts and "nobody" have
        // no profile.
        if (found->pw_uid < 1000 || found->pw_uid > 60000 || found->pw_dir == nullptr) continue;
        struct stat st{};
        if (::stat(found->pw_dir, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        add("S-1-22-1-" + std::to_string(static_cast<unsigned long>(found->pw_uid)), found->pw_dir);
    }
    ::endpwent();
    return list;
}

TRegNode* WalkNode(TRegNode* node, const TPath& path, std::size_t from) {
    for (std::size_t i = from; node != nullptr && i < path.size(); ++i) node = node->FindKey(path[i]);
    return node;
}

TRegNode* FindNode(TStore& s, const TLoc& loc) {
    THive* h = FindHive(s, loc.Hive);
    if (h == nullptr) return nullptr;
    Refresh(*h, false);
    return WalkNode(&h->Root, loc.Path, 0);
}

// A machine hive without a profile list of its own is answered from the local accounts,
// read-only, at the list's key and below (its parents do not list it).
bool ProfilesAnswered(TStore& s, const TLoc& loc) {
    if (loc.View != HKEY::TView::Hive || loc.Hive != "HKLM" || !BelowOrAt(loc.Path, ProfileListPath())) return false;
    return FindNode(s, TLoc{HKEY::TView::Hive, "HKLM", ProfileListPath()}) == nullptr;
}

TRegNode* FindAnsweredNode(TStore& s, const TLoc& loc) {
    if (TRegNode* node = FindNode(s, loc)) return node;
    if (!ProfilesAnswered(s, loc)) return nullptr;
    if (!s.AccountProfiles) s.AccountProfiles = LocalAccountProfiles();
    return WalkNode(s.AccountProfiles.get(), loc.Path, ProfileListPath().size());
}

bool KeyExistsAt(TStore& s, const TLoc& loc) {
    switch (loc.View) {
        case HKEY::TView::Users: return true;
        case HKEY::TView::Classes:
            return FindNode(s, UserClasses(loc)) != nullptr || FindNode(s, MachineClasses(loc)) != nullptr;
        case HKEY::TView::Hive: break;
    }
    return FindAnsweredNode(s, loc) != nullptr;
}

// Where a change made through the merged classes view goes: the per-user key when it
// exists, else the machine's.
TLoc WriteTarget(TStore& s, const TLoc& loc) {
    if (loc.View != HKEY::TView::Classes) return loc;
    TLoc user = UserClasses(loc);
    return FindNode(s, user) != nullptr ? user : MachineClasses(loc);
}

TRegNode* CreatePath(TRegNode& root, const TPath& path, bool& changed) {
    TRegNode* node = &root;
    for (const std::string& part : path) {
        auto& slot = node->Keys[part];
        if (!slot) {
            slot = std::make_unique<TRegNode>();
            changed = true;
        }
        node = slot.get();
    }
    return node;
}

bool CanWrite(TStore& s, const TLoc& loc) {
    if (loc.View == HKEY::TView::Users) return false;
    TLoc target = WriteTarget(s, loc);
    return FindHive(s, target.Hive) != nullptr && s.Denied.count(target.Hive) == 0;
}

TResult CreateKeyAt(TStore& s, const TLoc& loc) {
    if (loc.View == HKEY::TView::Users) return {TStatus::Denied, {}};
    TLoc target = WriteTarget(s, loc);
    THive* h = FindHive(s, target.Hive);
    if (h == nullptr) return {TStatus::Missing, {}};
    if (Faulted(s, TRegistryOperation::TKind::Write, target.Hive, target.Path)) return {TStatus::Failed, {}};
    // A key of the answered profile list cannot be made real one by one.
    if (target.Path.size() > ProfileListPath().size() && ProfilesAnswered(s, target)) return {TStatus::Denied, {}};
    return Mutate(s, *h, [&](TRegNode& root, bool& changed) {
        CreatePath(root, target.Path, changed);
        return TResult{};
    });
}

TResult DeleteKeyAt(TStore& s, const TLoc& loc) {
    if (loc.View == HKEY::TView::Users || loc.Path.empty()) return {TStatus::Denied, {}};
    TLoc target = WriteTarget(s, loc);
    THive* h = FindHive(s, target.Hive);
    if (h == nullptr || FindNode(s, target) == nullptr) return {TStatus::Missing, {}};
    if (Faulted(s, TRegistryOperation::TKind::Delete, target.Hive, target.Path)) return {TStatus::Failed, {}};
    return Mutate(s, *h, [&](TRegNode& root, bool& changed) {
        TRegNode* parent = &root;
        for (std::size_t i = 0; i + 1 < target.Path.size(); ++i) {
            parent = parent->FindKey(target.Path[i]);
            if (parent == nullptr) return TResult{TStatus::Missing, {}};
        }
        if (parent->Keys.erase(target.Path.back()) == 0) return TResult{TStatus::Missing, {}};
        changed = true;
        return TResult{};
    });
}

std::optional<TRegValue> GetValueAt(TStore& s, const TLoc& loc, const std::string& name) {
    if (loc.View == HKEY::TView::Users) return std::nullopt;
    if (loc.View == HKEY::TView::Classes) {
        // The per-user value wins, also when it is empty.
        if (TRegNode* user = FindNode(s, UserClasses(loc))) {
            if (TRegValue* v = user->FindValue(name)) return *v;
        }
        if (TRegNode* machine = FindNode(s, MachineClasses(loc))) {
            if (TRegValue* v = machine->FindValue(name)) return *v;
        }
        return std::nullopt;
    }
    TRegNode* node = FindAnsweredNode(s, loc);
    if (node == nullptr) return std::nullopt;
    TRegValue* v = node->FindValue(name);
    return v == nullptr ? std::nullopt : std::optional<TRegValue>(*v);
}

TResult SetValueAt(TStore& s, const TLoc& loc, const TRegValue& value) {
    if (loc.View == HKEY::TView::Users) return {TStatus::Denied, {}};
    TLoc target = WriteTarget(s, loc);
    THive* h = FindHive(s, target.Hive);
    if (h == nullptr || FindNode(s, target) == nullptr) return {TStatus::Missing, {}};
    if (Faulted(s, TRegistryOperation::TKind::Write, target.Hive, target.Path, value.Name)) return {TStatus::Failed, {}};
    return Mutate(s, *h, [&](TRegNode& root, bool& changed) {
        TRegNode* node = &root;
        for (const std::string& part : target.Path) {
            node = node->FindKey(part);
            if (node == nullptr) return TResult{TStatus::Missing, {}};  // deleted by another process
        }
        if (TRegValue* v = node->FindValue(value.Name)) {
            std::string spelling = v->Name;
            *v = value;
            v->Name = spelling;
        } else {
            node->Values.push_back(value);
        }
        changed = true;
        return TResult{};
    });
}

TResult DeleteValueAt(TStore& s, const TLoc& loc, const std::string& name) {
    if (loc.View == HKEY::TView::Users) return {TStatus::Denied, {}};
    TLoc target = WriteTarget(s, loc);
    THive* h = FindHive(s, target.Hive);
    TRegNode* node = h == nullptr ? nullptr : FindNode(s, target);
    if (node == nullptr || node->FindValue(name) == nullptr) return {TStatus::Missing, {}};
    if (Faulted(s, TRegistryOperation::TKind::Delete, target.Hive, target.Path, name)) return {TStatus::Failed, {}};
    return Mutate(s, *h, [&](TRegNode& root, bool& changed) {
        TRegNode* n = &root;
        for (const std::string& part : target.Path) {
            n = n->FindKey(part);
            if (n == nullptr) return TResult{TStatus::Missing, {}};
        }
        auto it = std::find_if(n->Values.begin(), n->Values.end(),
                               [&](const TRegValue& v) { return rtl::SameText(v.Name, name); });
        if (it == n->Values.end()) return TResult{TStatus::Missing, {}};
        n->Values.erase(it);
        changed = true;
        return TResult{};
    });
}

std::vector<std::string> ValueNamesAt(TStore& s, const TLoc& loc) {
    std::vector<std::string> names;
    auto add = [&](TRegNode* node) {
        if (node == nullptr) return;
        for (const TRegValue& v : node->Values) {
            bool known = std::any_of(names.begin(), names.end(), [&](const std::string& n) { return rtl::SameText(n, v.Name); });
            if (!known) names.push_back(v.Name);
        }
    };
    switch (loc.View) {
        case HKEY::TView::Users: break;
        case HKEY::TView::Classes:
            add(FindNode(s, UserClasses(loc)));
            add(FindNode(s, MachineClasses(loc)));
            break;
        case HKEY::TView::Hive: add(FindAnsweredNode(s, loc)); break;
    }
    return names;
}

std::vector<std::string> KeyNamesAt(TStore& s, const TLoc& loc) {
    std::set<std::string, TextLess> names;
    auto add = [&](TRegNode* node) {
        if (node == nullptr) return;
        for (const auto& entry : node->Keys) names.insert(entry.first);
    };
    switch (loc.View) {
        case HKEY::TView::Users: {
            std::string sid = CurrentUserSid();
            if (!sid.empty()) {
                names.insert(sid);
                names.insert(sid + "_Classes");
            }
            for (const auto& entry : s.Loaded) names.insert(entry.first);
            break;
        }
        case HKEY::TView::Classes:
            add(FindNode(s, UserClasses(loc)));
            add(FindNode(s, MachineClasses(loc)));
            break;
        case HKEY::TView::Hive: add(FindAnsweredNode(s, loc)); break;
    }
    return {names.begin(), names.end()};
}

// A copy of the key and everything below it as the view shows it.
void Snapshot(TStore& s, const TLoc& loc, TRegNode& out) {
    for (const std::string& name : ValueNamesAt(s, loc)) {
        if (std::optional<TRegValue> v = GetValueAt(s, loc, name)) out.Values.push_back(*v);
    }
    for (const std::string& name : KeyNamesAt(s, loc)) {
        std::optional<TLoc> child = Resolve(s, ToKey(loc), name);
        if (!child) continue;
        auto node = std::make_unique<TRegNode>();
        Snapshot(s, *child, *node);
        out.Keys.emplace(name, std::move(node));
    }
}

std::string Quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20) {
            static const char hex[] = "0123456789abcdef";
            out += "\\x";
            out.push_back(hex[u >> 4]);
            out.push_back(hex[u & 15]);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

std::string DumpValue(const TRegValue& v) {
    std::string out = TypeName(v.Type);
    switch (v.Type) {
        case rdString:
        case rdExpandString: out += " " + Quote(v.Text); break;
        case rdInteger: out += " " + std::to_string(v.Number); break;
        case rdBinary: {
            static const char hex[] = "0123456789abcdef";
            for (std::uint8_t b : v.Bytes) {
                out.push_back(' ');
                out.push_back(hex[b >> 4]);
                out.push_back(hex[b & 15]);
            }
            break;
        }
        case rdMultiString: {
            out += " [";
            for (std::size_t i = 0; i < v.Strings.size(); ++i) out += (i == 0 ? "" : ", ") + Quote(v.Strings[i]);
            out += "]";
            break;
        }
        case rdUnknown: break;
    }
    return out;
}

void DumpNode(const TRegNode& node, const std::string& path, std::string& out) {
    out += "[" + path + "]\n";
    std::vector<const TRegValue*> values;
    for (const TRegValue& v : node.Values) values.push_back(&v);
    std::sort(values.begin(), values.end(),
              [](const TRegValue* a, const TRegValue* b) { return rtl::CompareText(a->Name, b->Name) < 0; });
    for (const TRegValue* v : values) out += "  " + (v->Name.empty() ? std::string("@") : Quote(v->Name)) + " = " + DumpValue(*v) + "\n";
    for (const auto& [name, child] : node.Keys) DumpNode(*child, path.empty() ? name : path + "\\" + name, out);
}

std::string HiveIdOf(const HKEY& root) {
    return root.View == HKEY::TView::Hive ? root.Hive : std::string();
}

}  // namespace

// ---- TRegistry ----------------------------------------------------------------------

TRegistry::TRegistry(std::uint32_t access) : FRootKey(HKEY_CURRENT_USER), FAccess(access) {}

TRegistry::~TRegistry() = default;

void TRegistry::SetRootKey(const HKEY& root) {
    CloseKey();
    FRootKey = root;
}

void TRegistry::CloseKey() {
    FOpen = false;
    FOpenWritable = false;
    FCurrentKey = HKEY{};
    FCurrentPath.clear();
}

HKEY TRegistry::CurrentKey() const {
    return FOpen ? FCurrentKey : FRootKey;
}

HKEY TRegistry::KeyFor(const std::string& key) const {
    bool absolute = !key.empty() && key.front() == '\\';
    HKEY base = absolute || !FOpen ? FRootKey : FCurrentKey;
    base.Path = JoinPath(Concat(SplitPath(base.Path), SplitPath(key)));
    return base;
}

std::string TRegistry::PathFor(const std::string& key) const {
    bool absolute = !key.empty() && key.front() == '\\';
    std::string path = JoinPath(SplitPath(key));
    if (absolute || !FOpen || FCurrentPath.empty()) return path;
    return path.empty() ? FCurrentPath : FCurrentPath + "\\" + path;
}

namespace {

// The store locked for one call, with the key the call is about.
struct TLockedKey {
    TStore& S;
    std::lock_guard<std::mutex> Lock;
    std::optional<TLoc> Loc;
    explicit TLockedKey(const HKEY& key) : S(Store()), Lock(S.Mutex), Loc(Resolve(S, key, {})) {}
};

}  // namespace

bool TRegistry::Open(const std::string& key, bool canCreate, bool writable) {
    TLockedKey k(KeyFor(key));
    if (!k.Loc) return false;
    TLoc target = WriteTarget(k.S, *k.Loc);
    if (Faulted(k.S, TRegistryOperation::TKind::Open, target.Hive, target.Path)) return false;
    if (writable && !CanWrite(k.S, *k.Loc)) return false;
    if (canCreate ? !CreateKeyAt(k.S, *k.Loc).Ok() : !KeyExistsAt(k.S, *k.Loc)) return false;
    FCurrentPath = PathFor(key);
    FOpen = true;
    FOpenWritable = writable;
    FCurrentKey = ToKey(*k.Loc);
    return true;
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
    return Open(key, canCreate, canCreate || (FAccess & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) != 0);
}

bool TRegistry::OpenKeyReadOnly(const std::string& key) {
    return Open(key, false, false);
}

bool TRegistry::CreateKey(const std::string& key) {
    TLockedKey k(KeyFor(key));
    TResult r = k.Loc ? CreateKeyAt(k.S, *k.Loc) : TResult{TStatus::Missing, {}};
    if (!r.Ok()) {
        throw ERegistryException("Failed to create key " + key + (r.Reason.empty() ? "" : ": " + r.Reason));
    }
    return true;
}

bool TRegistry::KeyExists(const std::string& key) {
    TLockedKey k(KeyFor(key));
    return k.Loc && KeyExistsAt(k.S, *k.Loc);
}

bool TRegistry::DeleteKey(const std::string& key) {
    TLockedKey k(KeyFor(key));
    return k.Loc && DeleteKeyAt(k.S, *k.Loc).Ok();
}

bool TRegistry::ValueExists(const std::string& name) {
    if (!FOpen) return false;
    TLockedKey k(FCurrentKey);
    return k.Loc && GetValueAt(k.S, *k.Loc, name).has_value();
}

TRegDataType TRegistry::GetDataType(const std::string& name) {
    if (!FOpen) return rdUnknown;
    TLockedKey k(FCurrentKey);
    std::optional<TRegValue> v = k.Loc ? GetValueAt(k.S, *k.Loc, name) : std::nullopt;
    return v ? v->Type : rdUnknown;
}

bool TRegistry::DeleteValue(const std::string& name) {
    if (!FOpen || !FOpenWritable) return false;
    TLockedKey k(FCurrentKey);
    return k.Loc && DeleteValueAt(k.S, *k.Loc, name).Ok();
}

std::vector<std::string> TRegistry::GetValueNames() {
    if (!FOpen) return {};
    TLockedKey k(FCurrentKey);
    return k.Loc ? ValueNamesAt(k.S, *k.Loc) : std::vector<std::string>{};
}

std::vector<std::string> TRegistry::GetKeyNames() {
    if (!FOpen) return {};
    TLockedKey k(FCurrentKey);
    return k.Loc ? KeyNamesAt(k.S, *k.Loc) : std::vector<std::string>{};
}

bool TRegistry::HasSubKeys() {
    return !GetKeyNames().empty();
}

namespace {

// The value for a typed read: nullopt when missing; raises for an injected failure.
std::optional<TRegValue> ReadValue(bool open, const HKEY& key, const std::string& name) {
    if (!open) return std::nullopt;
    TLockedKey k(key);
    if (!k.Loc) return std::nullopt;
    TLoc target = WriteTarget(k.S, *k.Loc);
    if (Faulted(k.S, TRegistryOperation::TKind::Read, target.Hive, target.Path, name)) {
        throw ERegistryException("Failed to get data for '" + name + "'");
    }
    return GetValueAt(k.S, *k.Loc, name);
}

[[noreturn]] void RaiseType(const std::string& name) {
    throw ERegistryException("Invalid data type for '" + name + "'");
}

}  // namespace

std::string TRegistry::ReadString(const std::string& name) {
    std::optional<TRegValue> v = ReadValue(FOpen, FCurrentKey, name);
    if (!v) return {};
    if (v->Type != rdString && v->Type != rdExpandString) RaiseType(name);
    return v->Text;
}

std::string TRegistry::ReadExpandString(const std::string& name) {
    return ReadString(name);
}

std::int32_t TRegistry::ReadInteger(const std::string& name) {
    std::optional<TRegValue> v = ReadValue(FOpen, FCurrentKey, name);
    if (!v) throw ERegistryException("Failed to get data for '" + name + "'");
    if (v->Type != rdInteger) RaiseType(name);
    return static_cast<std::int32_t>(v->Number);
}

std::vector<std::uint8_t> TRegistry::ReadBinaryData(const std::string& name) {
    std::optional<TRegValue> v = ReadValue(FOpen, FCurrentKey, name);
    if (!v) return {};
    if (v->Type != rdBinary) RaiseType(name);
    return v->Bytes;
}

std::vector<std::string> TRegistry::ReadMultiString(const std::string& name) {
    std::optional<TRegValue> v = ReadValue(FOpen, FCurrentKey, name);
    if (!v) return {};
    if (v->Type != rdMultiString) RaiseType(name);
    return v->Strings;
}

void TRegistry::PutValue(const TRegValue& value) {
    TResult r{TStatus::Denied, {}};
    if (FOpen && FOpenWritable) {
        TLockedKey k(FCurrentKey);
        r = k.Loc ? SetValueAt(k.S, *k.Loc, value) : TResult{TStatus::Missing, {}};
    }
    if (!r.Ok()) {
        throw ERegistryException("Failed to set data for '" + value.Name + "'" + (r.Reason.empty() ? "" : ": " + r.Reason));
    }
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
    TRegValue v;
    v.Name = CleanText(name);
    v.Type = rdString;
    v.Text = CleanText(value);
    PutValue(v);
}

void TRegistry::WriteExpandString(const std::string& name, const std::string& value) {
    TRegValue v;
    v.Name = CleanText(name);
    v.Type = rdExpandString;
    v.Text = CleanText(value);
    PutValue(v);
}

void TRegistry::WriteInteger(const std::string& name, std::int32_t value) {
    TRegValue v;
    v.Name = CleanText(name);
    v.Type = rdInteger;
    v.Number = static_cast<std::uint32_t>(value);
    PutValue(v);
}

void TRegistry::WriteBinaryData(const std::string& name, std::span<const std::uint8_t> value) {
    TRegValue v;
    v.Name = CleanText(name);
    v.Type = rdBinary;
    v.Bytes.assign(value.begin(), value.end());
    PutValue(v);
}

void TRegistry::WriteMultiString(const std::string& name, const std::vector<std::string>& value) {
    TRegValue v;
    v.Name = CleanText(name);
    v.Type = rdMultiString;
    for (const std::string& s : value) v.Strings.push_back(CleanText(s));
    PutValue(v);
}

bool TRegistry::LoadKey(const std::string& key, const std::string& fileName) {
    if (!(FRootKey == HKEY_USERS)) return false;
    TPath parts = SplitPath(key);
    if (parts.size() != 1 || fileName.empty()) return false;
    TStore& s = Store();
    std::lock_guard<std::mutex> lock(s.Mutex);
    if (s.Loaded.count(parts[0]) != 0 || Resolve(s, HKEY_USERS, parts[0])) return false;
    auto h = std::make_unique<THive>();
    h->Id = "HKU\\" + parts[0];
    h->FileName = fileName;
    struct stat st{};
    if (::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    h->FileMode = st.st_mode & 07777;
    try {
        Refresh(*h, true);
    } catch (const rtl::Exception&) {
        return false;  // a damaged or unreadable hive is not mounted
    }
    s.Loaded.emplace(parts[0], h->Id);
    s.Hives[h->Id] = std::move(h);
    return true;
}

bool TRegistry::UnLoadKey(const std::string& key) {
    if (!(FRootKey == HKEY_USERS)) return false;
    TPath parts = SplitPath(key);
    if (parts.size() != 1) return false;
    TStore& s = Store();
    std::lock_guard<std::mutex> lock(s.Mutex);
    auto it = s.Loaded.find(parts[0]);
    if (it == s.Loaded.end()) return false;
    // Every change went to the file when it was made; unloading only forgets the hive.
    s.Hives.erase(it->second);
    s.Denied.erase(it->second);
    s.Loaded.erase(it);
    return true;
}

bool TRegistry::SaveKey(const std::string& key, const std::string& fileName) {
    TLockedKey k(KeyFor(key));
    if (!k.Loc || !KeyExistsAt(k.S, *k.Loc)) return false;
    TRegNode root;
    Snapshot(k.S, *k.Loc, root);
    try {
        rtl::WriteNewPrivateFile(fileName, HiveToText(root));  // never replaces a file
    } catch (const rtl::Exception&) {
        return false;
    }
    return true;
}

// ---- test support -------------------------------------------------------------------

void UseInMemoryRegistry() {
    TStore& s = Store();
    std::lock_guard<std::mutex> lock(s.Mutex);
    s.InMemory = true;
    s.Hives.clear();
    s.Loaded.clear();
    s.Denied.clear();
    s.AccountProfiles.reset();
}

void SetRegistryWriteDenied(const HKEY& root, bool denied) {
    std::string id = HiveIdOf(root);
    if (id.empty()) return;
    TStore& s = Store();
    std::lock_guard<std::mutex> lock(s.Mutex);
    if (denied) s.Denied.insert(id);
    else s.Denied.erase(id);
}

void SetRegistryFault(std::function<bool(const TRegistryOperation&)> fault) {
    TStore& s = Store();
    std::lock_guard<std::mutex> lock(s.Mutex);
    s.Fault = std::move(fault);
}

std::string RegistryHiveFile(const HKEY& root) {
    TStore& s = Store();
    std::lock_guard<std::mutex> lock(s.Mutex);
    THive* h = FindHive(s, HiveIdOf(root));
    return h == nullptr ? std::string() : h->FileName;
}

std::string RegistryDump(const HKEY& key) {
    TStore& s = Store();
    std::lock_guard<std::mutex> lock(s.Mutex);
    std::optional<TLoc> loc = Resolve(s, key, {});
    if (!loc || !KeyExistsAt(s, *loc)) return {};
    TRegNode root;
    Snapshot(s, *loc, root);
    std::string out;
    DumpNode(root, "", out);
    return out;
}

}  // namespace win

