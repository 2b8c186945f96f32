#include "platform/rtl/DateTime.h"

#include <dlfcn.h>

#include <langinfo.h>
#include <locale.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/rtl/ClockTable.h"
#include "platform/rtl/Exceptions.h"

namespace rtl {

namespace {

constexpr std::int64_t kMsPerDay = 86400000;
constexpr std::int64_t kUnixDeltaMs = 25569 * kMsPerDay;
// Far beyond year 9999 either way, and small enough that milliseconds fit 64 bits.
constexpr double kMaxDays = 1.0e9;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// A TDateTime keeps the date in the integral part and the time of day as the absolute
// value of the fraction, so -1.25 is 1899-12-29 06:00. These two turn it into a linear
// count of milliseconds since 1899-12-30 00:00 and back.
std::int64_t ToLinearMs(TDateTime dt) {
    if (!std::isfinite(dt)) dt = 0;
    if (dt > kMaxDays) dt = kMaxDays;
    if (dt < -kMaxDays) dt = -kMaxDays;
    const double day = std::trunc(dt);
    const auto timeMs = static_cast<std::int64_t>(std::llround(std::fabs(dt - day) * MSecsPerDay));
    return static_cast<std::int64_t>(day) * kMsPerDay + timeMs;
}

TDateTime FromLinearMs(std::int64_t ms) {
    const std::int64_t day = FloorDiv(ms, kMsPerDay);
    const double time = static_cast<double>(ms - day * kMsPerDay) / MSecsPerDay;
    return day >= 0 ? static_cast<double>(day) + time : static_cast<double>(day) - time;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

bool TryEncodeTimeMs(int hour, int min, int sec, int msec, std::int64_t& out) {
    if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999) return false;
    out = ((static_cast<std::int64_t>(hour) * 60 + min) * 60 + sec) * 1000 + msec;
    return true;
}

bool TryEncodeDateDays(int year, int month, int day, std::int64_t& out) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
    out = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + 25569;
    return true;
}

// The zone's offset from UTC in seconds at a UTC instant; isdst as localtime reports it.
long OffsetAt(time_t t, int* isdst = nullptr) {
    struct tm tm {};
    if (!localtime_r(&t, &tm)) {
        if (isdst) *isdst = 0;
        return 0;
    }
    if (isdst) *isdst = tm.tm_isdst > 0 ? 1 : 0;
    return tm.tm_gmtoff;
}

std::atomic<IClock*> gClock{nullptr};

class TSystemClock : public IClock {
public:
    TDateTime NowUtc() override {
        struct timespec ts {};
        clock_gettime(CLOCK_REALTIME, &ts);
        return UnixMsToDateTime(static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
    }
    std::int64_t MonotonicMs() override {
        struct timespec ts {};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }
    void Sleep(std::int64_t ms) override {
        if (ms <= 0) return;
        struct timespec req {};
        req.tv_sec = static_cast<time_t>(ms / 1000);
        req.tv_nsec = static_cast<long>(ms % 1000) * 1000000;
        struct timespec rem {};
        while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
    }
};

void AppendNumber(std::string& out, int value, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", width, value);
    out += buf;
}

struct TParts {
    int Year, Month, Day, Hour, Min, Sec, MSec;
};

void FormatInto(std::string& out, std::string_view pattern, const TParts& p, const TFormatSettings& fs, int depth) {
    // The nested formats (short date, long time) may not nest further.
    if (depth > 2) return;
    char last = 0;  // the previous letter token, for "m" meaning minutes after "h"
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        if (c == '\'' || c == '"') {
            const std::size_t end = pattern.find(c, i + 1);
            const std::size_t stop = end == std::string_view::npos ? pattern.size() : end;
            out.append(pattern.substr(i + 1, stop - i - 1));
            i = end == std::string_view::npos ? pattern.size() : end + 1;
            continue;
        }
        if (c == '/') {
            out.push_back(fs.DateSeparator);
            ++i;
            continue;
        }
        if (c == ':') {
            out.push_back(fs.TimeSeparator);
            ++i;
            continue;
        }
        std::size_t run = 1;
        while (i + run < pattern.size() && pattern[i + run] == c) ++run;
        char token = c;
        if (token == 'm' && (last == 'h')) token = 'n';
        switch (token) {
            case 'y':
                if (run <= 2)
                    AppendNumber(out, p.Year % 100, 2);
                else
                    AppendNumber(out, p.Year, 4);
                break;
            case 'm':
                AppendNumber(out, p.Month, run >= 2 ? 2 : 1);
                break;
            case 'd':
                if (run >= 5)
                    FormatInto(out, fs.ShortDateFormat, p, fs, depth + 1);
                else
                    AppendNumber(out, p.Day, run >= 2 ? 2 : 1);
                break;
            case 'h':
                AppendNumber(out, p.Hour, run >= 2 ? 2 : 1);
                break;
            case 'n':
                AppendNumber(out, p.Min, run >= 2 ? 2 : 1);
                break;
            case 's':
                AppendNumber(out, p.Sec, run >= 2 ? 2 : 1);
                break;
            case 'z':
                AppendNumber(out, p.MSec, run >= 3 ? 3 : 1);
                break;
            case 'c':
                FormatInto(out, fs.ShortDateFormat, p, fs, depth + 1);
                out.push_back(' ');
                FormatInto(out, fs.LongTimeFormat, p, fs, depth + 1);
                break;
            case 't':
                if (run >= 2)
                    FormatInto(out, fs.LongTimeFormat, p, fs, depth + 1);
                else
                    out.push_back(c);
                break;
            default:
                out.append(pattern.substr(i, run));
                break;
        }
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) last = token;
        i += run;
    }
}

// A glibc strftime format ("%d.%m.%Y") as a short date pattern with "/" for the
// separator; false when it is not a plain day/month/year order with one separator.
bool MapDateFormat(const char* fmt, std::string& pattern, char& sep) {
    std::string out;
    char found = 0;
    int fields = 0;
    for (const char* q = fmt; *q; ++q) {
        if (*q == '%') {
            ++q;
            switch (*q) {
                case 'd': out += "dd"; break;
                case 'e': out += "d"; break;
                case 'm': out += "mm"; break;
                case 'Y': out += "yyyy"; break;
                case 'y': out += "yy"; break;
                default: return false;
            }
            ++fields;
        } else {
            const auto ch = static_cast<unsigned char>(*q);
            if (ch >= 0x80 || (found && found != *q)) return false;
            found = *q;
            out.push_back('/');
        }
    }
    if (fields != 3 || !found) return false;
    pattern = out;
    sep = found;
    return true;
}

// The time separator of "%H<sep>%M..."; false for anything else (12-hour forms).
bool MapTimeSeparator(const char* fmt, char& sep) {
    std::string_view f(fmt);
    if (f.size() < 5 || f.substr(0, 2) != "%H" || f.substr(3, 2) != "%M") return false;
    const auto ch = static_cast<unsigned char>(f[2]);
    if (ch >= 0x80 || ch == '%') return false;
    sep = f[2];
    return true;
}

}  // namespace

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
    std::int64_t days;
    if (!TryEncodeDateDays(year, month, day, days)) return false;
    out = static_cast<double>(days);
    return true;
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec, TDateTime& out) {
    std::int64_t days, ms;
    if (!TryEncodeDateDays(year, month, day, days) || !TryEncodeTimeMs(hour, min, sec, msec, ms)) return false;
    out = FromLinearMs(days * kMsPerDay + ms);
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime dt;
    if (!TryEncodeDate(year, month, day, dt)) throw EConvertError("Invalid argument to date encode");
    return dt;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
    std::int64_t ms;
    if (!TryEncodeTimeMs(hour, min, sec, msec, ms)) throw EConvertError("Invalid argument to time encode");
    return static_cast<double>(ms) / MSecsPerDay;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec) {
    std::int64_t days, ms;
    if (!TryEncodeDateDays(year, month, day, days)) throw EConvertError("Invalid argument to date encode");
    if (!TryEncodeTimeMs(hour, min, sec, msec, ms)) throw EConvertError("Invalid argument to time encode");
    return FromLinearMs(days * kMsPerDay + ms);
}

void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& min, int& sec, int& msec) {
    // Decoded from the value rounded to milliseconds so date and time always agree
    // (23:59:59.9999 is the next day at 00:00:00.000, not day N at 24:00).
    const std::int64_t ms = ToLinearMs(dt);
    const std::int64_t days = FloorDiv(ms, kMsPerDay);
    auto rest = static_cast<int>(ms - days * kMsPerDay);
    CivilFromDays(days - 25569, year, month, day);
    msec = rest % 1000;
    rest /= 1000;
    sec = rest % 60;
    rest /= 60;
    min = rest % 60;
    hour = rest / 60;
}

void DecodeDate(TDateTime dt, int& year, int& month, int& day) {
    int h, n, s, z;
    DecodeDateTime(dt, year, month, day, h, n, s, z);
}

void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec) {
    int y, m, d;
    DecodeDateTime(dt, y, m, d, hour, min, sec, msec);
}

TDateTime DateOf(TDateTime dt) { return std::trunc(dt); }

TDateTime RoundToMs(TDateTime dt) { return FromLinearMs(ToLinearMs(dt)); }

std::int64_t DateTimeToUnixMs(TDateTime dt) { return ToLinearMs(dt) - kUnixDeltaMs; }

TDateTime UnixMsToDateTime(std::int64_t ms) { return FromLinearMs(ms + kUnixDeltaMs); }

int UtcOffsetMinutesAt(TDateTime utc) {
    tzset();
    const std::int64_t ms = DateTimeToUnixMs(utc);
    return static_cast<int>(OffsetAt(static_cast<time_t>(FloorDiv(ms, 1000))) / 60);
}

TDateTime UtcToLocal(TDateTime utc) {
    tzset();
    const std::int64_t ms = DateTimeToUnixMs(utc);
    const long off = OffsetAt(static_cast<time_t>(FloorDiv(ms, 1000)));
    return UnixMsToDateTime(ms + static_cast<std::int64_t>(off) * 1000);
}

TDateTime LocalToUtc(TDateTime local) {
    tzset();
    const std::int64_t ms = DateTimeToUnixMs(local);
    const std::int64_t secs = FloorDiv(ms, 1000);
    const std::int64_t sub = ms - secs * 1000;
    // The wall-clock seconds read as if they were UTC; the true instant is that minus
    // the offset in force at the instant. Offsets a day either side cover any change
    // near this time.
    struct TCandidate {
        long Offset;
        int IsDst;
    };
    TCandidate cands[3];
    int n = 0;
    for (const std::int64_t probe : {secs - 86400, secs, secs + 86400}) {
        int dst;
        const long off = OffsetAt(static_cast<time_t>(probe), &dst);
        bool seen = false;
        for (int k = 0; k < n; ++k) seen = seen || cands[k].Offset == off;
        if (!seen) cands[n++] = {off, dst};
    }
    // Readings that map back to this wall-clock time: one normally, two in the hour a
    // change repeats, none in the hour it skips. Standard time is preferred in both.
    const TCandidate* pick = nullptr;
    for (int k = 0; k < n; ++k) {
        if (OffsetAt(static_cast<time_t>(secs - cands[k].Offset)) != cands[k].Offset) continue;
        if (!pick || (pick->IsDst && !cands[k].IsDst)) pick = &cands[k];
    }
    if (!pick) {
        pick = &cands[0];
        for (int k = 0; k < n; ++k)
            if (!cands[k].IsDst) {
                pick = &cands[k];
                break;
            }
    }
    return UnixMsToDateTime((secs - pick->Offset) * 1000 + sub);
}

std::string DateToISO8601(TDateTime utc, bool withMs) {
    int y, m, d, h, n, s, z;
    DecodeDateTime(utc, y, m, d, h, n, s, z);
    char buf[40];
    if (withMs)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", y, m, d, h, n, s, z);
    else
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", y, m, d, h, n, s);
    return buf;
}

std::optional<TDateTime> ISO8601ToDate(std::string_view text) {
    // yyyy-mm-ddThh:nn:ss[.z{1,3}]Z, nothing more and nothing less.
    if (text.size() < 20) return std::nullopt;
    auto digits = [&](std::size_t at, std::size_t count, int& value) {
        value = 0;
        for (std::size_t k = at; k < at + count; ++k) {
            if (text[k] < '0' || text[k] > '9') return false;
            value = value * 10 + (text[k] - '0');
        }
        return true;
    };
    int y, m, d, h, n, s, z = 0;
    if (!digits(0, 4, y) || text[4] != '-' || !digits(5, 2, m) || text[7] != '-' || !digits(8, 2, d) ||
        text[10] != 'T' || !digits(11, 2, h) || text[13] != ':' || !digits(14, 2, n) || text[16] != ':' ||
        !digits(17, 2, s))
        return std::nullopt;
    std::size_t pos = 19;
    if (text[pos] == '.') {
        ++pos;
        int count = 0;
        while (pos < text.size() && count < 3 && text[pos] >= '0' && text[pos] <= '9') {
            z = z * 10 + (text[pos] - '0');
            ++pos;
            ++count;
        }
        if (count == 0) return std::nullopt;
        for (; count < 3; ++count) z *= 10;
    }
    if (pos + 1 != text.size() || text[pos] != 'Z') return std::nullopt;
    TDateTime dt;
    if (!TryEncodeDateTime(y, m, d, h, n, s, z, dt)) return std::nullopt;
    return dt;
}

IClock& SystemClock() {
    static TSystemClock clock;
    return clock;
}

const SorvaneClockTable& OwnClockTable() {
    static const SorvaneClockTable table = {
        sizeof(SorvaneClockTable),
        nullptr,
        [](void*) noexcept -> double {
            try {
                return Clock().NowUtc();
            } catch (...) {
                return 0.0;
            }
        },
        [](void*) noexcept -> std::int64_t {
            try {
                return Clock().MonotonicMs();
            } catch (...) {
                return 0;
            }
        },
        [](void*, std::int64_t ms) noexcept {
            try {
                Clock().Sleep(ms);
            } catch (...) {
            }
        },
    };
    return table;
}

namespace {

// The clock of the program that loaded this module, through the program's table.
class THostClock : public IClock {
public:
    explicit THostClock(const SorvaneClockTable& table) : FTable(table) {}
    TDateTime NowUtc() override { return FTable.now_utc(FTable.context); }
    std::int64_t MonotonicMs() override { return FTable.monotonic_ms(FTable.context); }
    void Sleep(std::int64_t ms) override { FTable.sleep(FTable.context, ms); }

private:
    const SorvaneClockTable& FTable;
};

// The program's clock table when this module is a library of a program that publishes
// one; nullptr in the program itself (its table is this module's own) and elsewhere.
const SorvaneClockTable* ProgramClockTable() {
    const SorvaneClockTable* found = nullptr;
    if (void* program = ::dlopen(nullptr, RTLD_LAZY)) {  // the program itself: loads nothing
        if (const auto accessor =
                reinterpret_cast<SorvaneUiLoopAccessor>(::dlsym(program, SORVANE_UI_LOOP_SYMBOL))) {
            const SorvaneUiLoopHead* head = accessor();
            if (head && head->size >= sizeof(SorvaneUiLoopHead) && head->clock &&
                head->clock != &OwnClockTable() && head->clock->size >= sizeof(SorvaneClockTable))
                found = head->clock;
        }
        ::dlclose(program);
    }
    return found;
}

// Without an installed clock: the program's when this module is hosted, else the system's.
IClock& DefaultClock() {
    static IClock* const clock = []() -> IClock* {
        if (const SorvaneClockTable* table = ProgramClockTable()) {
            static THostClock host(*table);
            return &host;
        }
        return &SystemClock();
    }();
    return *clock;
}

}  // namespace

IClock& Clock() {
    IClock* c = gClock.load();
    return c ? *c : DefaultClock();
}

void SetClock(IClock* clock) { gClock.store(clock); }

TDateTime NowUtc() { return Clock().NowUtc(); }
TDateTime Now() { return UtcToLocal(Clock().NowUtc()); }
TDateTime Date() { return DateOf(Now()); }
int LocalUtcOffsetMinutes() { return UtcOffsetMinutesAt(Clock().NowUtc()); }
std::int64_t MonotonicMs() { return Clock().MonotonicMs(); }
void SleepMs(std::int64_t ms) { Clock().Sleep(ms); }

TFormatSettings FormatSettingsFromLocale() {
    TFormatSettings fs;
    // The environment's LC_TIME choice, whatever setlocale the process has made.
    const char* name = nullptr;
    for (const char* var : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            name = v;
            break;
        }
    }
    if (!name || std::string_view(name) == "C" || std::string_view(name) == "POSIX") return fs;
    locale_t loc = newlocale(LC_TIME_MASK, name, static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) return fs;
    std::string pattern;
    char sep;
    if (MapDateFormat(nl_langinfo_l(D_FMT, loc), pattern, sep)) {
        fs.ShortDateFormat = pattern;
        fs.DateSeparator = sep;
    }
    if (MapTimeSeparator(nl_langinfo_l(T_FMT, loc), sep)) fs.TimeSeparator = sep;
    freelocale(loc);
    return fs;
}

TFormatSettings& FormatSettings() {
    static TFormatSettings settings = FormatSettingsFromLocale();
    return settings;
}

std::string FormatDateTime(std::string_view pattern, TDateTime dt, const TFormatSettings& fs) {
    TParts p{};
    DecodeDateTime(dt, p.Year, p.Month, p.Day, p.Hour, p.Min, p.Sec, p.MSec);
    std::string out;
    FormatInto(out, pattern, p, fs, 0);
    return out;
}

std::string FormatDateTime(std::string_view pattern, TDateTime dt) { return FormatDateTime(pattern, dt, FormatSettings()); }

std::string DateToStr(TDateTime dt) { return FormatDateTime(FormatSettings().ShortDateFormat, dt); }

std::string TimeToStr(TDateTime dt) { return FormatDateTime(FormatSettings().LongTimeFormat, dt); }

}  // namespace rtl
