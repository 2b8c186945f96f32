#pragma once
// Late-bound calls by member name, as script-like callers make them: the name is
// looked up with GetIDsOfNames, the arguments are given in call order (an omitted
// optional argument in the middle is TVariant::Missing(); trailing ones are left out)
// and a failure of the callee becomes an exception that carries its own text.

#include <string>
#include <string_view>
#include <vector>

#include "platform/com/Automation.h"

namespace com {

// A failed late-bound call. For DISP_E_EXCEPTION the message is the callee's
// description and Source its source; otherwise the message names the failure.
class EOleException : public EOleSysError {
  public:
    EOleException(const std::string& message, HRESULT code, std::string source = {})
        : EOleSysError(message, code), FSource(std::move(source)) {}
    const std::string& Source() const { return FSource; }

  private:
    std::string FSource;
};

// The dispatch id of a member; raises EOleException "Method 'NAME' not supported by
// automation object" when the object does not know the name (or obj is nullptr).
DISPID DispIdOf(IDispatch* obj, std::string_view name);

// Property get (also answers members that are methods, as automation allows).
TVariant DispGet(IDispatch* obj, std::string_view name, std::vector<TVariant> args = {});
// Property put; args are the property's index arguments, if any.
void DispPut(IDispatch* obj, std::string_view name, TVariant value,
             std::vector<TVariant> args = {});
// Method call.
TVariant DispCall(IDispatch* obj, std::string_view name, std::vector<TVariant> args = {});
// Invoke by id with the given flags; raises as above.
TVariant DispInvoke(IDispatch* obj, DISPID id, std::uint16_t flags, std::vector<TVariant> args,
                    std::string_view nameForErrors);

// The object a property holds: DispGet(...).AsDispatch(), raising when it is empty.
TComPtr<IDispatch> DispGetObject(IDispatch* obj, std::string_view name,
                                 std::vector<TVariant> args = {});

}  // namespace com
