// UDP sockets over POSIX: getaddrinfo for names, O_NONBLOCK for the socket.
// A datagram longer than the buffer is read as its first bytes; the rest of
// it is gone.
#include "core/udp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/util.h"

// Wraps IPv4 datagram sockets behind plain int descriptors and a byte-block address, so callers
// need no system socket types. A caller resolves a peer into a udp_address, opens a socket, passes
// both to send, and gets each sender's address back from receive. Opening, sending and receiving
// clear udp_last_error on entry and pass errno through udp_error_name on failure, so the text must
// be read before the next such call. A result of -1 without a text means "try again".
const char* udp_last_error = nullptr;

const char* udp_error_name(int error) {
  switch (error) {
    case EINTR:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Where both macros have one value, a second case label for it would not compile, hence the
    // condition around this one.
    case EWOULDBLOCK:
#endif
      return nullptr;
    case EFAULT: return "WSAEFAULT";
    case EINVAL: return "WSAEINVAL";
    case EINPROGRESS:
    case EALREADY: return "WSAEINPROGRESS";
    // A closed descriptor is "not a socket" to the game, as it was before.
    case EBADF:
    case ENOTSOCK: return "WSAENOTSOCK";
    case EMSGSIZE: return "WSAEMSGSIZE";
    case EOPNOTSUPP: return "WSAEOPNOTSUPP";
    case ENETDOWN: return "WSAENETDOWN";
    case ENETRESET: return "WSAENETRESET";
    // A refused datagram (ICMP port unreachable) shows as a reset peer.
    case ECONNRESET:
    case ECONNREFUSED: return "WSAECONNRESET";
    case EISCONN: return "WSAEISCONN";
    case ESHUTDOWN:
    case EPIPE: return "WSAESHUTDOWN";
    case ETIMEDOUT: return "WSAETIMEDOUT";
    default: return "Programmer too lazy error";
  }
}

int udp_resolve(udp_address* address, const char* name, int default_port) {
  udp_last_error = nullptr;
  memset(address, 0, sizeof *address);
  address->length = (int32_t)sizeof(sockaddr_in);
  if (!name) return 0;

  size_t host_length = strlen(name);
  long port = default_port;
  // "host:2300" gives port 2300 and a host_length of 4. With "host:" or "host:abc" strtol consumes
  // nothing, so the default port stays and the whole text, colon included, is looked up as the
  // host.
  const char* colon = strrchr(name, ':');
  if (colon) {
    // Read like "%d": leading blanks, a sign and digits; junk after is fine.
    char* end = nullptr;
    // strtol reports overflow only through errno and leaves it alone on success, so an old ERANGE
    // would otherwise reject a good port.
    errno = 0;
    long value = strtol(colon + 1, &end, 10);
    if (end != colon + 1) {
      if (errno == ERANGE) return 0;
      port = value;
      host_length = (size_t)(colon - name);
    }
  }
  // A port that does not fit 16 bits would silently become another port.
  if (port < 1 || port > 65535) return 0;

  char* host = (char*)mem_alloc(host_length + 1);
  memcpy(host, name, host_length);
  host[host_length] = 0;
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  // Only IPv4 results fit the rest of these functions. No service is passed to getaddrinfo, so the
  // port is put in by hand below.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host, nullptr, &hints, &found);
  free(host);
  if (rc != 0 || !found) {
    if (found) freeaddrinfo(found);
    return 0;
  }
  int ok = 0;
  for (addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family != AF_INET || a->ai_addrlen < sizeof(sockaddr_in)) continue;
    sockaddr_in in;
    // Copying through a local sockaddr_in avoids accessing the byte array as another type. The
    // first usable result wins.
    memcpy(&in, a->ai_addr, sizeof in);
    in.sin_port = htons((uint16_t)port);
    memcpy(address->storage, &in, sizeof in);
    ok = 1;
    break;
  }
  freeaddrinfo(found);
  return ok;
}

int udp_open() {
  udp_last_error = nullptr;
  // Close-on-exec: a spawned xdg-open must not inherit the game's socket.
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    udp_last_error = udp_error_name(errno);
    return -1;
  }
  int flags = fcntl(s, F_GETFL, 0);
  if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0) {
    // The error is read before close, which may change errno.
    udp_last_error = udp_error_name(errno);
    close(s);
    return -1;
  }
  return s;
}

int udp_send(int socket, const void* bytes, int count, const udp_address* address) {
  udp_last_error = nullptr;
  if (count < 0 || (count > 0 && !bytes)) {
    udp_last_error = udp_error_name(EFAULT);
    return -1;
  }
  // A zeroed address has length 0 and is refused here. A null payload with count 0 has passed the
  // check above: it is an empty datagram.
  if (!address || address->length < (int32_t)sizeof(sockaddr_in) ||
      address->length > (int32_t)sizeof address->storage) {
    udp_last_error = udp_error_name(EFAULT);
    return -1;
  }
  sockaddr_in to;
  memcpy(&to, address->storage, sizeof to);
  ssize_t sent = sendto(socket, bytes, (size_t)count, MSG_NOSIGNAL, (const sockaddr*)&to, sizeof to);
  if (sent < 0) {
    udp_last_error = udp_error_name(errno);
    return -1;
  }
  return (int)sent;
}

int udp_receive(int socket, void* buffer, int size, udp_address* address) {
  udp_last_error = nullptr;
  if (size < 0 || (size > 0 && !buffer)) {
    udp_last_error = udp_error_name(EFAULT);
    return -1;
  }
  sockaddr_storage from;
  socklen_t from_length = sizeof from;
  memset(&from, 0, sizeof from);
  // Zero is a valid result, an empty datagram, and does not mean that the peer has closed.
  ssize_t got = recvfrom(socket, buffer, (size_t)size, 0, (sockaddr*)&from, &from_length);
  if (got < 0) {
    udp_last_error = udp_error_name(errno);
    return -1;
  }
  if (address) {
    memset(address, 0, sizeof *address);
    if (from_length > sizeof address->storage) from_length = sizeof address->storage;
    memcpy(address->storage, &from, from_length);
    address->length = (int32_t)from_length;
  }
  return (int)got;
}

void udp_close(int socket) {
  // Lets the -1 of a failed udp_open be passed in.
  if (socket >= 0) close(socket);
}

void udp_shutdown() { udp_last_error = nullptr; }

int udp_address_equal(const udp_address* a, const udp_address* b) {
  sockaddr_in x, y;
  // Compares fields, not the stored length or padding. Two addresses that are not IPv4 are unequal
  // even when their bytes match.
  memcpy(&x, a->storage, sizeof x);
  memcpy(&y, b->storage, sizeof y);
  return x.sin_family == AF_INET && y.sin_family == AF_INET && x.sin_port == y.sin_port &&
         x.sin_addr.s_addr == y.sin_addr.s_addr;
}

int udp_address_port(const udp_address* address) {
  sockaddr_in in;
  memcpy(&in, address->storage, sizeof in);
  return ntohs(in.sin_port);
}
