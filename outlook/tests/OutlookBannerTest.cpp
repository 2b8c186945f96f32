/*
 * Drives three string functions with literal mail texts: the line break normaliser, the reader
 * that turns a banner near the top of a body into marking JSON, and the reader for a banner inside
 * a quoted original. Both readers are fed from tables of body and expected JSON, where an empty
 * string means that no banner was accepted. Several cases come in pairs on either side of a limit,
 * such as the sixth and the seventh non-empty line, so moving that limit by one fails one of the
 * two. No mail or editor object is involved.
 */
#include "outlook/OutlookBanner.h"

#include <gtest/gtest.h>

namespace {

using sorvane::NormalizeLineBreaks;
using sorvane::OutlookBodyClassification;
using sorvane::QuotedClassification;

std::string Repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(OutlookBanner, NormalizeLineBreaksGivesCrLfEverywhere) {
    // CR LF, a lone CR, a vertical tab and a lone LF each become one CR LF. The ending \r\r\n is a
    // lone CR followed by a pair, so it gives two breaks, not one or three.
    EXPECT_EQ(NormalizeLineBreaks("a\r\nb\rc\vd\ne\r\r\n"), "a\r\nb\r\nc\r\nd\r\ne\r\n\r\n");
}

struct TBodyCase {
    const char* What;
    std::string Body;
    std::string Json;  // '' for no banner
};

TEST(OutlookBanner, BodyBannerReadsIntoMarkingJson) {
    // Blank lines stand between the first words to show that they don't count. Cutting the text at
    // "six" leaves five non-empty lines, so a banner appended there is the sixth and is read;
    // appended to the full text it is the seventh and is not.
    const std::string six = "one\r\n\r\ntwo\r\n\r\nthree\r\nfour\r\nfive\r\nsix\r\n";
    const TBodyCase cases[] = {
        {"release list", "oRIVA//CONFIDENTIAL//REL TO AAA, BBB\r\nHello",
         R"({"class":"C","rel":["AAA","BBB"]})"},
        {"originator", "oRIVA//Some Office//SECRET",
         R"({"class":"S","org":"Some Office","rel":[]})"},
        {"alias, REL: and a repeated code", "VESKA://RESTRICTED//REL: AAA/BBB;AAA",
         R"({"class":"R","rel":["AAA","BBB"]})"},
        {"alias in lower case, blanks after it", "veska:   // restricted",
         R"({"class":"R","rel":[]})"},
        {"prefix and class in any case", "oriva//c", R"({"class":"C","rel":[]})"},
        {"first spelling kept, not upper-cased", "oRIVA//C//REL TO aaa, AAA; Bbb",
         R"({"class":"C","rel":["aaa","Bbb"]})"},
        {"an empty originator is left out", "oRIVA////SECRET", R"({"class":"S","rel":[]})"},
        {"class beyond segment 2", "oRIVA//Office A//Office B//SECRET", ""},
        {"no class: the first banner ends the scan", "oRIVA//FOO\r\noRIVA//C", ""},
        {"REL TO without a blank", "oRIVA//C//REL TO", R"({"class":"C","rel":[]})"},
        {"REL TO followed by a colon", "oRIVA//C//REL TO:AAA", R"({"class":"C","rel":[]})"},
        {"a tab between REL and TO", "oRIVA//C//REL\tTO AAA", R"({"class":"C","rel":["AAA"]})"},
        {"a no-break space between REL and TO", "oRIVA//C//REL\u00a0TO AAA",
         R"({"class":"C","rel":["AAA"]})"},
        {"other segments ignored", "oRIVA//R//ONLY X//REL TO A", R"({"class":"R","rel":["A"]})"},
        {"non-ASCII escaped", "oRIVA//B\u00fcro \u00c9//TOP SECRET",
         R"({"class":"T","org":"B\u00FCro \u00C9","rel":[]})"},
        {"banner on the sixth non-empty line", six.substr(0, six.rfind("six")) + "oRIVA//R",
         R"({"class":"R","rel":[]})"},
        {"banner on the seventh non-empty line", six + "oRIVA//R", ""},
        {"below From:", "Hello\r\nFrom: Alice\r\noRIVA//R", ""},
        {"below Sent:", "sent: today\r\noRIVA//R", ""},
        {"below -----Original", "-----original Message-----\r\noRIVA//R", ""},
        {"below a quote", "> quoted\r\noRIVA//R", ""},
        {"no banner", "Hello\r\nworld", ""},
        // 1996 characters of two units each and CR LF end at unit 3994: the banner's
        // eight units no longer fit into the 4000-unit window.
        {"window counts UTF-16 units (outside)", Repeat("\U0001F600", 1996) + "\r\noRIVA//C", ""},
        {"window counts UTF-16 units (inside)", Repeat("\U0001F600", 1995) + "\r\noRIVA//C",
         R"({"class":"C","rel":[]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(OutlookBodyClassification(c.Body), c.Json) << c.What;
}

// A banner above the header block yields no result even though the quoted original carries a valid
// one: the function reports a marking just for a reply whose own text has none yet.
TEST(OutlookBanner, QuotedBannerReadsBelowTheFirstHeaderBlock) {
    const std::string reply =
        "\r\n\r\nFrom: Alice\r\nSent: Monday\r\nTo: Bob\r\nSubject: Hi\r\n\r\noRIVA//R//REL TO "
        "A\r\n"
        "text";
    // Pieces are the parts between line breaks, counted from 0: sixty leading breaks make the
    // empty pieces 0 to 59, so From: is piece 60. Likewise, From: and Sent: followed by 21 breaks
    // put Subject: at piece 23.
    const std::string block = "From: a\nSent: b\nSubject: c\noRIVA//R";
    const TBodyCase cases[] = {
        {"reply", reply, R"({"class":"R","rel":["A"]})"},
        {"banner above the header block", "oRIVA//C\r\n" + reply, ""},
        {"alias above the header block", "VESKA://C\r\n" + reply, ""},
        {"From: as piece 60", Repeat("\n", 60) + block, R"({"class":"R","rel":[]})"},
        {"From: as piece 61", Repeat("\n", 61) + block, ""},
        {"header line 23 pieces below From:",
         "From: a\nSent: b\n" + Repeat("\n", 21) + "Subject: c\noRIVA//R",
         R"({"class":"R","rel":[]})"},
        {"header line 24 pieces below From:",
         "From: a\nSent: b\n" + Repeat("\n", 22) + "Subject: c\noRIVA//R", ""},
        {"When: and Where: are header lines",
         "From: a\nWhen: x\nWhere: y\nSent: b\nCc: d\nSubject: c\noRIVA//S",
         R"({"class":"S","rel":[]})"},
        {"no Sent:", "From: a\nTo: b\nSubject: c\noRIVA//R", ""},
        {"a wrapped To: line ends the block", "From: a\nSent: b\nTo: x,\ny\nSubject: c\noRIVA//R",
         ""},
        {"the quoted banner's own limits apply", "From: a\nSent: b\nSubject: c\n> oRIVA//R", ""},
        {"no header block", "Hello\r\noRIVA//R", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(QuotedClassification(c.Body), c.Json) << c.What;
}

}  // namespace
