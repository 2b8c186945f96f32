#include "platform/win/EventLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Json.h"

namespace win {

namespace {

std::mutex& TableMutex() {
    static std::mutex m;
    return m;
}

std::map<std::string, std::map<std::uint32_t, std::string>>& MessageTables() {
    static std::map<std::string, std::map<std::uint32_t, std::string>> tables;
    return tables;
}

std::atomic<int> LiveSources{0};

const char* TypeText(TEventType type) {
    switch (type) {
        case EVENTLOG_SUCCESS: return "success";
        case EVENTLOG_ERROR_TYPE: return "error";
        case EVENTLOG_WARNING_TYPE: return "warning";
        case EVENTLOG_INFORMATION_TYPE: return "information";
    }
    return "unknown";
}

std::string AbsoluteEnv(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] == '/' ? std::string(v) : std::string();
}

std::string EventLogFile() {
    std::string file = AbsoluteEnv("SORVANE_EVENTLOG");
    if (!file.empty()) return file;
    std::string state = AbsoluteEnv("XDG_STATE_HOME");
    if (state.empty()) {
        std::string home = AbsoluteEnv("HOME");
        if (home.empty()) return {};
        state = home + "/.local/state";
    }
    return state + "/sorvane/eventlog.jsonl";
}

// One line per event, appended under an exclusive lock so that the lines of several
// processes never interleave. An append that fails or is cut short (a full disk, a file
// size limit) is cut back to the file's earlier length: every earlier line stays whole
// and no partial line is left for the next event to run into. A file without write bits
// is read-only, as the platform's read-only attribute is, also for a privileged user.
bool AppendLine(const std::string& line) {
    std::string file = EventLogFile();
    if (file.empty()) return false;
    try {
        rtl::ForceDirectories(rtl::ExtractFileDir(file), true);
    } catch (const rtl::Exception&) {
        return false;
    }
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    bool ok = false;
    struct stat st {};
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) != 0) {
        const off_t start = st.st_size;
        std::size_t done = 0;
        while (done < line.size()) {
            const ssize_t n = ::pwrite(fd, line.data() + done, line.size() - done, start + static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ok = done == line.size();
        if (!ok) {
            int cut;
            do {
                cut = ::ftruncate(fd, start);
            } while (cut != 0 && errno == EINTR);
        }
    }
    // Closing releases the lock.
    return ::close(fd) == 0 && ok;
}

std::string EventLine(const TEventRecord& e) {
    rtl::TJSONObject o;
    o.Add("time", std::make_unique<rtl::TJSONString>(rtl::DateToISO8601(rtl::NowUtc(), true)));
    o.Add("source", std::make_unique<rtl::TJSONString>(e.Source));
    o.Add("type", std::make_unique<rtl::TJSONString>(TypeText(e.Type)));
    o.Add("category", std::make_unique<rtl::TJSONNumber>(e.Category));
    o.Add("id", std::make_unique<rtl::TJSONNumber>(e.EventId));
    o.Add("sid", std::make_unique<rtl::TJSONString>(e.UserSid));
    auto inserts = std::make_unique<rtl::TJSONArray>();
    for (const std::string& s : e.Inserts) inserts->Add(std::make_unique<rtl::TJSONString>(s));
    o.Add("inserts", std::move(inserts));
    o.Add("text", std::make_unique<rtl::TJSONString>(e.Text));
    // The compact form escapes every control character, so the event stays one line.
    return o.ToJSON() + "\n";
}

}  // namespace

TEventSource::TEventSource(std::string name) : FName(std::move(name)) {
    ++LiveSources;
}

TEventSource::~TEventSource() {
    --LiveSources;
}

int OpenEventSources() {
    return LiveSources.load();
}

std::unique_ptr<TEventSource> RegisterEventSource(std::string_view sourceName) {
    if (sourceName.empty()) return nullptr;
    bool refused = false;
    TEventLogRecorder::WithNewest([&](TEventLogRecorder& r) { refused = r.FRefuseRegistration; });
    if (refused) return nullptr;
    return std::make_unique<TEventSource>(std::string(sourceName));
}

void DeregisterEventSource(std::unique_ptr<TEventSource> source) {
    source.reset();
}

void SetEventMessageTable(const std::string& sourceName, std::map<std::uint32_t, std::string> messages) {
    std::lock_guard<std::mutex> lock(TableMutex());
    MessageTables()[sourceName] = std::move(messages);
}

std::string FormatEventMessage(std::string_view message, const std::vector<std::string>& inserts) {
    std::string out;
    out.reserve(message.size());
    std::size_t i = 0;
    while (i < message.size()) {
        char c = message[i];
        if (c != '%' || i + 1 >= message.size() || message[i + 1] < '0' || message[i + 1] > '9') {
            out.push_back(c);
            ++i;
            continue;
        }
        std::size_t digits = 1;
        if (i + 2 < message.size() && message[i + 2] >= '0' && message[i + 2] <= '9') digits = 2;
        std::size_t number = 0;
        for (std::size_t d = 0; d < digits; ++d) number = number * 10 + static_cast<std::size_t>(message[i + 1 + d] - '0');
        if (number >= 1 && number <= inserts.size()) {
            out += inserts[number - 1];  // copied as it is: never scanned again
        } else {
            out.append(message.substr(i, 1 + digits));
        }
        i += 1 + digits;
    }
    return out;
}

bool ReportEvent(const TEventSource& source, TEventType type, std::uint16_t category, std::uint32_t eventId,
                 const std::string& userSid, const std::vector<std::string>& inserts) {
    TEventRecord e;
    e.Source = source.Name();
    e.Type = type;
    e.Category = category;
    e.EventId = eventId;
    e.UserSid = userSid;
    e.Inserts = inserts;
    {
        std::lock_guard<std::mutex> lock(TableMutex());
        auto table = MessageTables().find(source.Name());
        const std::string* message = nullptr;
        if (table != MessageTables().end()) {
            auto it = table->second.find(eventId);
            if (it != table->second.end()) message = &it->second;
        }
        e.Text = message != nullptr ? FormatEventMessage(*message, inserts)
                                    : "The description for event " + std::to_string(eventId) + " from source " +
                                          source.Name() + " cannot be found.";
    }
    bool accepted = true;
    bool recorded = TEventLogRecorder::WithNewest([&](TEventLogRecorder& r) {
        accepted = !r.FRefuseReports;
        if (accepted) r.FEvents.push_back(e);
    });
    return recorded ? accepted : AppendLine(EventLine(e));
}

std::vector<TEventRecord> TEventLogRecorder::Events() const {
    std::lock_guard<std::mutex> lock(Mutex());
    return FEvents;
}

void TEventLogRecorder::RefuseRegistration(bool refuse) {
    std::lock_guard<std::mutex> lock(Mutex());
    FRefuseRegistration = refuse;
}

void TEventLogRecorder::RefuseReports(bool refuse) {
    std::lock_guard<std::mutex> lock(Mutex());
    FRefuseReports = refuse;
}

}  // namespace win
