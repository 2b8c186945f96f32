#pragma once
// Rules every part of the system applies to marking JSON: level names and ranks on the
// fixed scale, scheduled downgrades, category compatibility and merging a quick-select
// marking into the current one. A "marking" argument is marking JSON text; members are
// looked up by their exact names, and rebuilt markings are written compactly.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/DateTime.h"
#include "platform/rtl/Json.h"

namespace sorvane {

// The letter of a level letter or long name (trimmed, a-z upper-cased). Raises
// "Unsupported oRIVA classification \"%s\"." with the text as given.
std::string NormalizeClassification(const std::string& text);
// Rank 0 (P) .. 6 (T); raises like NormalizeClassification.
std::int32_t ClassificationRank(const std::string& text);
// The level takes a release list (above U); a text that is no level counts as one that does.
bool CarriesRelease(const std::string& text);

// Lenient parse (duplicate names allowed); the root must be an object, else raises
// "Not an oRIVA marking.".
std::unique_ptr<rtl::TJSONObject> ParseMarking(const std::string& marking);
// The texts of the "rel" elements in order; none when "rel" is missing or no array.
std::vector<std::string> MarkingReleaseCodes(const rtl::TJSONObject* obj);

// newMarking lowers oldMarking: a lower level, or the same release-carrying level with a
// code oldMarking does not have. Raises for an unparsable marking or a level that is none.
bool IsDowngrade(const std::string& newMarking, const std::string& oldMarking);
// The scheduled successor as a marking of its own; "" when there is no "suc" object.
std::string SuccessorMarking(const std::string& marking);
// "" when the scheduled downgrade is acceptable on the date part of today, else the reason.
// Raises only when the marking cannot be parsed.
std::string ValidateSuccessor(const std::string& marking, rtl::TDateTime today);
// b keeps the categories of the earlier marking a (and its exclusiveness).
bool CategoriesCompatible(const std::string& a, const std::string& b);
// current with level and release list taken from quick; the originator is dropped.
std::string ORivaWithClassRel(const std::string& current, const std::string& quick);

// ---- release lists ----

// Clears list and fills it with the "rel" codes of the marking, read strictly, in order (a
// JSON null code reads as ""). Never raises: an unreadable marking leaves the list as far
// as it got (empty when the text cannot be parsed).
void ReadReleases(const std::string& marking, std::vector<std::string>& list);
// When the marking's level takes no release list (P or U) but "rel" holds codes, empties
// "rel" (moving it to the end), rewrites the marking compactly and answers true. Any other
// case, errors included, leaves the marking as it is and answers false.
bool DropInvalidRelease(std::string& marking);

// ---- markings inside containers ---------------------------------------------------

// Built with protection/ (MarkingRules.Assertions.cpp joins the library "sorvane"): the
// container's assertion type and canonical JSON live there.
struct ToRIVAAssertion;

// The marking as a container stores it: originator trimmed (and required), letter levels,
// no release list on a level that takes none, no categories or "only" on P, "only" only
// with categories, and "dat" taken from the date part of creationDate when the marking
// has none. Raises "Not an oRIVA marking.", "oRIVA originator is required." or the
// unsupported-level error.
std::unique_ptr<ToRIVAAssertion> AssertionFromMarking(const std::string& marking, const std::string& creationDate);
// The canonical text of a marking without its date: what two markings must share to
// count as the same whatever their layout. Levels are compared as written.
std::string CanonicalMarking(const std::string& marking);
bool SameMarking(const std::string& a, const std::string& b);

}  // namespace sorvane
