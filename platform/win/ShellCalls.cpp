#include "platform/win/ShellCalls.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "platform/win/CallRecorder.h"
#include "platform/win/Processes.h"

namespace win {

namespace {

std::intptr_t ErrorOf(int err) {
    switch (err) {
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
            return SE_ERR_ACCESSDENIED;
        default:
            return SE_ERR_NOASSOC;
    }
}

std::string Opener() {
    const char* configured = std::getenv("SORVANE_OPENER");
    return configured && configured[0] ? configured : "xdg-open";
}

}  // namespace

std::vector<std::string> SplitParameters(std::string_view text) {
    std::vector<std::string> args;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i >= text.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < text.size()) {
            const char c = text[i];
            if (!quoted && (c == ' ' || c == '\t')) break;
            if (c == '\\') {
                std::size_t n = 0;
                while (i < text.size() && text[i] == '\\') {
                    ++n;
                    ++i;
                }
                if (i < text.size() && text[i] == '"') {
                    arg.append(n / 2, '\\');
                    if (n % 2 == 1) {
                        arg.push_back('"');
                        ++i;
                    }
                } else {
                    arg.append(n, '\\');
                }
                continue;
            }
            if (c == '"') {
                if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
                    arg.push_back('"');
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg.push_back(c);
            ++i;
        }
        args.push_back(std::move(arg));
    }
    return args;
}

std::intptr_t ShellExecute(std::uintptr_t, std::string_view verb, const std::string& file,
                           std::string_view parameters, const std::string& directory, int) {
    if (!verb.empty() && !rtl::SameTextAscii(verb, "open")) return SE_ERR_NOASSOC;
    if (file.empty()) return ERROR_FILE_NOT_FOUND;
    std::string path = file;
    if (path.front() != '/')
        path = directory.empty() ? rtl::ExpandFileName(path) : rtl::PathJoin(directory, path);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return ErrorOf(errno);
    const std::string folder = !directory.empty()    ? directory
                               : S_ISDIR(st.st_mode) ? path
                                                     : rtl::ExtractFileDir(path);

    if (S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0) {
        // A program: started itself, not waited for.
        std::vector<std::string> argv{path};
        for (std::string& a : SplitParameters(parameters)) argv.push_back(std::move(a));
        const TSpawned child = SpawnProgram(argv, folder);
        if (child.Pid < 0) return ErrorOf(child.Error);
        WaitProgram(child.Pid, 0);
        return ShellExecuteOk;
    }

    const TSpawned opener = SpawnProgram({Opener(), path}, folder);
    if (opener.Pid < 0) return SE_ERR_NOASSOC;
    // Without a desktop environment the opener runs the program and waits for it:
    // one that is still there after a moment has opened the file.
    const std::optional<int> status = WaitProgram(opener.Pid, ShellOpenSettleMs);
    if (!status || *status == 0) return ShellExecuteOk;
    return SE_ERR_NOASSOC;
}

void SHChangeNotify(std::int32_t eventId, std::uint32_t flags, const std::string& item1,
                    const std::string& item2) {
    std::vector<std::string> args{std::to_string(eventId), std::to_string(flags)};
    if (!item1.empty() || !item2.empty()) args.push_back(item1);
    if (!item2.empty()) args.push_back(item2);
    RecordCall("SHChangeNotify", std::move(args));
}

void EnablePrivilege(const std::string& name) {
    RecordCall("EnablePrivilege", {name});
}

void AllowSetForegroundWindow(std::uint32_t processId) {
    RecordCall("AllowSetForegroundWindow", {std::to_string(processId)});
}

}  // namespace win
