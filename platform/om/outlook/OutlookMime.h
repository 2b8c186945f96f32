#pragma once
// Mails as RFC 5322 files: what Send writes and what delivery reads back. The message
// is multipart/mixed: the body as text/plain in UTF-8, each attachment as
// application/octet-stream, all parts in base64. The header lines are From, To, Cc,
// Subject (RFC 2047 encoded when it is not ASCII), Date (the clock's now in local time),
// then each internet header the item carries, in the order it was written, as
// name + ": " + value.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/rtl/DateTime.h"

namespace om::outlook {

class TOlItem;

// The date of a message in RFC 5322's form, local time with its offset:
// "Sun, 27 Dec 2026 17:43:04 +0000".
std::string MessageDate(rtl::TDateTime utc);

std::string ComposeMessage(TOlItem& item, const std::string& fromName,
                           const std::string& fromAddress);

struct TParsedMessage {
    std::string HeaderBlock;  // the header lines as they stand, CR LF ended
    std::vector<std::pair<std::string, std::string>> Headers;  // unfolded values, in order
    std::string Body;
    struct TPart {
        std::string FileName;
        std::string Bytes;
    };
    std::vector<TPart> Attachments;
    // The first header of that name (case ignored), '' when none.
    std::string Header(std::string_view name) const;
};

// Reads a message in the form ComposeMessage writes (line ends CR LF or LF); raises
// om::EOmError "The message cannot be read: " + the reason.
TParsedMessage ParseMessage(std::string_view bytes);

// A header value as ComposeMessage encodes it, decoded.
std::string DecodeSubject(std::string_view text);

// "Name <address>" or the address alone; the display name decoded.
std::pair<std::string, std::string> SplitMailbox(std::string_view text);

}  // namespace om::outlook
