#include <gtest/gtest.h>

#include "platform/com/LateBound.h"

using namespace com;

namespace {

// An object with one property "Value" (id 1) and one method "Fail" (id 2) that raises.
class TProbe : public TDispatchObject<IDispatch> {
  public:
    TVariant Stored;
    HRESULT GetIDsOfNames(const IID&, LPOLESTR* names, std::uint32_t, LCID, DISPID* ids) override {
        const std::string name = BStrToString(names[0]);
        *ids = name == "Value" ? 1 : name == "Fail" ? 2 : DISPID_UNKNOWN;
        return *ids == DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : S_OK;
    }
    HRESULT Invoke(DISPID id, const IID&, LCID, std::uint16_t flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* info, std::uint32_t*) override {
        if (id == 2) {
            info->bstrDescription = AllocBStr("It went wrong.");
            info->bstrSource = AllocBStr("Probe");
            return DISP_E_EXCEPTION;
        }
        if (flags & DISPATCH_PROPERTYPUT) {
            if (params->cNamedArgs != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
                return DISP_E_PARAMNOTFOUND;
            return VariantCopyInd(Stored.put(), &params->rgvarg[0]);
        }
        if (params->cArgs > 0) return DISP_E_BADPARAMCOUNT;
        return VariantCopy(result, &Stored.Raw());
    }
};

}  // namespace

TEST(LateBound, GetPutAndTheCalleesErrorText) {
    auto probe = MakeComObject<TProbe>();
    DispPut(probe.get(), "Value", TVariant(2.5));
    EXPECT_EQ(DispGet(probe.get(), "Value").AsDouble(), 2.5);
    EXPECT_EQ(DispGet(probe.get(), "Value").AsString(), "2.5");
    try {
        DispCall(probe.get(), "Fail");
        FAIL();
    } catch (const EOleException& e) {
        EXPECT_STREQ(e.what(), "It went wrong.");
        EXPECT_EQ(e.Source(), "Probe");
    }
    EXPECT_THROW(DispGet(probe.get(), "Other"), EOleException);
    EXPECT_THROW(DispGet(probe.get(), "Value", {TVariant(1)}), EOleException);
}

TEST(LateBound, NewVariantTypes) {
    EXPECT_TRUE(TVariant::Missing().IsMissing());
    EXPECT_FALSE(TVariant(0).IsMissing());
    EXPECT_EQ(TVariant::Single(1.5f).AsDouble(), 1.5);
    EXPECT_EQ(TVariant(3.0).AsInteger(), 3);
    EXPECT_THROW(TVariant(3.5).AsInteger(), EVariantError);
    EXPECT_EQ(TVariant("4.25").AsDouble(), 4.25);
    double target = 1;
    TVariant ref = TVariant::ByRef(&target);
    TVariant copy;
    ASSERT_EQ(VariantCopyInd(copy.put(), &ref.Raw()), S_OK);
    EXPECT_EQ(copy.Type(), VT_R8);
    TVariant err = TVariant::Error(E_FAIL);
    TVariant errCopy(err);
    EXPECT_EQ(errCopy.Raw().scode, E_FAIL);
}
