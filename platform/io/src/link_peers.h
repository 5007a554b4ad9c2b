// How a wait of the links meets the peer at a link's far end (link_peer.cpp).
#pragma once

namespace qor::io::detail {

enum class PeerSettle {
    kNoFarEnd, // the kernel names no far end (a connection being made)
    kUnknown,  // a far end that no peer of this process serves
    kSettled,  // the peer took in what was sent and sent what it had to send
    kHung,     // the peer did not settle within the bound
};

// Asks the peer at the far end of `fd` to settle.
PeerSettle SettlePeerOf(int fd);

} // namespace qor::io::detail
