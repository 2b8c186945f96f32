#pragma once
// A document object that holds nothing but built-in document properties, reached late
// bound as Office's are: doc.BuiltInDocumentProperties.Item(index).Value, read and
// written. A test lets chosen indexes refuse reading or writing with a text of its own,
// which the caller receives as the failed call's message.
//
//   auto bag = std::make_shared<testkit::TPropertyBag>();
//   bag->Values[1] = "Title";
//   bag->RefuseWrite[7] = "The property is read-only.";
//   com::TComPtr<com::IDispatch> doc = testkit::NewPropertyBagDocument(bag);

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/Automation.h"

namespace testkit {

struct TPropertyBag {
    // Every index from 1 on exists; one never written reads as the empty text.
    std::map<std::int32_t, std::string> Values;
    std::map<std::int32_t, std::string> RefuseRead;
    std::map<std::int32_t, std::string> RefuseWrite;
    // The writes the bag took, in order (refused ones are not in it).
    std::vector<std::pair<std::int32_t, std::string>> Writes;
};

com::TComPtr<com::IDispatch> NewPropertyBagDocument(std::shared_ptr<TPropertyBag> bag);

}  // namespace testkit
