// Datagrams a test or benchmark forges on loopback: a peer's first ENet
// datagram, and a send that names any 127/8 address as its source.
#pragma once

#include <enet/enet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "net/net.h"  // NET_VERSION

namespace z2test {

// An ENet connect request of one channel with the game's version, as a
// peer's first datagram (header with its sent time, then the command).
inline std::string connect_request(uint32_t connect_id) {
    ENetProtocol c;
    memset(&c, 0, sizeof(c));
    c.header.command = static_cast<enet_uint8>(static_cast<int>(ENET_PROTOCOL_COMMAND_CONNECT) |
                                               static_cast<int>(ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE));
    c.header.channelID = 0xFF;
    c.header.reliableSequenceNumber = ENET_HOST_TO_NET_16(1);
    c.connect.incomingSessionID = c.connect.outgoingSessionID = 0xFF;
    c.connect.mtu = ENET_HOST_TO_NET_32(1392);
    c.connect.windowSize = ENET_HOST_TO_NET_32(32768);
    c.connect.channelCount = ENET_HOST_TO_NET_32(1);
    c.connect.packetThrottleInterval = ENET_HOST_TO_NET_32(ENET_PEER_PACKET_THROTTLE_INTERVAL);
    c.connect.packetThrottleAcceleration = ENET_HOST_TO_NET_32(ENET_PEER_PACKET_THROTTLE_ACCELERATION);
    c.connect.packetThrottleDeceleration = ENET_HOST_TO_NET_32(ENET_PEER_PACKET_THROTTLE_DECELERATION);
    c.connect.connectID = connect_id;
    c.connect.data = ENET_HOST_TO_NET_32(NET_VERSION);
    const uint16_t field = static_cast<uint16_t>(static_cast<int>(ENET_PROTOCOL_MAXIMUM_PEER_ID) |
                                                 static_cast<int>(ENET_PROTOCOL_HEADER_FLAG_SENT_TIME));
    uint16_t head[2] = {ENET_HOST_TO_NET_16(field), 0};
    return std::string(reinterpret_cast<const char*>(head), sizeof(head)) +
           std::string(reinterpret_cast<const char*>(&c), sizeof(ENetProtocolConnect));
}

// Sends a datagram from socket fd to 127.0.0.1:to_port as if from loopback
// address `from` (network order): every 127/8 address is the machine's own,
// so the kernel lets a socket name any of them as its source.
inline void send_from(int fd, uint32_t from, int to_port, const void* data, size_t size) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(to_port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    iovec iov{const_cast<void*>(data), size};
    alignas(cmsghdr) char room[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr m{};
    m.msg_name = &to;
    m.msg_namelen = sizeof(to);
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = room;
    m.msg_controllen = sizeof(room);
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst.s_addr = from;
    memcpy(CMSG_DATA(c), &info, sizeof(info));
    sendmsg(fd, &m, 0);
}

}  // namespace z2test
