/*
 * Keeps a process-wide table of link ends and the peers that serve them, so that a wait on a
 * descriptor can find the peer at the other side and let it settle. SettlePeerOf turns the
 * descriptor into a LinkEnd through FarEndOf, looks it up and calls Settle outside the lock. A
 * count in the entry and a condition variable hold UnregisterLinkPeer back while such a call runs.
 */
#include "qor/io/link_peer.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "link_peers.h"

namespace qor::io {

namespace {

struct Entry {
    LinkEnd end;
    LinkPeer* peer;
    int settling = 0;
};

struct Registry {
    std::mutex mutex;
    std::condition_variable idle;
    std::vector<Entry> entries;
};

Registry& Peers() {
    static Registry* r = new Registry; // never destroyed: a wait may run during exit
    return *r;
}

} // namespace

void RegisterLinkPeer(const LinkEnd& end, LinkPeer* peer) {
    Registry& r = Peers();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.entries.push_back({end, peer});
}

void UnregisterLinkPeer(LinkPeer* peer) {
    Registry& r = Peers();
    std::unique_lock<std::mutex> lock(r.mutex);
    // Once this returns, no Settle call counted for the peer is running, so its owner may destroy
    // it. Calling it from inside that peer's own Settle would wait forever.
    r.idle.wait(lock, [&] {
        return std::none_of(r.entries.begin(), r.entries.end(),
                            [&](const Entry& e) { return e.peer == peer && e.settling > 0; });
    });
    std::erase_if(r.entries, [&](const Entry& e) { return e.peer == peer; });
}

bool FarEndOf(int fd, LinkEnd* end) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    if (S_ISCHR(st.st_mode)) {
        *end = {LinkEnd::Kind::kTerminal, static_cast<std::uint64_t>(st.st_rdev)};
        return true;
    }
    if (!S_ISSOCK(st.st_mode)) return false;
    int type = 0;
    socklen_t typeLen = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLen) != 0 || type != SOCK_STREAM) return false;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET)
        return false;
    *end = {LinkEnd::Kind::kTcpPort, ntohs(peer.sin_port)};
    return true;
}

namespace detail {

PeerSettle SettlePeerOf(int fd) {
    LinkEnd end;
    if (!FarEndOf(fd, &end)) return PeerSettle::kNoFarEnd;
    Registry& r = Peers();
    Entry* entry = nullptr;
    LinkPeer* peer = nullptr;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        for (Entry& e : r.entries)
            if (e.end == end) {
                entry = &e;
                break;
            }
        if (!entry) return PeerSettle::kUnknown;
        peer = entry->peer;
        // Raised under the same lock as the lookup, so the peer cannot be unregistered before
        // Settle starts.
        ++entry->settling;
    }
    const bool settled = peer->Settle(fd, kPeerSettleBoundMs);
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        // Searched again instead of using `entry`: a registration during Settle may have moved the
        // vector's storage.
        for (Entry& e : r.entries)
            if (e.peer == peer && e.end == end) --e.settling;
    }
    r.idle.notify_all();
    return settled ? PeerSettle::kSettled : PeerSettle::kHung;
}

} // namespace detail

} // namespace qor::io
