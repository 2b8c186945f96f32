#include "testkit/PropertyBagDispatch.h"

#include <functional>
#include <string_view>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"

namespace testkit {

namespace {

// An object whose members are found by name (case ignored); a member that raises gives
// its caller DISP_E_EXCEPTION with the text.
class TBagObject : public com::TDispatchObject<com::IDispatch> {
  public:
    // get: the member read or called with its arguments; put: the member written.
    struct TMember {
        std::string_view Name;
        std::function<com::TVariant(const std::vector<com::TVariant>& args)> Get;
        std::function<void(const com::TVariant& value)> Put;
    };
    explicit TBagObject(std::vector<TMember> members) : FMembers(std::move(members)) {}

    com::HRESULT GetIDsOfNames(const com::IID&, com::LPOLESTR* names, std::uint32_t count,
                               com::LCID, com::DISPID* ids) override {
        if (names == nullptr || ids == nullptr || count == 0) return com::E_INVALIDARG;
        for (std::uint32_t i = 0; i < count; ++i) ids[i] = com::DISPID_UNKNOWN;
        const std::string name = com::BStrToString(names[0]);
        for (std::size_t m = 0; m < FMembers.size(); ++m)
            if (rtl::SameText(FMembers[m].Name, name)) ids[0] = static_cast<com::DISPID>(m + 1);
        return ids[0] == com::DISPID_UNKNOWN || count > 1 ? com::DISP_E_UNKNOWNNAME : com::S_OK;
    }

    com::HRESULT Invoke(com::DISPID id, const com::IID&, com::LCID, std::uint16_t flags,
                        com::DISPPARAMS* params, com::VARIANT* result, com::EXCEPINFO* excepInfo,
                        std::uint32_t*) override {
        if (id == com::DISPID_VALUE) id = 1;  // the first member is the default one
        if (id < 1 || static_cast<std::size_t>(id) > FMembers.size())
            return com::DISP_E_MEMBERNOTFOUND;
        const TMember& member = FMembers[static_cast<std::size_t>(id - 1)];
        const bool put = (flags & com::DISPATCH_PROPERTYPUT) != 0;
        if (put ? !member.Put : !member.Get) return com::DISP_E_MEMBERNOTFOUND;
        std::vector<com::TVariant> args;
        const com::DISPPARAMS none;
        const com::DISPPARAMS& p = params != nullptr ? *params : none;
        const std::uint32_t positional = p.cArgs >= p.cNamedArgs ? p.cArgs - p.cNamedArgs : 0;
        for (std::uint32_t i = 0; i < positional; ++i) {
            com::TVariant arg;
            com::VariantCopyInd(arg.Ptr(), com::ArgInCallOrder(p, i));
            args.push_back(std::move(arg));
        }
        try {
            if (put) {
                if (p.cNamedArgs != 1 || p.rgvarg == nullptr) return com::DISP_E_PARAMNOTFOUND;
                com::TVariant value;
                com::VariantCopyInd(value.Ptr(), &p.rgvarg[0]);
                member.Put(value);
            } else {
                com::TVariant value = member.Get(args);
                if (result != nullptr) com::VariantCopy(result, value.Ptr());
            }
            return com::S_OK;
        } catch (const std::exception& e) {
            if (excepInfo != nullptr) {
                com::ClearExcepInfo(excepInfo);
                excepInfo->bstrDescription = com::AllocBStr(e.what());
                excepInfo->scode = com::DISP_E_EXCEPTION;
            }
            return com::DISP_E_EXCEPTION;
        }
    }

  private:
    std::vector<TMember> FMembers;
};

com::TComPtr<com::IDispatch> NewProperty(std::shared_ptr<TPropertyBag> bag, std::int32_t index) {
    return com::MakeComObject<TBagObject>(std::vector<TBagObject::TMember>{
        {"Value",
         [bag, index](const std::vector<com::TVariant>&) {
             if (const auto refused = bag->RefuseRead.find(index); refused != bag->RefuseRead.end())
                 throw rtl::Exception(refused->second);
             const auto it = bag->Values.find(index);
             return com::TVariant(it == bag->Values.end() ? std::string() : it->second);
         },
         [bag, index](const com::TVariant& value) {
             if (const auto refused = bag->RefuseWrite.find(index);
                 refused != bag->RefuseWrite.end())
                 throw rtl::Exception(refused->second);
             bag->Values[index] = value.AsString();
             bag->Writes.emplace_back(index, value.AsString());
         }},
    });
}

}  // namespace

com::TComPtr<com::IDispatch> NewPropertyBagDocument(std::shared_ptr<TPropertyBag> bag) {
    const com::TComPtr<com::IDispatch> properties =
        com::MakeComObject<TBagObject>(std::vector<TBagObject::TMember>{
            {"Item",
             [bag](const std::vector<com::TVariant>& args) {
                 if (args.size() != 1 || args[0].AsInteger() < 1)
                     throw rtl::Exception("Invalid index.");
                 return com::TVariant(NewProperty(bag, args[0].AsInteger()).get());
             },
             {}},
        });
    return com::MakeComObject<TBagObject>(std::vector<TBagObject::TMember>{
        {"BuiltInDocumentProperties",
         [properties](const std::vector<com::TVariant>&) {
             return com::TVariant(properties.get());
         }},
    });
}

}  // namespace testkit
