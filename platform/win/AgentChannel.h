#pragma once
// The agent's request channel, what a copy-data message to the agent's hidden window
// does on the desktop: a server registers under a name and receives each request, a
// UTF-16 text, in a handler on the UI thread's loop; the handler's integer goes back
// to the sender, who waits a bounded time for it.
//
// Production: a Unix stream socket "<name>.sock" in the per-user 0700 runtime folder,
// one request per connection in length-prefixed frames (a 32-bit little-endian byte
// count, then the bytes): the request as UTF-16LE code units, the answer as one
// 32-bit little-endian integer. Both sides check that the peer runs as the same user,
// so a process of another user can neither send requests nor pose as the server.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace win {

using TAgentRequestHandler = std::function<std::int32_t(const std::u16string& request)>;

enum class TAgentSendStatus {
    asNotFound,  // no server under that name (or one of another user): try again later
    asNoAnswer,  // a server took the connection but gave no answer in time
    asAnswered,
};

struct TAgentAnswer {
    TAgentSendStatus Status = TAgentSendStatus::asNotFound;
    std::int32_t Result = 0;  // the handler's result when asAnswered
};

// A registered server; destroying it takes the name away again.
class TAgentServer {
  public:
    virtual ~TAgentServer() = default;
};

class IAgentChannel {
  public:
    virtual ~IAgentChannel() = default;
    // Registers under name; a later registration of the same name takes it over.
    virtual std::unique_ptr<TAgentServer> Listen(const std::string& name,
                                                 TAgentRequestHandler handler) = 0;
    // Hands the request to the server registered under name; one attempt (retries are
    // the caller's), waiting at most timeoutMs for the answer; a negative timeoutMs
    // waits as long as the server takes (a sender that gave up while the server still
    // reads would have the request run twice when it tries again).
    virtual TAgentAnswer Send(const std::string& name, const std::u16string& request,
                              std::int64_t timeoutMs) = 0;
    // Whether a server of this user is registered under name, and its process id,
    // without handing it anything: its handler never runs for a probe.
    virtual std::optional<pid_t> Probe(const std::string& name) = 0;
};

// The socket channel. Servers are served by the process's message loop at the time
// they register, which must outlive them.
class TSocketAgentChannel : public IAgentChannel {
  public:
    // Who runs the process at the other end of a connected socket; nullopt when that
    // cannot be learnt. The default asks the kernel (SO_PEERCRED).
    using TPeerUid = std::function<std::optional<uid_t>(int fd)>;
    explicit TSocketAgentChannel(TPeerUid peerUid = {});

    std::unique_ptr<TAgentServer> Listen(const std::string& name,
                                         TAgentRequestHandler handler) override;
    TAgentAnswer Send(const std::string& name, const std::u16string& request,
                      std::int64_t timeoutMs) override;
    std::optional<pid_t> Probe(const std::string& name) override;

    // Largest request accepted, in bytes of UTF-16.
    static constexpr std::uint32_t MaxRequestBytes = 4u << 20;
    // A connection must deliver its whole request within this time of being accepted,
    // or it is closed unanswered: a sender that stalls holds nothing up for long.
    static constexpr std::int64_t RequestDeadlineMs = 5000;
    // Connections still delivering their request; one more closes the oldest of them,
    // so the server never stops accepting.
    static constexpr std::size_t MaxPendingConnections = 256;

  private:
    TPeerUid FPeerUid;
};

// A request frame as the server reads it from the bytes a connection delivered so far.
enum class TAgentFrameStatus {
    afIncomplete,  // the length or some of the request is still to come
    afComplete,    // request holds the decoded request
    afInvalid,     // the declared length is over MaxRequestBytes or odd
};
// Decodes the frame at the start of received: judged invalid as soon as its length is
// there, complete once all its bytes are (bytes after the frame are ignored).
TAgentFrameStatus DecodeAgentRequestFrame(std::string_view received, std::u16string& request);

// In-memory channel for tests: Send calls the registered handler directly, as a window
// procedure of the same thread would be called.
class TMemoryAgentChannel : public IAgentChannel {
  public:
    std::unique_ptr<TAgentServer> Listen(const std::string& name,
                                         TAgentRequestHandler handler) override;
    TAgentAnswer Send(const std::string& name, const std::u16string& request,
                      std::int64_t timeoutMs) override;
    std::optional<pid_t> Probe(const std::string& name) override;

    // The servers registered now, by name (outlives the channel for its servers).
    struct TState {
        std::map<std::string, std::shared_ptr<TAgentRequestHandler>> Servers;
    };

  private:
    std::shared_ptr<TState> FState = std::make_shared<TState>();
};

// The process's channel: the installed one, else the socket channel.
IAgentChannel& AgentChannel();
// Installs a channel (not owned); nullptr goes back to the socket channel.
void SetAgentChannel(IAgentChannel* channel);

}  // namespace win
