/*
 * Turns the raw arguments of an Automation call into readable values and holds the error texts and
 * the call hook the dispatch objects share. TArgs keeps pointers to the caller's variants, not
 * copies, so it must not outlive the call. The readings go through Has and then Value, and what
 * they raise reaches the caller through Invoke as DISP_E_EXCEPTION.
 */
#include "platform/om/common/OmDispatch.h"

#include <utility>

namespace om {

namespace {

TCallHook& Hook() {
    // Built on first use, so it does not depend on the order of static initialisation. One hook
    // serves the whole process.
    static TCallHook hook;
    return hook;
}

[[noreturn]] void RaiseNotOptional() {
    throw EOmError("Argument not optional.");
}

}  // namespace

void RaiseDeleted() {
    throw EOmError(std::string(DeletedObjectText));
}

void RaiseNoMember() {
    throw EOmError("The requested member of the collection does not exist.");
}

TArgs::TArgs(const com::DISPPARAMS& params) {
    // A put with one index arrives with cArgs 2 and cNamedArgs 1, which leaves 1. The comparison
    // keeps the unsigned subtraction from wrapping.
    const std::uint32_t positional =
        params.cNamedArgs <= params.cArgs ? params.cArgs - params.cNamedArgs : 0;
    for (std::uint32_t i = 0; i < positional; ++i) FArgs.push_back(com::ArgInCallOrder(params, i));
}

bool TArgs::Has(std::size_t index) const {
    if (index >= FArgs.size() || FArgs[index] == nullptr) return false;
    // Read through references first, because the omitted marker may itself sit behind one.
    com::TVariant v = Value(index);
    return !v.IsMissing();
}

com::TVariant TArgs::Value(std::size_t index) const {
    com::TVariant v;
    if (index < FArgs.size() && FArgs[index] != nullptr) {
        if (com::FAILED(com::VariantCopyInd(v.put(), FArgs[index])))
            throw EOmError("Type mismatch.");
    }
    return v;
}

const com::VARIANT* TArgs::Raw(std::size_t index) const {
    return index < FArgs.size() ? FArgs[index] : nullptr;
}

std::string TArgs::Str(std::size_t index) const {
    if (!Has(index)) RaiseNotOptional();
    return Value(index).AsString();
}

std::int32_t TArgs::Int(std::size_t index) const {
    if (!Has(index)) RaiseNotOptional();
    return Value(index).AsInteger();
}

bool TArgs::Bool(std::size_t index) const {
    if (!Has(index)) RaiseNotOptional();
    return Value(index).AsBool();
}

double TArgs::Dbl(std::size_t index) const {
    if (!Has(index)) RaiseNotOptional();
    return Value(index).AsDouble();
}

com::TComPtr<com::IDispatch> TArgs::Obj(std::size_t index) const {
    if (!Has(index)) RaiseNotOptional();
    com::TComPtr<com::IDispatch> d = Value(index).AsDispatch();
    if (!d) throw EOmError("Type mismatch.");
    return d;
}

std::string TArgs::Str(std::size_t index, std::string_view fallback) const {
    return Has(index) ? Value(index).AsString() : std::string(fallback);
}

std::int32_t TArgs::Int(std::size_t index, std::int32_t fallback) const {
    return Has(index) ? Value(index).AsInteger() : fallback;
}

bool TArgs::Bool(std::size_t index, bool fallback) const {
    return Has(index) ? Value(index).AsBool() : fallback;
}

bool StoreByRef(const com::VARIANT* arg, bool value) {
    if (arg == nullptr) return false;
    const com::VARIANT_BOOL b = value ? com::VARIANT_TRUE : com::VARIANT_FALSE;
    if (arg->vt == (com::VT_BYREF | com::VT_BOOL) && arg->pboolVal) {
        *arg->pboolVal = b;
        return true;
    }
    if (arg->vt == (com::VT_BYREF | com::VT_VARIANT) && arg->pvarVal) {
        com::VARIANT* target = arg->pvarVal;
        // The variant may itself refer to a Boolean; writing through it reaches the caller's
        // variable, where replacing the variant would only cut the link.
        if (target->vt == (com::VT_BYREF | com::VT_BOOL) && target->pboolVal) {
            *target->pboolVal = b;
            return true;
        }
        // Releases a string or object held there before the type is overwritten.
        com::VariantClear(target);
        target->vt = com::VT_BOOL;
        target->boolVal = b;
        return true;
    }
    return false;
}

void SetCallHook(TCallHook hook) {
    Hook() = std::move(hook);
}

void RunCallHook(std::string_view className, std::string_view member) {
    // Calling an empty std::function would throw.
    if (Hook()) Hook()(className, member);
}

void FillExcepInfo(com::EXCEPINFO* info, std::string_view text) {
    if (info == nullptr) return;
    com::ClearExcepInfo(info);
    info->bstrDescription = com::AllocBStr(text);
    info->scode = com::DISP_E_EXCEPTION;
}

}  // namespace om
