#include "core/JsonUtils.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/rtl/Files.h"
#include "platform/rtl/Numbers.h"
#include "platform/rtl/Strings.h"

namespace sorvane {

using rtl::TJSONArray;
using rtl::TJSONObject;
using rtl::TJSONValue;

namespace {

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// The getters' value text: null reads as absent.
std::string TextOrDefault(const TJSONValue* v, const std::string& def) {
    if (!v || v->IsNull()) return def;
    return v->Value();
}

// Member of obj by the removal rule (without regard to case).
const TJSONValue* FindSameName(const TJSONObject& obj, std::string_view name) {
    const int i = obj.IndexOfText(name);
    return i < 0 ? nullptr : obj.Items(i);
}

}  // namespace

// ---- loading and parsing ----

std::unique_ptr<TJSONValue> ParseJsonStrict(std::string_view text, const std::string& sourceName) {
    auto value = rtl::ParseJSONValue(text);
    if (!value) throw EJsonUtils("Invalid JSON: " + sourceName + ".");
    CheckDuplicateJsonKeys(value.get(), "$");
    return value;
}

std::unique_ptr<TJSONObject> LoadJsonFile(const std::string& fileName) {
    return ParseJsonFileBytes(rtl::ReadFileBytes(fileName), fileName);  // the runtime's file error stays as it is
}

std::unique_ptr<TJSONObject> ParseJsonFileBytes(std::string_view bytes, const std::string& fileName) {
    auto byteAt = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 2 && ((byteAt(0) == 0xFF && byteAt(1) == 0xFE) || (byteAt(0) == 0xFE && byteAt(1) == 0xFF) ||
                              byteAt(0) == 0 || byteAt(1) == 0))
        throw EJsonUtils(Quoted(fileName) + " is saved as UTF-16 - it must be saved as UTF-8.");
    std::string_view body = bytes;
    if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
    return ParseJsonObject(body, fileName);
}

std::unique_ptr<TJSONObject> ParseJsonObject(std::string_view text, const std::string& sourceName) {
    auto value = ParseJsonStrict(text, sourceName);
    if (!value->IsObject()) throw EJsonUtils("JSON root is not an object: " + sourceName + ".");
    return std::unique_ptr<TJSONObject>(static_cast<TJSONObject*>(value.release()));
}

void CheckDuplicateJsonKeys(const TJSONValue* value, const std::string& path) {
    if (!value) return;
    if (auto d = rtl::FindDuplicateName(*value, path, /*ignoreCase=*/true))
        throw EJsonUtils("Duplicate JSON key " + Quoted(d->Name) + " at " + d->Path + ".");
}

std::unique_ptr<TJSONValue> SplitConfigSignature(const TJSONValue* value, std::string& signature) {
    signature.clear();
    std::unique_ptr<TJSONValue> copy = value ? value->Clone() : nullptr;
    TJSONObject* versionControl = JsonRequireObject(copy ? copy->AsObject() : nullptr, "version_control");
    const int i = versionControl->IndexOfText("signature");
    if (i >= 0) {
        signature = TextOrDefault(versionControl->Items(i), "");
        JsonRemoveKey(*versionControl, "signature");
    }
    return copy;
}

// ---- getters ----

const TJSONValue* JsonGetValue(const TJSONObject* obj, std::string_view name) {
    return obj ? obj->Get(name) : nullptr;
}

TJSONValue* JsonGetValue(TJSONObject* obj, std::string_view name) { return obj ? obj->Get(name) : nullptr; }

bool JsonHasKey(const TJSONObject* obj, std::string_view name) { return JsonGetValue(obj, name) != nullptr; }

std::string JsonGetStr(const TJSONObject* obj, std::string_view name, const std::string& def) {
    return TextOrDefault(JsonGetValue(obj, name), def);
}

std::int32_t JsonGetInt(const TJSONObject* obj, std::string_view name, std::int32_t def) {
    const TJSONValue* v = JsonGetValue(obj, name);
    if (!v || v->IsNull()) return def;
    return rtl::StrToIntDef(v->Value(), def);
}

bool JsonGetBool(const TJSONObject* obj, std::string_view name, bool def) {
    const TJSONValue* v = JsonGetValue(obj, name);
    if (!v || v->IsNull()) return def;
    const std::string text = v->Value();
    if (rtl::SameText(text, "true")) return true;
    if (rtl::SameText(text, "false")) return false;
    return def;
}

const TJSONObject* JsonGetObject(const TJSONObject* obj, std::string_view name) {
    const TJSONValue* v = JsonGetValue(obj, name);
    return v ? v->AsObject() : nullptr;
}

TJSONObject* JsonGetObject(TJSONObject* obj, std::string_view name) {
    return const_cast<TJSONObject*>(JsonGetObject(static_cast<const TJSONObject*>(obj), name));
}

const TJSONArray* JsonGetArray(const TJSONObject* obj, std::string_view name) {
    const TJSONValue* v = JsonGetValue(obj, name);
    return v ? v->AsArray() : nullptr;
}

TJSONArray* JsonGetArray(TJSONObject* obj, std::string_view name) {
    return const_cast<TJSONArray*>(JsonGetArray(static_cast<const TJSONObject*>(obj), name));
}

const TJSONObject* JsonRequireObject(const TJSONObject* obj, std::string_view name) {
    const TJSONObject* o = JsonGetObject(obj, name);
    if (!o) throw EJsonUtils("Required JSON object missing: " + std::string(name) + ".");
    return o;
}

TJSONObject* JsonRequireObject(TJSONObject* obj, std::string_view name) {
    return const_cast<TJSONObject*>(JsonRequireObject(static_cast<const TJSONObject*>(obj), name));
}

const TJSONArray* JsonRequireArray(const TJSONObject* obj, std::string_view name) {
    const TJSONArray* a = JsonGetArray(obj, name);
    if (!a) throw EJsonUtils("Required JSON array missing: " + std::string(name) + ".");
    return a;
}

TJSONArray* JsonRequireArray(TJSONObject* obj, std::string_view name) {
    return const_cast<TJSONArray*>(JsonRequireArray(static_cast<const TJSONObject*>(obj), name));
}

std::int32_t JsonArrayCount(const TJSONArray* arr) { return arr ? arr->Count() : 0; }

std::string JsonArrayStr(const TJSONArray* arr, int index, const std::string& def) {
    if (!arr || index < 0 || index >= arr->Count()) return def;
    return TextOrDefault(arr->Items(index), def);
}

const TJSONObject* JsonArrayObject(const TJSONArray* arr, int index) {
    if (!arr || index < 0 || index >= arr->Count()) return nullptr;
    return arr->Items(index)->AsObject();
}

TJSONObject* JsonArrayObject(TJSONArray* arr, int index) {
    return const_cast<TJSONObject*>(JsonArrayObject(static_cast<const TJSONArray*>(arr), index));
}

void JsonArrayAddStr(TJSONArray* arr, const std::string& s) {
    if (arr) arr->Add(std::make_unique<rtl::TJSONString>(s));
}

// ---- setters ----

void JsonRemoveKey(TJSONObject& obj, std::string_view name) {
    for (int i = obj.IndexOfText(name); i >= 0; i = obj.IndexOfText(name)) obj.Delete(i);
}

void JsonSetStr(TJSONObject& obj, const std::string& name, const std::string& value) {
    JsonSetValue(obj, name, std::make_unique<rtl::TJSONString>(value));
}

void JsonSetInt(TJSONObject& obj, const std::string& name, std::int64_t value) {
    JsonSetValue(obj, name, std::make_unique<rtl::TJSONNumber>(value));
}

void JsonSetBool(TJSONObject& obj, const std::string& name, bool value) {
    JsonSetValue(obj, name, std::make_unique<rtl::TJSONBool>(value));
}

TJSONValue* JsonSetValue(TJSONObject& obj, const std::string& name, std::unique_ptr<TJSONValue> value) {
    JsonRemoveKey(obj, name);
    return obj.Add(name, std::move(value));
}

TJSONArray* EnsureJsonArray(TJSONObject& obj, const std::string& name) {
    if (TJSONArray* a = JsonGetArray(&obj, name)) return a;
    return JsonSetValue(obj, name, std::make_unique<TJSONArray>())->AsArray();
}

// ---- copying, comparing, merging ----

std::unique_ptr<TJSONValue> CloneJsonValue(const TJSONValue* value) {
    if (!value) return nullptr;
    return ParseJsonStrict(value->ToJSON(), "cloned JSON value");
}

std::unique_ptr<TJSONValue> CloneJsonValueOrNil(const TJSONValue* value) { return CloneJsonValue(value); }

bool JsonValuesEqual(const TJSONValue* a, const TJSONValue* b) {
    if (!a || !b) return !a && !b;
    return a->ToJSON() == b->ToJSON();
}

void MergeJsonObjects(const TJSONObject& base, const TJSONObject& mine, TJSONObject& theirs) {
    // Every name the caller saw or wrote, once, in case-insensitive order; base's spelling
    // wins. Members are found by the same rule, so a name whose case the caller changed is
    // still the same member.
    std::vector<std::string> names;
    auto collect = [&names](const TJSONObject& o) {
        for (int i = 0; i < o.Count(); ++i) {
            const std::string& n = o.Name(i);
            auto at = std::lower_bound(names.begin(), names.end(), n,
                                       [](const std::string& a, const std::string& b) { return rtl::CompareText(a, b) < 0; });
            if (at == names.end() || rtl::CompareText(*at, n) != 0) names.insert(at, n);
        }
    };
    collect(base);
    collect(mine);

    for (const std::string& name : names) {
        const TJSONValue* b = FindSameName(base, name);
        const TJSONValue* m = FindSameName(mine, name);
        if (JsonValuesEqual(b, m)) continue;  // the caller did not change it
        const int ti = theirs.IndexOfText(name);
        TJSONValue* t = ti < 0 ? nullptr : theirs.Items(ti);
        if (b && m && t && b->IsObject() && m->IsObject() && t->IsObject()) {
            MergeJsonObjects(*b->AsObject(), *m->AsObject(), *t->AsObject());
        } else if (JsonValuesEqual(b, t) || JsonValuesEqual(m, t)) {
            auto copy = CloneJsonValue(m);  // before theirs changes: m is never part of theirs
            JsonRemoveKey(theirs, name);
            if (copy) theirs.Add(mine.Name(mine.IndexOfText(name)), std::move(copy));
        } else {
            throw EJsonUtils("Settings " + Quoted(name) + " changed in another application. Reopen the dialog and retry.");
        }
    }
}

// ---- saving ----

std::string TFileUpdateLock::LockFileName(const std::string& AFileName) {
    return std::filesystem::absolute(AFileName).lexically_normal().string() + ".sorvane.lock";
}

TFileUpdateLock::TFileUpdateLock(const std::string& AFileName) {
    try {
        FLock = std::make_unique<rtl::TSideFileLock>(LockFileName(AFileName));
    } catch (const rtl::EOSError& e) {
        throw EJsonUtils("Cannot lock " + Quoted(AFileName) + " for updating (" + e.Message() +
                         "). Retry after other writers finish.");
    }
}

void SaveJsonFile(const TJSONObject* value, const std::string& fileName, const TJSONObject* baseSnapshot,
                  bool createOnlyIfMissing) {
    if (!value) throw EJsonUtils("No JSON object to save.");
    TFileUpdateLock lock(fileName);
    if (createOnlyIfMissing && rtl::FileExists(fileName)) return;
    std::unique_ptr<TJSONValue> written;
    if (baseSnapshot) {
        if (!rtl::FileExists(fileName)) throw EJsonUtils("The settings file was removed. Reopen the dialog and retry.");
        auto current = LoadJsonFile(fileName);
        MergeJsonObjects(*baseSnapshot, *value, *current);
        written = std::move(current);
    } else {
        written = CloneJsonValue(value);
    }
    // Written while the lock is held; a replaced file keeps its mode and owner.
    rtl::WriteFileAtomic(fileName, "\xEF\xBB\xBF" + written->ToJSON(), 0600);
}

}  // namespace sorvane
