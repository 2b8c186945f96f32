// Writing and reading the RFC 5322 files of sent and delivered mails.

#include "platform/om/outlook/OutlookMime.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "platform/om/outlook/OutlookObjects.h"
#include "platform/rtl/Base64.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Strings.h"

namespace om::outlook {

namespace {

// ParseMessage looks for the delimiter as plain text anywhere in the message, so this string must
// never turn up inside a part. The '_' ensures that for the encoded content, because base64 uses
// only letters, digits, '+', '/' and '='.
constexpr std::string_view Boundary = "=_SorvaneStandInPart_";

// Control characters fail as well as bytes above 126, so a subject or file name holding a line
// break counts as not plain and is encoded instead of splitting a header line. The empty string
// passes.
bool IsPlainAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 32 && c < 127; });
}

std::string EncodedWord(std::string_view text) {
    if (IsPlainAscii(text)) return std::string(text);
    return "=?UTF-8?B?" + rtl::Base64Encode(text) + "?=";
}

}  // namespace

std::string MessageDate(rtl::TDateTime utc) {
    static constexpr const char* Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The offset is the one in force at the given instant, so a date on the other side of a clock
    // change keeps its own offset.
    const int offset = rtl::UtcOffsetMinutesAt(utc);
    // Rounded once, so that the weekday and the fields read the same instant.
    const rtl::TDateTime local = rtl::RoundToMs(rtl::UtcToLocal(utc));
    int year = 0, month = 0, day = 0, hour = 0, min = 0, sec = 0, ms = 0;
    rtl::DecodeDateTime(local, year, month, day, hour, min, sec, ms);
    // Day 0 (1899-12-30) was a Saturday.
    const auto days = static_cast<long long>(rtl::DateOf(local));
    // Day 0 gives 6, "Sat", and day 1 gives 0, "Sun". The second + 7 and % 7 are for dates before
    // day 0, where % can be negative: day -8 gives -2, then 5, "Fri".
    const int weekday = static_cast<int>(((days + 6) % 7 + 7) % 7);
    char text[64];
    // The sign is written apart and both fields use the absolute value, so -90 minutes becomes
    // "-0130" and no minus appears in the minutes.
    std::snprintf(text, sizeof text, "%s, %d %s %04d %02d:%02d:%02d %c%02d%02d", Days[weekday], day,
                  Months[month - 1], year, hour, min, sec, offset < 0 ? '-' : '+',
                  std::abs(offset) / 60, std::abs(offset) % 60);
    return text;
}

// Undoes EncodedWord, and only when the whole value is one such word. The prefix takes 10
// characters and the suffix 2: "=?UTF-8?B?w6k=?=" has 16, leaving the 4 of "w6k=". Text in another
// form, or whose base64 does not decode, comes back unchanged.
std::string DecodeSubject(std::string_view text) {
    if (!text.starts_with("=?UTF-8?B?") || !text.ends_with("?=")) return std::string(text);
    auto decoded = rtl::Base64Decode(text.substr(10, text.size() - 12));
    return decoded ? *decoded : std::string(text);
}

namespace {

// Cuts the base64 into lines of at most 76 characters, each holding 57 bytes: 58 bytes encode to
// 80 characters, a line of 76 and one of 4. Empty input gives no line at all.
std::string Base64Lines(std::string_view bytes) {
    const std::string all = rtl::Base64Encode(bytes);
    std::string out;
    for (std::size_t i = 0; i < all.size(); i += 76) out += all.substr(i, 76) + "\r\n";
    return out;
}

// filename="name", or RFC 2231 for names that do not fit in quotes.
std::string FileNameParam(const std::string& name) {
    if (IsPlainAscii(name) && name.find_first_of("\"\\") == std::string::npos)
        return "filename=\"" + name + "\"";
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "filename*=UTF-8''";
    // The bytes must be unsigned: isalnum is undefined for negative values, and c >> 4 has to stay
    // within 0 to 15 to index hex. A UTF-8 "é" (C3 A9) becomes "%C3%A9".
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

std::string AddressOf(const TOlRecipient& r) {
    return r.Address.empty() ? r.Name : r.Address;
}

[[noreturn]] void Refuse(const std::string& reason) {
    throw EOmError("The message cannot be read: " + reason);
}

// Header lines of a block: unfolded (name, value) pairs.
std::vector<std::pair<std::string, std::string>> ReadHeaders(std::string_view block) {
    std::vector<std::pair<std::string, std::string>> out;
    for (std::string_view line : rtl::SplitLines(block, false)) {
        if (line.empty()) continue;
        // A folded line joins the value before it with one space, whatever white space it began
        // with.
        if ((line[0] == ' ' || line[0] == '\t') && !out.empty()) {
            out.back().second += " " + rtl::Trim(line);
            continue;
        }
        // The first colon ends the name, so the colons of a time in a Date value stay in the
        // value.
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) Refuse("a header line without a name");
        std::string value(line.substr(colon + 1));
        // Drops just the one space that ComposeMessage puts after the colon; further leading
        // spaces belong to the value.
        if (value.starts_with(' ')) value.erase(0, 1);
        out.emplace_back(std::string(line.substr(0, colon)), value);
    }
    return out;
}

// The first match wins, and a missing header looks the same as an empty one.
std::string FindHeader(const std::vector<std::pair<std::string, std::string>>& headers,
                       std::string_view name) {
    for (const auto& [n, v] : headers)
        if (rtl::SameTextAscii(n, name)) return v;
    return {};
}

// The value of a parameter (name="v", name=v or name*=UTF-8''...) of a header value.
std::string Param(std::string_view value, std::string_view name) {
    for (std::string_view piece : rtl::SplitString(value, ';')) {
        const std::string p = rtl::Trim(piece);
        const auto eq = p.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = p.substr(0, eq);
        std::string v = p.substr(eq + 1);
        if (rtl::SameTextAscii(key, name)) {
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            return v;
        }
        if (rtl::SameTextAscii(key, std::string(name) + "*")) {
            // What stands before the two quotes, the charset, is dropped unchecked, and the
            // decoded bytes are kept as they are.
            const auto q = v.find("''");
            std::string raw = q == std::string::npos ? v : v.substr(q + 2), out;
            for (std::size_t i = 0; i < raw.size(); ++i) {
                unsigned byte = 0;
                // Both characters after '%' must be hex digits, which the end pointer proves. In
                // "%4G" the conversion stops after the 4, so the '%' is copied as ordinary text.
                if (raw[i] == '%' && i + 2 < raw.size() &&
                    std::from_chars(raw.data() + i + 1, raw.data() + i + 3, byte, 16).ptr ==
                        raw.data() + i + 3) {
                    out += static_cast<char>(byte);
                    i += 2;
                } else {
                    out += raw[i];
                }
            }
            return out;
        }
    }
    return {};
}

// Splits at the first blank line, whichever line end it uses. Half of the separator stays with the
// head so that its last line keeps its end: "A: 1\r\n\r\nx" gives "A: 1\r\n" and "x". Without a
// blank line everything is head.
std::pair<std::string_view, std::string_view> SplitHead(std::string_view text) {
    std::size_t at = text.find("\r\n\r\n");
    std::size_t skip = 4;
    const std::size_t lf = text.find("\n\n");
    if (lf != std::string_view::npos && (at == std::string_view::npos || lf < at)) {
        at = lf;
        skip = 2;
    }
    if (at == std::string_view::npos) return {text, {}};
    return {text.substr(0, at + skip / 2), text.substr(at + skip)};
}

std::string DecodeBase64Part(std::string_view text) {
    std::string compact;
    // Takes out the line breaks that Base64Lines put in, along with the one before the next
    // delimiter.
    for (char c : text)
        if (c != '\r' && c != '\n' && c != ' ' && c != '\t') compact += c;
    auto bytes = rtl::Base64Decode(compact);
    if (!bytes) Refuse("a part that is not valid base64");
    return *bytes;
}

}  // namespace

std::string ComposeMessage(TOlItem& item, const std::string& fromName,
                           const std::string& fromAddress) {
    std::string to, cc;
    for (const auto& r : item.Recipients()) {
        // Any type other than 2 and 3 is listed under To.
        std::string& list = r->Type == 2 ? cc : to;
        if (r->Type == 3) continue;  // blind copies leave no trace in the message
        if (!list.empty()) list += ", ";
        list += AddressOf(*r);
    }
    std::string m = "From: " + EncodedWord(fromName) + " <" + fromAddress + ">\r\n";
    m += "To: " + to + "\r\n";
    if (!cc.empty()) m += "Cc: " + cc + "\r\n";
    m += "Subject: " + EncodedWord(item.Subject) + "\r\n";
    m += "Date: " + MessageDate(rtl::NowUtc()) + "\r\n";
    // These come after the lines above, so an item header that repeats one of those names does not
    // hide it: FindHeader returns the earlier line.
    for (const auto& [key, value] : item.Properties()->All())
        if (key.Form == TPropKey::TForm::pkString && key.Set == PS_INTERNET_HEADERS)
            m += key.Name + ": " + value.AsString() + "\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: multipart/mixed; boundary=\"" + std::string(Boundary) + "\"\r\n\r\n";
    m += "--" + std::string(Boundary) + "\r\n";
    // The body part goes first and has no Content-Disposition, which is how ParseMessage tells it
    // from an attachment.
    m += "Content-Type: text/plain; charset=\"utf-8\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    m += Base64Lines(item.Body());
    for (const auto& a : item.Attachments()) {
        m += "--" + std::string(Boundary) + "\r\n";
        m += "Content-Type: application/octet-stream\r\n";
        m += "Content-Disposition: attachment; " + FileNameParam(a->FileName) + "\r\n";
        m += "Content-Transfer-Encoding: base64\r\n\r\n";
        m += Base64Lines(a->Bytes);
    }
    m += "--" + std::string(Boundary) + "--\r\n";
    return m;
}

std::string TParsedMessage::Header(std::string_view name) const {
    return FindHeader(Headers, name);
}

TParsedMessage ParseMessage(std::string_view bytes) {
    TParsedMessage msg;
    const auto [head, rest] = SplitHead(bytes);
    // CR LF is first reduced to LF, then every LF is widened. Widening directly would turn an
    // existing CR LF into CR CR LF.
    msg.HeaderBlock =
        rtl::StringReplaceAll(rtl::StringReplaceAll(head, "\r\n", "\n"), "\n", "\r\n");
    msg.Headers = ReadHeaders(head);
    const std::string type = FindHeader(msg.Headers, "Content-Type");
    const std::string boundary = Param(type, "boundary");
    if (!rtl::StartsText("multipart/mixed", type) || boundary.empty())
        Refuse("no multipart/mixed content");
    const std::string delimiter = "--" + boundary;
    // If no delimiter is found the loop does not run, and the message comes back with its headers,
    // an empty body and no attachments.
    std::size_t pos = rest.find(delimiter);
    bool first = true;
    while (pos != std::string_view::npos) {
        pos += delimiter.size();
        // "--" right after the delimiter marks the end of the message; what follows it is ignored.
        if (rest.substr(pos, 2) == "--") break;
        const std::size_t next = rest.find(delimiter, pos);
        // Each part must be closed by another delimiter, so a file cut off in the middle of a part
        // is refused instead of yielding a shortened attachment.
        if (next == std::string_view::npos) Refuse("a part without its end");
        const std::string_view part = rest.substr(pos, next - pos);
        const auto [partHead, partBody] = SplitHead(part.substr(part.find_first_not_of("\r\n")));
        const auto headers = ReadHeaders(partHead);
        const std::string decoded = DecodeBase64Part(partBody);
        const std::string disposition = FindHeader(headers, "Content-Disposition");
        // Only the first part can be the body. A later part without a disposition becomes an
        // attachment with an empty name.
        if (first && disposition.empty()) {
            msg.Body = decoded;
        } else {
            msg.Attachments.push_back({Param(disposition, "filename"), decoded});
        }
        first = false;
        // Stays on the delimiter that closed this part, since the same one opens the next part or
        // ends the message.
        pos = next;
    }
    return msg;
}

std::pair<std::string, std::string> SplitMailbox(std::string_view text) {
    const std::string t = rtl::Trim(text);
    const auto lt = t.rfind('<');
    // The search result is tested first, so back() is never called on an empty string. Text
    // without "<...>" serves as both name and address.
    if (lt == std::string::npos || t.back() != '>') return {t, t};
    // For "Name <addr>" lt is 5 and the size 11, so 4 characters are taken from position 6.
    // "<addr>" alone gives an empty name.
    return {DecodeSubject(rtl::Trim(t.substr(0, lt))), t.substr(lt + 1, t.size() - lt - 2)};
}

}  // namespace om::outlook
