// In-process peers of the links: a device that runs in this process on a thread of its own (a
// simulated instrument behind a pseudo-terminal or a loopback port). Under a test clock the links
// never judge such a peer by the machine's time: before a wait moves the clock it asks the peer at
// the link's far end to settle, that is to take in every byte sent to it so far and to send every
// byte it has to send at the clock's present time. What has not come after that, the peer chose
// not to send, however long its thread waited for a processor.
#pragma once

#include <cstdint>

namespace qor::io {

// The far end of a link as the kernel names it: a terminal by its device number, a TCP connection
// by the loopback port it reaches.
struct LinkEnd {
    enum class Kind { kTerminal, kTcpPort };
    Kind kind = Kind::kTerminal;
    std::uint64_t id = 0;
    bool operator==(const LinkEnd&) const = default;
};

class LinkPeer {
public:
    virtual ~LinkPeer() = default;
    // Returns once the peer has settled; false when it has not within `realMs` of real time (it
    // hangs). `hostFd` is the link's end in this process.
    virtual bool Settle(int hostFd, std::uint32_t realMs) = 0;
};

// Makes `peer` the peer at `end` until UnregisterLinkPeer(), which returns once no wait is
// settling it any more.
void RegisterLinkPeer(const LinkEnd& end, LinkPeer* peer);
void UnregisterLinkPeer(LinkPeer* peer);

// The far end of `fd`: false when the kernel names none (neither a terminal nor a connected TCP
// socket; a connection being made has none yet).
bool FarEndOf(int fd, LinkEnd* end);

// Real time that only a hung peer takes to settle.
inline constexpr std::uint32_t kPeerSettleBoundMs = 60000;

} // namespace qor::io
