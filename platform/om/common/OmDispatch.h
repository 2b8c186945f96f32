#pragma once
// The base of every object of the Office object-model stand-ins: an IDispatch whose
// members are found by name (case ignored) in one table per class. The table serves
// GetIDsOfNames and Invoke, and tests read it. A member raises EOmError with a plain
// text; Invoke hands that text to the caller as DISP_E_EXCEPTION.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/Automation.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"

namespace om {

// An error an object-model member reports to its caller.
class EOmError : public rtl::Exception {
  public:
    using rtl::Exception::Exception;
};

// The text of calls on closed documents, removed controls and the like.
inline constexpr std::string_view DeletedObjectText = "The object has been deleted.";
[[noreturn]] void RaiseDeleted();
// A collection's Item of a name or index it does not hold.
[[noreturn]] void RaiseNoMember();

// The positional arguments of one call, in call order; an omitted optional argument
// (VT_ERROR DISP_E_PARAMNOTFOUND) counts as not given.
class TArgs {
  public:
    TArgs() = default;
    // The positional part of params (named arguments are not part of it).
    explicit TArgs(const com::DISPPARAMS& params);

    std::size_t Count() const { return FArgs.size(); }
    // Given and not omitted.
    bool Has(std::size_t index) const;
    // The argument read through references; empty when not given.
    com::TVariant Value(std::size_t index) const;
    // The raw argument, for writing through a by-reference argument; nullptr when not
    // given.
    const com::VARIANT* Raw(std::size_t index) const;

    // Readings; a missing required argument raises EOmError "Argument not optional.".
    std::string Str(std::size_t index) const;
    std::int32_t Int(std::size_t index) const;
    bool Bool(std::size_t index) const;
    double Dbl(std::size_t index) const;
    com::TComPtr<com::IDispatch> Obj(std::size_t index) const;
    std::string Str(std::size_t index, std::string_view fallback) const;
    std::int32_t Int(std::size_t index, std::int32_t fallback) const;
    bool Bool(std::size_t index, bool fallback) const;

  private:
    std::vector<const com::VARIANT*> FArgs;  // call order
};

// Writes a Boolean through a by-reference argument (VT_BYREF | VT_BOOL, or a VARIANT
// behind a reference); false when the argument is not such a reference.
bool StoreByRef(const com::VARIANT* arg, bool value);

enum class TMemberKind { mkProperty, mkMethod };

// One member of a class. Get answers property reads and method calls; Put is empty
// for read-only properties. Argument counts are of the positional arguments of a
// get or call (trailing omitted ones not counted).
template <class T>
struct TMember {
    std::string_view Name;
    TMemberKind Kind = TMemberKind::mkProperty;
    int MinArgs = 0;
    int MaxArgs = 0;
    std::function<com::TVariant(T&, const TArgs&)> Get;
    std::function<void(T&, const TArgs&, const com::TVariant&)> Put;
};

template <class T>
using TMemberTable = std::vector<TMember<T>>;

// Called before every member call with the class and member name: failure injection
// for tests raises from here. Empty in production.
using TCallHook = std::function<void(std::string_view className, std::string_view member)>;
void SetCallHook(TCallHook hook);
void RunCallHook(std::string_view className, std::string_view member);

// Index of a name in a table (case ignored), or -1.
template <class T>
int FindMember(const TMemberTable<T>& table, std::string_view name) {
    for (std::size_t i = 0; i < table.size(); ++i)
        if (rtl::SameText(table[i].Name, name)) return static_cast<int>(i);
    return -1;
}

// Fills EXCEPINFO for an exception text.
void FillExcepInfo(com::EXCEPINFO* info, std::string_view text);

// T supplies: static const TMemberTable<T>& Members(); static constexpr
// std::string_view ClassName; static constexpr std::string_view DefaultMember (may be
// empty); bool IsDeleted() const. It may supply void BeforeChange(std::string_view
// member), which runs before every put and method call and raises to refuse it (an
// application that rejects changes while it is busy). Iface is the dispatch interface
// QueryInterface answers besides IDispatch (IDispatch itself for most classes).
template <class T, class Iface = com::IDispatch, class... More>
class TOmObject : public com::TDispatchObject<Iface, More...> {
  public:
    com::HRESULT GetIDsOfNames(const com::IID&, com::LPOLESTR* names, std::uint32_t count,
                               com::LCID, com::DISPID* ids) override {
        if (names == nullptr || ids == nullptr || count == 0) return com::E_INVALIDARG;
        const auto& table = T::Members();
        com::HRESULT hr = com::S_OK;
        for (std::uint32_t i = 0; i < count; ++i) {
            const int index = i == 0 ? FindMember(table, com::BStrToString(names[0])) : -1;
            ids[i] = index < 0 ? com::DISPID_UNKNOWN : index + 1;
            if (index < 0) hr = com::DISP_E_UNKNOWNNAME;
        }
        return hr;
    }

    com::HRESULT Invoke(com::DISPID id, const com::IID&, com::LCID, std::uint16_t flags,
                        com::DISPPARAMS* params, com::VARIANT* result, com::EXCEPINFO* excepInfo,
                        std::uint32_t*) override {
        const auto& table = T::Members();
        if (id == com::DISPID_VALUE && !T::DefaultMember.empty())
            id = FindMember(table, T::DefaultMember) + 1;
        if (id < 1 || static_cast<std::size_t>(id) > table.size())
            return com::DISP_E_MEMBERNOTFOUND;
        const TMember<T>& member = table[static_cast<std::size_t>(id - 1)];
        com::DISPPARAMS none;
        const com::DISPPARAMS& p = params ? *params : none;
        const bool put = (flags & (com::DISPATCH_PROPERTYPUT | 8)) != 0;
        if (put && !member.Put) return com::DISP_E_MEMBERNOTFOUND;
        if (!put && (flags & (com::DISPATCH_METHOD | com::DISPATCH_PROPERTYGET)) == 0)
            return com::DISP_E_MEMBERNOTFOUND;
        if (put && (p.cNamedArgs != 1 || p.rgdispidNamedArgs == nullptr ||
                    p.rgdispidNamedArgs[0] != com::DISPID_PROPERTYPUT))
            return com::DISP_E_PARAMNOTFOUND;
        if (!put && p.cNamedArgs != 0) return com::DISP_E_PARAMNOTFOUND;
        const TArgs args(p);
        std::size_t given = args.Count();
        while (given > 0 && !args.Has(given - 1)) --given;
        if (!put && (static_cast<int>(given) < member.MinArgs ||
                     static_cast<int>(args.Count()) > member.MaxArgs))
            return com::DISP_E_BADPARAMCOUNT;
        try {
            T& self = static_cast<T&>(*this);
            if (self.IsDeleted()) RaiseDeleted();
            RunCallHook(T::ClassName, member.Name);
            if constexpr (requires { self.BeforeChange(member.Name); })
                if (put || member.Kind == TMemberKind::mkMethod) self.BeforeChange(member.Name);
            if (put) {
                com::TVariant value;
                com::OleCheck(com::VariantCopyInd(value.put(), &p.rgvarg[0]));
                member.Put(self, args, value);
            } else {
                com::TVariant value = member.Get(self, args);
                if (result) {
                    *result = *value.Ptr();
                    *value.Ptr() = com::VARIANT();
                }
            }
            return com::S_OK;
        } catch (const std::exception& e) {
            FillExcepInfo(excepInfo, e.what());
            return com::DISP_E_EXCEPTION;
        }
    }
};

// Comparison of names the object models ignore case in.
inline bool SameName(std::string_view a, std::string_view b) {
    return rtl::SameText(a, b);
}

}  // namespace om
