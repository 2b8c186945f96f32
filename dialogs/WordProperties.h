#pragma once
// The document-properties form's unit. For now it holds the user-data file's helpers
// that the form uses and the creation of that file, which the form runs when the module
// creates it.

#include <memory>
#include <string>

#include "platform/rtl/Json.h"

namespace sorvane {

// The user's settings file in the roaming application-data folder.
std::string UserDataFileName();
// The user-data file, loaded strictly; raises when it is missing or invalid.
std::unique_ptr<rtl::TJSONObject> LoadUserData();
// The locked merge-save of the user-data file: the changes from baseSnapshot to value
// land on the file as it is stored now.
void SaveUserData(const rtl::TJSONObject* value, const rtl::TJSONObject* baseSnapshot);

// Creates the user-data file with its default content when it is missing (a process
// that created it meanwhile wins) and adds what an older file lacks: the arrays
// categories, templates, keywords and quickSelect, font {"size":10} and ECC
// {"myCert":"-"}, each where the member is missing or of another type. A file that
// lacks nothing is not written. Raises the settings file errors.
void CreateUserDataFile();

}  // namespace sorvane
