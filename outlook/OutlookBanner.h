#pragma once
// Reading a mail's classification from the banner line at the top of its body, for mails
// that reached us without a marking header or property. Pure text functions: they take
// the body, touch no Outlook object and never raise. Windows and positions count UTF-16
// units, as Outlook's own strings do; a window never ends inside a surrogate pair.
//
// A banner is a line "oRIVA//CLASS//REL TO AAA, BBB" (prefix and class without regard to
// case; "oRIVA//Originator//CLASS" names an originator; "VESKA:" stands for the scheme
// word). The result is the marking JSON {"class":..,"org":..,"rel":[..]} written compact
// and ASCII-only ("org" only when named), or '' when there is no readable banner.

#include <string>

namespace sorvane {

// Every CR LF, lone CR and vertical tab (Word's manual line break) becomes CR LF.
std::string NormalizeLineBreaks(const std::string& text);

// The banner among the first six non-empty lines of the first 4000 units, above any
// quoted header ("From:", "Sent:", "-----Original", ">").
std::string OutlookBodyClassification(const std::string& body);

// The banner of the first quoted original: the body below the first header block
// ("From:" ... with "Sent:" and "Subject:") within the first 61 pieces of the first 16000
// units. A banner above that block ends the search with ''.
std::string QuotedClassification(const std::string& body);

}  // namespace sorvane
