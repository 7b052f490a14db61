/*
 * Checks the UDP socket layer against the real network stack, mostly by exchanging datagrams with
 * a plain POSIX socket on the loopback interface. Two results are read together throughout: the
 * return value of a call and the global udp_last_error, which stays null when there is nothing to
 * report. The tests cover turning text into an address, opening, sending, receiving, comparing
 * addresses and naming errno values. Ports for the exchanges are picked by the kernel, so the
 * tests need no fixed port to be free.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/udp.h"

namespace {

sockaddr_in address_of(const udp_address& a) {
  // The storage holds the raw bytes of an IPv4 socket address; copying them out avoids reading the
  // byte array through a pointer of another type.
  sockaddr_in in;
  memcpy(&in, a.storage, sizeof in);
  return in;
}

// A plain POSIX socket on 127.0.0.1 as the far end.
struct loopback_peer {
  // Owned by this object: the destructor closes it, so a copied peer would close the same
  // descriptor twice.
  int fd = -1;
  udp_address address{};
  loopback_peer() {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port is still zero here, so the kernel picks a free one. The getsockname call has to
    // follow, because only then does the structure hold the port that others must send to.
    bind(fd, (sockaddr*)&a, sizeof a);
    getsockname(fd, (sockaddr*)&a, &len);
    address.length = 16;
    memcpy(address.storage, &a, sizeof a);
  }
  ~loopback_peer() { close(fd); }
  int port() const { return udp_address_port(&address); }
};

// The game's socket, held to 127.0.0.1 so that the tests never listen wider.
int open_loopback_socket() {
  int s = udp_open();
  if (s < 0) return s;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Works only while the socket is still unbound. On failure the socket is closed here, so the
  // caller gets either a usable descriptor or a negative number, with nothing to clean up.
  if (bind(s, (sockaddr*)&a, sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

bool wait_readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  // Waits at most 2000 ms; a timeout gives 0 and a failed poll -1, so both count as not readable.
  return poll(&p, 1, 2000) == 1;
}

}  // namespace

TEST(Udp, ResolvePortAndHost) {
  udp_address a;
  // A port in the text wins over the default in the last argument: 19801 here, not 19800.
  ASSERT_EQ(udp_resolve(&a, "localhost:19801", 19800), 1);
  EXPECT_EQ(udp_address_port(&a), 19801);
  EXPECT_EQ(address_of(a).sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(udp_last_error, nullptr);

  // Without a colon the default port applies.
  ASSERT_EQ(udp_resolve(&a, "127.0.0.1", 19800), 1);
  EXPECT_EQ(a.length, 16);
  sockaddr_in in = address_of(a);
  EXPECT_EQ(in.sin_family, AF_INET);
  EXPECT_EQ(ntohs(in.sin_port), 19800);
  EXPECT_EQ(in.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  // Everything after the IPv4 socket address stays zero.
  for (size_t i = sizeof(sockaddr_in); i < sizeof a.storage; i++) EXPECT_EQ(a.storage[i], 0) << i;
  // Family (2 bytes), port (2) and address (4) fill bytes 0 to 7; bytes 8 to 15 are the
  // structure's padding.
  for (size_t i = 8; i < sizeof(sockaddr_in); i++) EXPECT_EQ(a.storage[i], 0) << i;

  // "%d" reading: blanks before and junk after the number are fine.
  ASSERT_EQ(udp_resolve(&a, "127.0.0.1: 2000x", 19800), 1);
  EXPECT_EQ(udp_address_port(&a), 2000);
}

TEST(Udp, ResolveFailures) {
  udp_address a;
  struct {
    const char* name;
    const char* why;
  } cases[] = {
      {"127.0.0.1:abc", "not a number: the colon is part of the host"},
      {":19801", "empty host"},
      {"127.0.0.1:0", "port 0"},
      {"127.0.0.1:65536", "port past 16 bits"},
      {"127.0.0.1:-5", "negative port"},
      {"127.0.0.1:99999999999999999999", "port overflows"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(udp_resolve(&a, c.name, 19800), 0) << c.why;
    // A name that cannot be resolved is told by the return value alone; the error name stays null.
    EXPECT_EQ(udp_last_error, nullptr) << c.why;
  }
  EXPECT_EQ(udp_resolve(&a, nullptr, 19800), 0);
}

TEST(Udp, OpenIsNonBlockingAndEmptyReceiveIsNotAnError) {
  int s = udp_open();
  ASSERT_GE(s, 0);
  // Non-blocking is a file status flag and close-on-exec a descriptor flag, hence two different
  // fcntl queries.
  EXPECT_TRUE(fcntl(s, F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(fcntl(s, F_GETFD) & FD_CLOEXEC);
  unsigned char buffer[64];
  udp_address from;
  // With nothing waiting the result is -1 and the name null. A real failure also returns -1, so a
  // caller needs the name to tell them apart.
  EXPECT_EQ(udp_receive(s, buffer, sizeof buffer, &from), -1);
  EXPECT_EQ(udp_last_error, nullptr);
  udp_close(s);
}

TEST(Udp, SendAndReceiveOverLoopback) {
  loopback_peer peer;
  int s = open_loopback_socket();
  ASSERT_GE(s, 0);
  const char hello[] = "datagram";
  ASSERT_EQ(udp_send(s, hello, 8, &peer.address), 8);
  ASSERT_TRUE(wait_readable(peer.fd));
  char got[32];
  sockaddr_in sender{};
  socklen_t len = sizeof sender;
  // The game's socket got its port from the kernel too, so the sender address filled in here is
  // what the replies below are sent to.
  ASSERT_EQ(recvfrom(peer.fd, got, sizeof got, 0, (sockaddr*)&sender, &len), 8);
  EXPECT_EQ(std::string(got, 8), "datagram");

  // Answers: a normal one, an empty one and one longer than the buffer.
  std::vector<unsigned char> big(1500);
  // The pattern makes a misplaced byte visible. Byte 1023 is 7161 mod 256 = 0xf9, which differs
  // from the 0xee guard, so a write one past the limit would show.
  for (size_t i = 0; i < big.size(); i++) big[i] = (unsigned char)(i * 7);
  sendto(peer.fd, "reply", 5, 0, (sockaddr*)&sender, len);
  sendto(peer.fd, "", 0, 0, (sockaddr*)&sender, len);
  sendto(peer.fd, big.data(), big.size(), 0, (sockaddr*)&sender, len);
  sendto(peer.fd, "after", 5, 0, (sockaddr*)&sender, len);
  ASSERT_TRUE(wait_readable(s));

  unsigned char buffer[1024];
  memset(buffer, 0xee, sizeof buffer);
  udp_address from;
  // Only 1023 of the 1024 bytes are offered, which leaves the last one as the guard.
  ASSERT_EQ(udp_receive(s, buffer, 1023, &from), 5);
  EXPECT_EQ(std::string((char*)buffer, 5), "reply");
  EXPECT_EQ(from.length, 16);
  EXPECT_TRUE(udp_address_equal(&from, &peer.address));

  // An empty datagram returns 0, distinct from the -1 of an empty queue at the end of this test.
  EXPECT_EQ(udp_receive(s, buffer, 1023, &from), 0);
  EXPECT_EQ(udp_last_error, nullptr);

  // Longer than the buffer: its first 1023 bytes, the byte after the buffer
  // untouched, and the rest of that datagram gone.
  EXPECT_EQ(udp_receive(s, buffer, 1023, &from), 1023);
  EXPECT_EQ(udp_last_error, nullptr);
  EXPECT_EQ(memcmp(buffer, big.data(), 1023), 0);
  EXPECT_EQ(buffer[1023], 0xee);

  // Getting "after" next shows that the 477 bytes cut from the 1500-byte datagram were not
  // delivered as a separate read.
  ASSERT_EQ(udp_receive(s, buffer, 1023, &from), 5);
  EXPECT_EQ(std::string((char*)buffer, 5), "after");
  EXPECT_EQ(udp_receive(s, buffer, 1023, &from), -1);
  EXPECT_EQ(udp_last_error, nullptr);
  udp_close(s);
}

TEST(Udp, AddressEquality) {
  // Both are bound to the same host at the same time, so the kernel has to give them different
  // ports.
  loopback_peer a, b;
  EXPECT_TRUE(udp_address_equal(&a.address, &a.address));
  EXPECT_FALSE(udp_address_equal(&a.address, &b.address));  // other port
  udp_address other_host = a.address;
  // Byte 7 is the last byte of the address, which lies in network order at offsets 4 to 7.
  other_host.storage[7] ^= 1;  // 127.0.0.0 instead of 127.0.0.1
  EXPECT_FALSE(udp_address_equal(&a.address, &other_host));
  udp_address empty{};
  EXPECT_FALSE(udp_address_equal(&empty, &empty));  // no family: not an address
}

TEST(Udp, ErrorsAreNamed) {
  // A null name marks codes that are no error to the caller, such as a read that would block.
  // Several codes may share a name: a refused connection maps to WSAECONNRESET, which is how
  // Winsock reports an unreachable UDP port.
  struct {
    int error;
    const char* name;
  } table[] = {
      {EINTR, nullptr},
      {EAGAIN, nullptr},
      {EWOULDBLOCK, nullptr},
      {EFAULT, "WSAEFAULT"},
      {EINVAL, "WSAEINVAL"},
      {EINPROGRESS, "WSAEINPROGRESS"},
      {ENOTSOCK, "WSAENOTSOCK"},
      {EBADF, "WSAENOTSOCK"},
      {EMSGSIZE, "WSAEMSGSIZE"},
      {EOPNOTSUPP, "WSAEOPNOTSUPP"},
      {ENETDOWN, "WSAENETDOWN"},
      {ENETRESET, "WSAENETRESET"},
      {ECONNRESET, "WSAECONNRESET"},
      {ECONNREFUSED, "WSAECONNRESET"},
      {EISCONN, "WSAEISCONN"},
      {ESHUTDOWN, "WSAESHUTDOWN"},
      {ETIMEDOUT, "WSAETIMEDOUT"},
      {ENOENT, "Programmer too lazy error"},
      {0, "Programmer too lazy error"},
  };
  for (auto& t : table) {
    const char* got = udp_error_name(t.error);
    if (!t.name) {
      EXPECT_EQ(got, nullptr) << t.error;
    } else {
      EXPECT_STREQ(got, t.name) << t.error;
    }
  }
}

TEST(Udp, FailingCallsSetTheErrorName) {
  loopback_peer peer;
  // A descriptor that is no socket.
  int fds[2];
  // Pipe ends are open, valid descriptors, so the calls fail for not being sockets; fds[1] is the
  // write end and fds[0] the read end.
  ASSERT_EQ(pipe(fds), 0);
  unsigned char buffer[16];
  udp_address from;
  EXPECT_EQ(udp_send(fds[1], "x", 1, &peer.address), -1);
  EXPECT_STREQ(udp_last_error, "WSAENOTSOCK");
  EXPECT_EQ(udp_receive(fds[0], buffer, sizeof buffer, &from), -1);
  EXPECT_STREQ(udp_last_error, "WSAENOTSOCK");
  close(fds[0]);
  close(fds[1]);

  // A datagram larger than UDP allows.
  int s = open_loopback_socket();
  ASSERT_GE(s, 0);
  // An IPv4 UDP payload can hold at most 65507 bytes: 65535 less 20 for the IP header and 8 for
  // the UDP header.
  std::vector<unsigned char> huge(70000);
  EXPECT_EQ(udp_send(s, huge.data(), (int)huge.size(), &peer.address), -1);
  EXPECT_STREQ(udp_last_error, "WSAEMSGSIZE");
  // An address record with a bad length never reaches sendto.
  udp_address bad = peer.address;
  bad.length = 1000;
  EXPECT_EQ(udp_send(s, "x", 1, &bad), -1);
  EXPECT_STREQ(udp_last_error, "WSAEFAULT");
  // The next good call clears the name.
  EXPECT_EQ(udp_send(s, "x", 1, &peer.address), 1);
  EXPECT_EQ(udp_last_error, nullptr);
  udp_close(s);
  udp_shutdown();
  EXPECT_EQ(udp_last_error, nullptr);
}
