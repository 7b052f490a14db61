// UDP sockets for the multiplayer client: name resolution with an optional
// port, one non-blocking datagram socket, send, receive and error names.
#pragma once
#include <cstdint>

// The address length (16 for IPv4) and the socket address storage: an IPv4
// socket address (family, port in network byte order, address), rest zero.
struct udp_address {
  int32_t length;
  unsigned char storage[32];
};

// Name of the last socket error, or none; every udp_ call clears it first.
extern const char* udp_last_error;

// Fills the address from "host" or "host:port" (the text after the last
// ':' replaces the default port when it reads as a number). 1 on success,
// 0 when the host does not resolve or the port is outside 1..65535.
int udp_resolve(udp_address* address, const char* name, int default_port);
// A new non-blocking UDP socket, not bound (the first send picks a local
// port), or -1 with udp_last_error set.
int udp_open();
// Sends one datagram; the byte count sent, or -1 (udp_last_error none when
// the send would block).
int udp_send(int socket, const void* bytes, int count, const udp_address* address);
// Receives one datagram and its sender; the byte count stored, at most size
// (a longer datagram is cut to its first size bytes), or -1 (udp_last_error
// none when nothing is waiting).
int udp_receive(int socket, void* buffer, int size, udp_address* address);
void udp_close(int socket);
// POSIX sockets need no library start-up, so there is nothing to end; kept
// so that the shut-down order stays the same on every system.
void udp_shutdown();

// The error name stored for an errno value; none for "try again" errors.
const char* udp_error_name(int error);
// 1 when both hold the same IPv4 address and port.
int udp_address_equal(const udp_address* a, const udp_address* b);
// The port of an IPv4 address in host byte order.
int udp_address_port(const udp_address* address);
