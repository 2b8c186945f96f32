#pragma once
// Automation servers by program id, as CreateOleObject("Word.Application") starts a new
// instance of an installed application. An application that can run as such a server
// registers its class here; a program id nobody registered is not installed.

#include <functional>
#include <string_view>

#include "platform/com/Automation.h"

namespace com {

// Makes a new instance of the server (its application object).
using TOleClassFactory = std::function<TComPtr<IDispatch>()>;

// Registers (or replaces) the server of progId, compared without regard to case;
// an empty factory removes it.
void RegisterOleClass(std::string_view progId, TOleClassFactory factory);

// A new instance of the server of progId. Raises EOleSysError "Invalid class string"
// (CO_E_CLASSSTRING) when no server is registered under it, and what the server's
// start raises.
TComPtr<IDispatch> CreateOleObject(std::string_view progId);

}  // namespace com
