/*
 * Carries a UTF-16 request from one process to a named listener of the same user and brings back a
 * 32-bit result. Both directions use frames of a little-endian byte count followed by the data,
 * over a Unix socket in the runtime folder. The listening side runs on the message loop: it
 * accepts, collects a frame piece by piece, calls the handler and answers, while the sending side
 * waits in poll against a deadline. An in-memory channel offers the same calls within one process,
 * and AgentChannel picks between the socket channel and an installed one.
 */
#include "platform/win/AgentChannel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TempFiles.h"
#include "platform/win/MessageLoop.h"
#include "platform/win/NamedMutex.h"
#include "platform/win/Timers.h"

namespace win {

namespace {

using TClock = std::chrono::steady_clock;

// The kernel records these credentials itself, so the peer can't state a different user in the
// data it sends.
std::optional<uid_t> KernelPeerUid(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return std::nullopt;
    return cred.uid;
}

// A peer whose user can't be determined counts as a stranger. The comparison uses the effective
// user, the one this process acts as.
bool SameUser(const TSocketAgentChannel::TPeerUid& peerUid, int fd) {
    const std::optional<uid_t> uid = peerUid(fd);
    return uid && *uid == geteuid();
}

// Returns false for a path that would leave no room for the closing zero byte, which the memset
// provides. Cutting the path short instead would lead to a different socket.
bool FillAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

// Lowest byte first, whatever the machine's own order: 4 becomes 04 00 00 00.
void PutU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Works from the highest byte down, so 04 00 00 00 gives 4. The unsigned cast keeps a byte of 0x80
// or more from being sign-extended over the other bits.
std::uint32_t GetU32(const char* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

// Closes the descriptor on each way out of a scope. Copying is disabled because two owners would
// close the same number twice; a negative value, from a failed socket call, is left alone.
class TFd {
  public:
    explicit TFd(int fd) : FFd(fd) {}
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    ~TFd() {
        if (FFd >= 0) close(FFd);
    }
    int Get() const { return FFd; }

  private:
    int FFd;
};

// No deadline: wait as long as it takes.
constexpr TClock::time_point Forever = TClock::time_point::max();

// Waits until fd is ready for events or the deadline has passed.
bool WaitReady(int fd, short events, TClock::time_point deadline) {
    // Rounding up makes 0.4 ms left a wait of 1 ms rather than a busy loop of zero waits. A single
    // poll lasts at most 1000000 ms, so a longer or endless wait goes round again, as does one
    // broken by a signal. True may also mean an error or hang-up on the descriptor, which the
    // caller's next call on it then reports.
    for (;;) {
        const auto left =
            deadline == Forever
                ? std::int64_t{1000000}
                : std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now())
                      .count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, left > 1000000 ? 1000000 : static_cast<int>(left));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

// Tries to send first and waits only when the socket is full, so the deadline matters only then.
// MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could end the
// process.
bool WriteAll(int fd, const std::string& data, TClock::time_point deadline) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitReady(fd, POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// The deadline is a fixed point in time for the whole read, so a peer that sends byte by byte
// doesn't extend it.
bool ReadExactly(int fd, char* out, std::size_t size, TClock::time_point deadline) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = recv(fd, out + done, size - done, 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitReady(fd, POLLIN, deadline)) return false;
        } else {
            return false;  // closed before the whole answer came
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Server side

struct TConnection {
    // Drop sets this back to -1, which tells a deadline callback that the connection is already
    // gone.
    int Fd = -1;
    int WatchId = 0;
    std::uint64_t Order = 0;  // accept order: the lowest is the oldest
    char Header[4] = {};
    std::size_t HeaderBytes = 0;
    std::uint32_t Size = 0;  // the declared byte count, once the header is in
    std::string Buffer;      // the request's bytes so far
    std::unique_ptr<TTimer> Deadline;
};

// Owned by TSocketServer and also by the watch of each pending connection. The listening watch
// holds it weakly. Close drops the pending connections, and with them the watches that refer back
// to this state.
struct TServerState : std::enable_shared_from_this<TServerState> {
    TMessageLoop* Loop = nullptr;
    std::string Path;
    // Device and inode of the socket file as published; Close compares them to tell its own file
    // from one put there later under the same name.
    dev_t Dev = 0;
    ino_t Ino = 0;
    int ListenFd = -1;
    int ListenWatch = 0;
    TAgentRequestHandler Handler;
    TSocketAgentChannel::TPeerUid PeerUid;
    std::map<int, std::shared_ptr<TConnection>> Connections;  // by descriptor
    std::uint64_t Accepted = 0;
    bool Closed = false;

    void Accept();
    bool DropOldest();
    void Read(const std::shared_ptr<TConnection>& conn);
    void Drop(std::shared_ptr<TConnection> conn);  // a copy: it may be the map's own
    void Close();
};

// Takes all waiting connections in one call, until accept4 fails on the non-blocking listener.
void TServerState::Accept() {
    for (;;) {
        const int fd = accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR) continue;
            // Out of descriptors: the oldest pending sender makes room, else the
            // connection waits in the backlog.
            if ((errno == EMFILE || errno == ENFILE) && DropOldest()) continue;
            return;  // nothing more waiting
        }
        // Another user's process gets nothing read from it and nothing answered.
        if (!SameUser(PeerUid, fd)) {
            close(fd);
            continue;
        }
        // Makes room before the new connection is added, so the number pending stays within the
        // limit.
        if (Connections.size() >= TSocketAgentChannel::MaxPendingConnections) DropOldest();
        auto conn = std::make_shared<TConnection>();
        conn->Fd = fd;
        conn->Order = ++Accepted;
        Connections.emplace(fd, conn);
        conn->Deadline = std::make_unique<TTimer>(*Loop);
        conn->Deadline->SetInterval(
            static_cast<std::uint32_t>(TSocketAgentChannel::RequestDeadlineMs));
        // The connection owns this timer, so a strong reference to the connection here would be a
        // cycle that keeps both alive.
        conn->Deadline->OnTimer = [self = weak_from_this(),
                                   weak = std::weak_ptr<TConnection>(conn)](TTimer&) {
            const auto s = self.lock();
            const auto c = weak.lock();
            if (s && c && c->Fd >= 0) s->Drop(c);
        };
        // The watch keeps the state alive while its handler runs, even if the handler
        // it calls frees the server.
        conn->WatchId = Loop->WatchFd(
            fd, POLLIN, [self = shared_from_this(), conn](short) { self->Read(conn); });
    }
}

// Compares accept numbers, because the map is sorted by descriptor and the system reuses low
// descriptors: a new connection can well come first in it. Returns false when there was nothing to
// drop, which ends the retry in Accept.
bool TServerState::DropOldest() {
    if (Connections.empty()) return false;
    auto oldest = Connections.begin();
    for (auto it = Connections.begin(); it != Connections.end(); ++it)
        if (it->second->Order < oldest->second->Order) oldest = it;
    Drop(oldest->second);
    return true;
}

// Runs each time data arrives and goes on from the counts kept in the connection, returning when
// the socket is empty for now. Once the frame is whole it takes the connection out of the state,
// calls the handler and sends the answer.
void TServerState::Read(const std::shared_ptr<TConnection>& conn) {
    char buf[8192];
    std::u16string request;
    for (;;) {
        const bool inHeader = conn->HeaderBytes < 4;
        // Tested before receiving, so a request of zero bytes is complete as soon as its header
        // is, without waiting for data that won't come.
        if (!inHeader && conn->Buffer.size() == conn->Size) break;  // the whole request
        // Never more than the frame: the header first, then at most the declared rest.
        char* into = inHeader ? conn->Header + conn->HeaderBytes : buf;
        // For a declared size of 10000 this asks for up to 8192 bytes and, if they all come, then
        // for 1808.
        const std::size_t want = inHeader ? 4 - conn->HeaderBytes
                                          : std::min(sizeof buf, conn->Size - conn->Buffer.size());
        const ssize_t n = recv(conn->Fd, into, want, MSG_DONTWAIT);
        if (n > 0) {
            if (!inHeader) {
                conn->Buffer.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            conn->HeaderBytes += static_cast<std::size_t>(n);
            if (conn->HeaderBytes < 4) continue;
            // The declared length is checked before a byte is kept for it; the buffer
            // then grows only with what actually arrives.
            conn->Size = GetU32(conn->Header);
            // Given only the header, the decoder can judge just the size. For a valid size above
            // zero it reports an incomplete frame, which is expected here.
            if (DecodeAgentRequestFrame(std::string_view(conn->Header, 4), request) ==
                TAgentFrameStatus::afInvalid) {
                Drop(conn);
                return;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // more to come
        Drop(conn);  // closed or failed before a whole request
        return;
    }
    // Must go before the handler runs. The connection keeps its descriptor number, so a deadline
    // that fired in a nested loop would still pass the Fd check, and Drop would close a descriptor
    // that the TFd below closes as well.
    conn->Deadline.reset();

    // The connection leaves the server's books before the handler runs: the handler
    // may run nested loops, or free the server, and still gets its answer sent.
    Loop->UnwatchFd(conn->WatchId);
    Connections.erase(conn->Fd);
    const TFd fd(conn->Fd);
    std::string frame(conn->Header, 4);
    frame += conn->Buffer;
    if (DecodeAgentRequestFrame(frame, request) != TAgentFrameStatus::afComplete) return;
    conn->Buffer.clear();
    const TAgentRequestHandler handler = Handler;
    const std::int32_t result = handler ? handler(request) : 0;
    // The answer is a frame too: the length 4, then the result in two's complement, so -1 travels
    // as 04 00 00 00 FF FF FF FF.
    std::string answer;
    PutU32(answer, 4);
    PutU32(answer, static_cast<std::uint32_t>(result));
    // Eight bytes into an idle socket: never blocks; a sender that gave up misses them.
    const ssize_t sent = send(fd.Get(), answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)sent;
}

// The watch and the map entry go while the descriptor is still open. Once closed, its number may
// be given to the next accepted connection, and removing by number would then hit the wrong one.
void TServerState::Drop(std::shared_ptr<TConnection> conn) {
    Loop->UnwatchFd(conn->WatchId);
    Connections.erase(conn->Fd);
    close(conn->Fd);
    conn->Fd = -1;
    conn->Deadline.reset();
}

// Stops watching the listener before closing it, then drops the pending connections unanswered. A
// second call does nothing.
void TServerState::Close() {
    if (Closed) return;
    Closed = true;
    Loop->UnwatchFd(ListenWatch);
    close(ListenFd);
    while (!Connections.empty()) Drop(Connections.begin()->second);
    // Only our own socket goes: a newer server may have taken the name over.
    struct stat st {};
    // The path is removed only if it still leads to the file recorded in Listen; deleting by name
    // alone would cut off a server that has since renamed its own socket into place.
    if (stat(Path.c_str(), &st) == 0 && st.st_dev == Dev && st.st_ino == Ino) unlink(Path.c_str());
}

class TSocketServer : public TAgentServer {
  public:
    explicit TSocketServer(std::shared_ptr<TServerState> state) : FState(std::move(state)) {}
    // Destroying the handle that Listen returned is what ends the listening.
    ~TSocketServer() override { FState->Close(); }

  private:
    std::shared_ptr<TServerState> FState;
};

// ---------------------------------------------------------------------------
// In-memory server

class TMemoryServer : public TAgentServer {
  public:
    TMemoryServer(std::weak_ptr<TMemoryAgentChannel::TState> state, std::string name,
                  std::shared_ptr<TAgentRequestHandler> handler)
        : FState(std::move(state)), FName(std::move(name)), FHandler(std::move(handler)) {}
    // Does nothing if the channel's state is already gone. The entry is removed only if it still
    // holds this server's handler, since a later Listen under the same name replaces it.
    ~TMemoryServer() override {
        const auto state = FState.lock();
        if (!state) return;
        const auto it = state->Servers.find(FName);
        if (it != state->Servers.end() && it->second == FHandler) state->Servers.erase(it);
    }

  private:
    std::weak_ptr<TMemoryAgentChannel::TState> FState;
    std::string FName;
    std::shared_ptr<TAgentRequestHandler> FHandler;
};

// Not owned; null selects the socket channel.
IAgentChannel* gInstalled = nullptr;

}  // namespace

// ---------------------------------------------------------------------------

TAgentFrameStatus DecodeAgentRequestFrame(std::string_view received, std::u16string& request) {
    // Needs at least the four length bytes to say more than incomplete. The request is written
    // only for a complete frame: 04 00 00 00 48 00 69 00 yields "Hi". Bytes after the declared
    // size are ignored.
    if (received.size() < 4) return TAgentFrameStatus::afIncomplete;
    const std::uint32_t size = GetU32(received.data());
    // An odd size can't be whole 16-bit units. Checking before the length comparison rejects a bad
    // header at once instead of waiting for its data.
    if (size > TSocketAgentChannel::MaxRequestBytes || size % 2 != 0)
        return TAgentFrameStatus::afInvalid;
    // Subtracting from the received length, already known to be 4 or more, can't wrap, while
    // adding 4 to a declared size could.
    if (received.size() - 4 < size) return TAgentFrameStatus::afIncomplete;
    request.assign(size / 2, u'\0');
    for (std::size_t i = 0; i < request.size(); ++i) {
        const auto lo = static_cast<unsigned char>(received[4 + 2 * i]);
        const auto hi = static_cast<unsigned char>(received[5 + 2 * i]);
        request[i] = static_cast<char16_t>(lo | (hi << 8));
    }
    return TAgentFrameStatus::afComplete;
}

// ---------------------------------------------------------------------------
// TSocketAgentChannel

TSocketAgentChannel::TSocketAgentChannel(TPeerUid peerUid)
    : FPeerUid(peerUid ? std::move(peerUid) : TPeerUid(KernelPeerUid)) {}

// The order is bind, restrict, listen, rename: whoever finds the published name meets a socket
// that already has its permissions and its backlog. The rename replaces a file already under that
// name, so a new server takes the name over.
std::unique_ptr<TAgentServer> TSocketAgentChannel::Listen(const std::string& name,
                                                          TAgentRequestHandler handler) {
    const std::string path = RuntimeObjectPath(name, ".sock");
    // Bound under a private name first and renamed into place, so the name always
    // leads to a listening server once it leads anywhere.
    const std::string fresh = RuntimeObjectPath(name, "." + rtl::ProcessIdText() + ".new");
    sockaddr_un published{};
    sockaddr_un addr{};
    // Both paths are checked before the socket exists, though only the private one is bound,
    // because clients must fit the published one into their own address.
    if (!FillAddress(path, published) || !FillAddress(fresh, addr))
        throw rtl::Exception("The runtime folder's path is too long for a socket: " + path);

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) rtl::RaiseLastOSError("Cannot create the socket " + path);
    auto state = std::make_shared<TServerState>();
    state->ListenFd = fd;
    auto fail = [&](const std::string& what) {
        // Saved first, because close and unlink may overwrite errno before the error is raised.
        const int err = errno;
        close(fd);
        unlink(fresh.c_str());
        rtl::RaiseOSError(err, what + " " + path);
    };
    // A file left under the private name would make bind fail, as bind doesn't replace an existing
    // one.
    unlink(fresh.c_str());
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        fail("Cannot bind the socket");
    if (chmod(fresh.c_str(), 0600) != 0) fail("Cannot protect the socket");
    if (listen(fd, SOMAXCONN) != 0) fail("Cannot listen on the socket");
    if (rename(fresh.c_str(), path.c_str()) != 0) fail("Cannot publish the socket");
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) fail("Cannot publish the socket");

    state->Loop = &MessageLoop();
    state->Path = path;
    state->Dev = st.st_dev;
    state->Ino = st.st_ino;
    state->Handler = std::move(handler);
    state->PeerUid = FPeerUid;
    // Held weakly so that the loop doesn't keep a server alive whose handle has been destroyed.
    state->ListenWatch =
        state->Loop->WatchFd(fd, POLLIN, [self = std::weak_ptr<TServerState>(state)](short) {
            if (const auto s = self.lock()) s->Accept();
        });
    return std::make_unique<TSocketServer>(std::move(state));
}

// The status tells how far the attempt came. It keeps its initial value until a listener of the
// same user is connected, is asNoAnswer from there on, and becomes asAnswered only when a
// well-formed reply is in.
TAgentAnswer TSocketAgentChannel::Send(const std::string& name, const std::u16string& request,
                                       std::int64_t timeoutMs) {
    const std::string path = RuntimeObjectPath(name, ".sock");
    TAgentAnswer answer;
    sockaddr_un addr{};
    if (!FillAddress(path, addr)) return answer;
    const TFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.Get() < 0) rtl::RaiseLastOSError("Cannot create a socket");
    // One point in time covers connecting, writing and reading together: with 500 ms, a connect
    // that takes 200 leaves 300 for the rest. A negative timeout waits without end.
    const auto deadline =
        timeoutMs < 0 ? Forever : TClock::now() + std::chrono::milliseconds(timeoutMs);

    int rc;
    do {
        rc = connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // No socket, nobody listening, or a full backlog: not there for now.
        if (errno != EINPROGRESS || !WaitReady(fd.Get(), POLLOUT, deadline)) return answer;
        // A socket becomes writable when a pending connect fails as well as when it succeeds;
        // SO_ERROR tells which.
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return answer;
    }
    // A listener of another user is not our agent: it gets nothing.
    if (!SameUser(FPeerUid, fd.Get())) return answer;

    answer.Status = TAgentSendStatus::asNoAnswer;
    const std::size_t bytes = request.size() * 2;
    if (bytes > MaxRequestBytes) return answer;
    std::string frame;
    frame.reserve(4 + bytes);
    PutU32(frame, static_cast<std::uint32_t>(bytes));
    // Low byte first, as the decoder expects: the unit 0x20AC is sent as AC 20.
    for (const char16_t unit : request) {
        frame.push_back(static_cast<char>(unit & 0xFF));
        frame.push_back(static_cast<char>(unit >> 8));
    }
    if (!WriteAll(fd.Get(), frame, deadline)) return answer;
    char reply[8];
    // Eight bytes are the whole reply, and its length field must say 4; anything else, or a
    // connection closed early, stays asNoAnswer.
    if (!ReadExactly(fd.Get(), reply, sizeof reply, deadline) || GetU32(reply) != 4) return answer;
    answer.Status = TAgentSendStatus::asAnswered;
    answer.Result = static_cast<std::int32_t>(GetU32(reply + 4));
    return answer;
}

// Finds out who listens under the name without sending a request, waiting at most a second for a
// pending connect. A socket that can't be created gives no value here, where Send raises an
// exception.
std::optional<pid_t> TSocketAgentChannel::Probe(const std::string& name) {
    sockaddr_un addr{};
    if (!FillAddress(RuntimeObjectPath(name, ".sock"), addr)) return std::nullopt;
    const TFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.Get() < 0) return std::nullopt;
    int rc;
    do {
        rc = connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && (errno != EINPROGRESS ||
                    !WaitReady(fd.Get(), POLLOUT, TClock::now() + std::chrono::seconds(1))))
        return std::nullopt;
    if (!SameUser(FPeerUid, fd.Get())) return std::nullopt;
    // Closed without a frame: the server drops the connection unread.
    ucred cred{};
    // On the connecting side these are the credentials of the process that called listen.
    socklen_t len = sizeof cred;
    if (getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
    return cred.pid;
}

// ---------------------------------------------------------------------------
// TMemoryAgentChannel

std::unique_ptr<TAgentServer> TMemoryAgentChannel::Listen(const std::string& name,
                                                          TAgentRequestHandler handler) {
    // The shared pointer also serves as the registration's identity, which TMemoryServer compares
    // when it unregisters.
    auto h = std::make_shared<TAgentRequestHandler>(std::move(handler));
    FState->Servers[name] = h;
    return std::make_unique<TMemoryServer>(FState, name, std::move(h));
}

// Calls the handler directly on the caller's stack, so the timeout has no effect and the result is
// there on return. An empty handler answers 0, as on the socket side.
TAgentAnswer TMemoryAgentChannel::Send(const std::string& name, const std::u16string& request,
                                       std::int64_t) {
    TAgentAnswer answer;
    const auto it = FState->Servers.find(name);
    if (it == FState->Servers.end()) return answer;
    const std::shared_ptr<TAgentRequestHandler> handler = it->second;  // may unregister itself
    answer.Status = TAgentSendStatus::asAnswered;
    answer.Result = *handler ? (*handler)(request) : 0;
    return answer;
}

std::optional<pid_t> TMemoryAgentChannel::Probe(const std::string& name) {
    if (FState->Servers.count(name) == 0) return std::nullopt;
    // Servers of this channel live in the calling process, so the listener is the process itself.
    return getpid();
}

// ---------------------------------------------------------------------------

IAgentChannel& AgentChannel() {
    // The socket channel is created on the first call that finds nothing installed, and then stays
    // for the rest of the process.
    if (gInstalled) return *gInstalled;
    static TSocketAgentChannel production;
    return production;
}

// Only the pointer is kept, so the caller must keep the channel alive until it installs another
// one or null, which brings the socket channel back.
void SetAgentChannel(IAgentChannel* channel) {
    gInstalled = channel;
}

}  // namespace win
