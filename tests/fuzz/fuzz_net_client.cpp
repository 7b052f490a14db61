// The multiplayer client fed datagrams through net_poll over loopback, from
// the server address it talks to, in a state the first byte picks, with
// the starter track loaded as a network race expects. The datagrams follow
// one another, each after its 2-byte little-endian length.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "core/udp.h"
#include "game/net.h"
#include "game/net_state.h"
#include "tests/fuzz/fuzz_world.h"

static int server = -1;
static sockaddr_in server_at;

static int client_port() {
  sockaddr_in at;
  socklen_t length = sizeof at;
  if (getsockname(net_socket, (sockaddr*)&at, &length) != 0) abort();
  return ntohs(at.sin_port);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::start_world();
  if (server < 0) {
    server = socket(AF_INET, SOCK_DGRAM, 0);
    memset(&server_at, 0, sizeof server_at);
    server_at.sin_family = AF_INET;
    server_at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof server_at;
    if (server < 0 || bind(server, (sockaddr*)&server_at, sizeof server_at) != 0 ||
        getsockname(server, (sockaddr*)&server_at, &length) != 0)
      abort();
  }
  if (size < 1) return 0;
  static const int states[] = {CLIENT_CONTACTING, CLIENT_SENDING_INFO, CLIENT_TRACK_ACKED, CLIENT_BIKE_ACKED,
                               CLIENT_START_ACKED, CLIENT_RACING,      CLIENT_RESTARTING,  CLIENT_DISCONNECTING};
  net_reset();
  char address[64];
  snprintf(address, sizeof address, "127.0.0.1:%d", ntohs(server_at.sin_port));
  if (!udp_resolve(&server_address, address, 0)) abort();
  net_socket = udp_open();
  if (net_socket < 0) abort();
  // The first send gives the client its port; the server drops it.
  udp_send(net_socket, "", 1, &server_address);
  char drain[2048];
  while (recv(server, drain, sizeof drain, MSG_DONTWAIT) >= 0) {
  }
  net_state = states[data[0] % 8];
  sockaddr_in to = server_at;
  to.sin_port = htons((uint16_t)client_port());
  for (size_t at = 1; at + 2 <= size && net_socket >= 0;) {
    size_t length = data[at] | (size_t)data[at + 1] << 8;
    at += 2;
    if (length > size - at) length = size - at;
    sendto(server, data + at, length, 0, (sockaddr*)&to, sizeof to);
    at += length;
    net_poll();
  }
  while (recv(server, drain, sizeof drain, MSG_DONTWAIT) >= 0) {
  }
  return 0;
}
