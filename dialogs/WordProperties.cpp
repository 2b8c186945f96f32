#include "dialogs/WordProperties.h"

#include "core/DebugTrace.h"
#include "core/JsonUtils.h"
#include "platform/rtl/Files.h"
#include "platform/win/KnownFolders.h"

namespace sorvane {

namespace {

const char* const DefaultUserData =
    "{\"categories\":[],\"templates\":[],\"keywords\":[],\"font\":{\"size\":10},\"quickSelect\":[],"
    "\"ECC\":{\"myCert\":\"\"}}";

}  // namespace

std::string UserDataFileName() {
    return rtl::PathJoin(GetSpecialFolder(win::CSIDL_APPDATA), "SorvaneUserData.json");
}

std::unique_ptr<rtl::TJSONObject> LoadUserData() {
    return LoadJsonFile(UserDataFileName());
}

void SaveUserData(const rtl::TJSONObject* value, const rtl::TJSONObject* baseSnapshot) {
    SaveJsonFile(value, UserDataFileName(), baseSnapshot, false);
}

void CreateUserDataFile() {
    const std::string path = UserDataFileName();
    if (!rtl::FileExists(path)) {
        const std::unique_ptr<rtl::TJSONObject> initial =
            ParseJsonObject(DefaultUserData, "default user settings");
        SaveJsonFile(initial.get(), path, nullptr, true);
    }

    const std::unique_ptr<rtl::TJSONObject> data = LoadUserData();
    const std::unique_ptr<rtl::TJSONValue> snapshot = CloneJsonValueOrNil(data.get());
    EnsureJsonArray(*data, "categories");
    EnsureJsonArray(*data, "templates");
    EnsureJsonArray(*data, "keywords");
    if (JsonGetObject(data.get(), "font") == nullptr) {
        auto font = std::make_unique<rtl::TJSONObject>();
        JsonSetInt(*font, "size", 10);
        JsonSetValue(*data, "font", std::move(font));
    }
    EnsureJsonArray(*data, "quickSelect");
    if (JsonGetObject(data.get(), "ECC") == nullptr) {
        // Unlike a new file's empty name: this user had a file before identities existed.
        auto ecc = std::make_unique<rtl::TJSONObject>();
        JsonSetStr(*ecc, "myCert", "-");
        JsonSetValue(*data, "ECC", std::move(ecc));
    }
    // Every process runs this at start-up; a complete file is left alone, so that
    // starting never contends for the lock with a process that is saving its settings.
    if (JsonValuesEqual(data.get(), snapshot.get())) return;
    SaveUserData(data.get(), snapshot->AsObject());
}

}  // namespace sorvane
