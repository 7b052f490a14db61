// The codec and the sockets against the test race server: two separate
// readings of the protocol that must agree over real loopback datagrams.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/udp.h"
#include "game/net_protocol.h"
#include "tests/game/race_server.h"

namespace {

// A client made of the codec and the socket layer, stepped by the test.
struct test_client {
  int fd = -1;
  udp_address server{};
  uint32_t slot = NET_NO_SLOT;
  uint32_t nonce = 0;
  uint32_t session = 0;
  unsigned char buffer[NET_RECEIVE_SIZE + 1];
  net_server_packet packet;

  explicit test_client(int port) {
    fd = udp_open();
    // Held to 127.0.0.1 so that the test never listens wider.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr*)&a, sizeof a);
    udp_resolve(&server, ("127.0.0.1:" + std::to_string(port)).c_str(), NET_DEFAULT_PORT);
  }
  ~test_client() { udp_close(fd); }

  void send(const net_datagram& d) { ASSERT_EQ(udp_send(fd, d.bytes, d.length, &server), d.length); }

  // The next datagram from the server, parsed; 0 when none is waiting (the
  // server answers within its rs_poll, so nothing need be waited for).
  int next() {
    udp_address from;
    int n = udp_receive(fd, buffer, NET_RECEIVE_SIZE, &from);
    if (n < 0) return 0;
    if (!udp_address_equal(&from, &server)) return -1;
    buffer[n] = 0;
    return net_parse_server_packet(buffer, n, &packet) ? 1 : -2;
  }
  // The next datagram must be of this type.
  bool expect(int type) {
    int r = next();
    if (r != 1) {
      ADD_FAILURE() << "no valid datagram (" << r << ") where type " << type << " was due";
      return false;
    }
    if (packet.type != type) {
      ADD_FAILURE() << "type " << packet.type << " where " << type << " was due";
      return false;
    }
    return true;
  }
  bool quiet() { return next() == 0; }

  void connect(const char* password = nullptr) {
    net_datagram d;
    net_build_connect(&d, password != nullptr);
    send(d);
  }
  void client_info(const char* description, const char* password = nullptr) {
    net_datagram d;
    net_build_client_info(&d, slot, nonce, net_password_proof(password, nonce), net_client_nonce(0.5), description);
    send(d);
  }
  void session_ack(int type, uint32_t s) {
    net_datagram d;
    net_build_session_ack(&d, type, slot, nonce, s);
    send(d);
  }
  void bike_ack(uint32_t newest) {
    net_datagram d;
    net_build_bike_ack(&d, slot, nonce, session, newest);
    send(d);
  }
  void reliable(uint32_t seq, int subtype, const std::string& payload) {
    net_datagram d;
    ASSERT_EQ(net_build_reliable(&d, slot, nonce, seq, subtype, payload.data(), (int)payload.size()), 1);
    send(d);
  }
  void reliable_ack(uint32_t seq) {
    net_datagram d;
    net_build_reliable_ack(&d, slot, nonce, seq);
    send(d);
  }
  void state(uint32_t server_tick, uint32_t tick, const unsigned char* snapshot) {
    net_datagram d;
    net_build_rider_state(&d, slot, nonce, session, server_tick, tick, snapshot);
    send(d);
  }
};

// Runs the whole conversation up to the first clock; the number of other
// riders the server described.
int handshake(race_server* rs, test_client& c, const char* description, const char* password = nullptr) {
  c.connect(password);
  rs_wait_poll(rs);
  if (!c.expect(PKT_HELLO)) return -1;
  c.slot = c.packet.slot;
  c.nonce = c.packet.nonce;
  c.client_info(description, password);
  rs_wait_poll(rs);
  if (!c.expect(PKT_TRACK)) return -1;
  c.session = c.packet.session;
  c.session_ack(PKT_TRACK_ACK, c.session);
  rs_wait_poll(rs);
  // Riders come in bursts; acknowledge the newest of each until the start.
  int riders = 0;
  for (int round = 0; round < 10; round++) {
    uint32_t newest = NET_NO_SLOT;
    while (c.next() == 1) {
      if (c.packet.type == PKT_RACE_START) {
        c.session_ack(PKT_START_ACK, c.session);
        rs_wait_poll(rs);
        return c.expect(PKT_CLOCK) ? riders : -1;
      }
      if (c.packet.type != PKT_RIDER_INFO) return -1;
      riders++;
      newest = c.packet.slot;
    }
    if (newest == NET_NO_SLOT) return -1;
    c.bike_ack(newest);
    rs_wait_poll(rs);
  }
  return -1;
}

unsigned char snapshot[NET_SNAPSHOT_SIZE];

}  // namespace

TEST(RaceServer, HandshakeToRacing) {
  race_server rs;
  rs_config config;
  for (int i = 0; i < 20; i++) config.digest[i] = (unsigned char)(0xc0 + i);
  config.race_time_ticks = 7680;
  config.laps = 2;
  ASSERT_EQ(rs_start(&rs, config), 1);
  test_client c(rs.port);

  c.connect();
  rs_wait_poll(&rs);
  ASSERT_TRUE(c.expect(PKT_HELLO));
  EXPECT_EQ(c.packet.slot, 0u);
  EXPECT_EQ(c.packet.version, (uint32_t)PROTOCOL_VERSION);
  c.slot = c.packet.slot;
  c.nonce = c.packet.nonce;

  c.client_info("crf250(2009)|@gear.png|||\n7\nBob");
  rs_wait_poll(&rs);
  ASSERT_TRUE(c.expect(PKT_TRACK));
  EXPECT_EQ(c.packet.session, config.first_session);
  EXPECT_EQ(c.packet.race_time_ticks, 7680);
  EXPECT_EQ(c.packet.laps, 2);
  EXPECT_EQ(c.packet.gate_drop_tick, 1792);
  EXPECT_EQ(memcmp(c.packet.digest, config.digest, 20), 0);
  EXPECT_STREQ(c.packet.text, "rabbithill");
  EXPECT_EQ(rs.clients[0].description, "crf250(2009)|@gear.png|||\n7\nBob");
  EXPECT_EQ(rs.clients[0].client_nonce, net_client_nonce(0.5));
  c.session = c.packet.session;

  // Nobody else is there: the race start follows the track at once.
  c.session_ack(PKT_TRACK_ACK, c.session);
  rs_wait_poll(&rs);
  ASSERT_TRUE(c.expect(PKT_RACE_START));
  EXPECT_EQ(c.packet.rider_count, 1);
  net_rider_description own;
  net_parse_description(c.packet.text, &own);
  EXPECT_STREQ(own.field[NET_FIELD_GEAR], "@gear.png");
  EXPECT_STREQ(own.field[NET_FIELD_NAME], "Bob");

  c.session_ack(PKT_START_ACK, c.session);
  rs_wait_poll(&rs);
  ASSERT_TRUE(c.expect(PKT_CLOCK));
  EXPECT_EQ(c.packet.server_tick, config.first_tick);
  EXPECT_EQ(c.packet.echo, 0u);  // no state sent yet

  // A state, then the clock echoes its tick.
  c.state(1000, 996, snapshot);
  rs_wait_poll(&rs);
  rs_send_clock(&rs, -1);
  ASSERT_TRUE(c.expect(PKT_CLOCK));
  EXPECT_EQ(c.packet.echo, 996u);
  EXPECT_EQ(rs.clients[0].states, 1);
  rs_advance(&rs, 4);
  ASSERT_TRUE(c.expect(PKT_RIDER_STATE));
  EXPECT_EQ(c.packet.server_tick, config.first_tick + 4);
  EXPECT_EQ(c.packet.records_present, 0);  // nobody else rides

  // A restart vote is answered with the server's own integer.
  net_datagram d;
  net_build_restart_vote(&d, c.slot, c.nonce);
  c.send(d);
  rs_wait_poll(&rs);
  ASSERT_TRUE(c.expect(PKT_RESTART_VOTE));
  EXPECT_EQ(c.packet.vote, 1);

  EXPECT_TRUE(rs.violations.empty()) << rs.violations[0];
  EXPECT_TRUE(c.quiet());
  rs_stop(&rs);
}

// The server checks what clients send, so its silence above means something.
TEST(RaceServer, CatchesMalformedClientPackets) {
  race_server rs;
  ASSERT_EQ(rs_start(&rs, rs_config()), 1);
  test_client c(rs.port);
  ASSERT_EQ(handshake(&rs, c, "kx125\n1\nA"), 0);
  struct {
    std::vector<unsigned char> bytes;
    const char* violation;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 11, 0, 0}, "connect size"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0}, "client version"},
      {{15, 0, 0, 0, 0}, "short packet"},
      {{15, 9, 0, 0, 0, 0, 0, 0, 0}, "slot or nonce"},
  };
  for (auto& k : cases) {
    rs.violations.clear();
    ASSERT_EQ(udp_send(c.fd, k.bytes.data(), (int)k.bytes.size(), &c.server), (int)k.bytes.size());
    rs_wait_poll(&rs);
    ASSERT_FALSE(rs.violations.empty()) << k.violation;
    EXPECT_EQ(rs.violations[0], k.violation);
    while (c.next() != 0) {
    }
  }
  rs_stop(&rs);
}

TEST(RaceServer, ResendsAfterLoss) {
  race_server rs;
  ASSERT_EQ(rs_start(&rs, rs_config()), 1);
  test_client c(rs.port);

  // The first connect is lost on its way: no answer, the repeat gets one.
  rs.drop_incoming = 1;
  c.connect();
  rs_wait_poll(&rs);
  EXPECT_TRUE(c.quiet());
  c.connect();
  rs_wait_poll(&rs);
  ASSERT_TRUE(c.expect(PKT_HELLO));
  c.slot = c.packet.slot;
  c.nonce = c.packet.nonce;
  // A repeated connect from the same sender keeps its slot.
  c.connect();
  rs_wait_poll(&rs);
  ASSERT_TRUE(c.expect(PKT_HELLO));
  EXPECT_EQ(c.packet.slot, c.slot);
  EXPECT_EQ(rs.clients.size(), 1u);

  // The track is lost on the way back; the repeated client info brings it.
  rs.hold = true;
  c.client_info("kx125\n1\nA");
  rs_wait_poll(&rs);
  ASSERT_EQ(rs.outbox.size(), 1u);
  rs.outbox.clear();
  rs_flush(&rs);
  EXPECT_TRUE(c.quiet());
  c.client_info("kx125\n1\nA");
  rs_wait_poll(&rs);
  rs_flush(&rs);
  ASSERT_TRUE(c.expect(PKT_TRACK));
  c.session = c.packet.session;

  // The race start is lost too; the repeated acknowledgment brings it.
  c.session_ack(PKT_TRACK_ACK, c.session);
  rs_wait_poll(&rs);
  rs.outbox.clear();
  c.session_ack(PKT_TRACK_ACK, c.session);
  rs_wait_poll(&rs);
  rs_flush(&rs);
  ASSERT_TRUE(c.expect(PKT_RACE_START));
  EXPECT_TRUE(rs.violations.empty());
  rs_stop(&rs);
}

TEST(RaceServer, FullAndPassword) {
  rs_config config;
  config.capacity = 2;
  config.password = "hunter2";
  race_server rs;
  ASSERT_EQ(rs_start(&rs, config), 1);

  test_client good(rs.port), wrong(rs.port), none(rs.port), third(rs.port);
  EXPECT_EQ(handshake(&rs, good, "kx125\n1\nA", "hunter2"), 0);

  wrong.connect("hunter3");
  rs_wait_poll(&rs);
  ASSERT_TRUE(wrong.expect(PKT_HELLO));
  wrong.slot = wrong.packet.slot;
  wrong.nonce = wrong.packet.nonce;
  wrong.client_info("kx125\n2\nB", "hunter3");
  rs_wait_poll(&rs);
  ASSERT_TRUE(wrong.expect(PKT_SERVER_TEXT));
  EXPECT_STREQ(wrong.packet.text, "Wrong password");

  // Two clients hold the two places: the next one hears "server full".
  third.connect("hunter2");
  rs_wait_poll(&rs);
  ASSERT_TRUE(third.expect(PKT_SERVER_FULL));
  EXPECT_EQ(rs.clients.size(), 2u);
  rs_stop(&rs);

  // Without the password flag a password server says so.
  race_server rs2;
  ASSERT_EQ(rs_start(&rs2, config), 1);
  test_client bare(rs2.port);
  bare.connect();
  rs_wait_poll(&rs2);
  ASSERT_TRUE(bare.expect(PKT_SERVER_TEXT));
  EXPECT_STREQ(bare.packet.text, "Password required");
  EXPECT_TRUE(rs.violations.empty());
  rs_stop(&rs2);
}

// The server's set-up reaches the client as sent, wrong values included,
// for the client's own checks to refuse.
TEST(RaceServer, WrongVersionDigestAndTrack) {
  rs_config config;
  config.protocol_version = 4;
  config.track = "no_such_track";
  memset(config.digest, 0xee, 20);
  config.gate_drop_tick = -5;
  race_server rs;
  ASSERT_EQ(rs_start(&rs, config), 1);
  test_client c(rs.port);
  c.connect();
  rs_wait_poll(&rs);
  ASSERT_TRUE(c.expect(PKT_HELLO));
  EXPECT_EQ(c.packet.version, 4u);
  c.slot = c.packet.slot;
  c.nonce = c.packet.nonce;
  c.client_info("kx125\n1\nA");
  rs_wait_poll(&rs);
  ASSERT_TRUE(c.expect(PKT_TRACK));
  EXPECT_STREQ(c.packet.text, "no_such_track");
  EXPECT_EQ(c.packet.digest[0], 0xee);
  EXPECT_EQ(c.packet.gate_drop_tick, 0);  // clamped by the codec
  rs_stop(&rs);
}

TEST(RaceServer, RelayBetweenTwoClients) {
  rs_config config;
  config.first_slot = 4;
  config.extra_riders = {{9, "yz250\n99\nExtra"}, {2, "rm125\n22\nLow"}};
  race_server rs;
  ASSERT_EQ(rs_start(&rs, config), 1);
  test_client a(rs.port), b(rs.port);

  // A sees the two extra riders: increasing slots, one at a time.
  a.connect();
  rs_wait_poll(&rs);
  ASSERT_TRUE(a.expect(PKT_HELLO));
  EXPECT_EQ(a.packet.slot, 4u);
  a.slot = a.packet.slot;
  a.nonce = a.packet.nonce;
  a.client_info("crf250(2009)|@a.png|||\n7\nAnn");
  rs_wait_poll(&rs);
  ASSERT_TRUE(a.expect(PKT_TRACK));
  a.session = a.packet.session;
  a.session_ack(PKT_TRACK_ACK, a.session);
  rs_wait_poll(&rs);
  std::vector<uint32_t> slots;
  while (a.next() == 1) {
    ASSERT_EQ(a.packet.type, PKT_RIDER_INFO);
    slots.push_back(a.packet.slot);
  }
  EXPECT_EQ(slots, (std::vector<uint32_t>{2, 9}));
  // Acknowledging the first repeats the rest; the newest brings the start.
  a.bike_ack(2);
  rs_wait_poll(&rs);
  ASSERT_TRUE(a.expect(PKT_RIDER_INFO));
  EXPECT_EQ(a.packet.slot, 9u);
  net_rider_description extra;
  net_parse_description(a.packet.text, &extra);
  EXPECT_STREQ(extra.field[NET_FIELD_NAME], "Extra");
  a.bike_ack(9);
  rs_wait_poll(&rs);
  ASSERT_TRUE(a.expect(PKT_RACE_START));
  EXPECT_EQ(a.packet.rider_count, 3);
  a.session_ack(PKT_START_ACK, a.session);
  rs_wait_poll(&rs);
  ASSERT_TRUE(a.expect(PKT_CLOCK));

  // B is told about A among the others.
  b.connect();
  rs_wait_poll(&rs);
  ASSERT_TRUE(b.expect(PKT_HELLO));
  EXPECT_EQ(b.packet.slot, 5u);
  b.slot = b.packet.slot;
  b.nonce = b.packet.nonce;
  b.client_info("kx125\n12\nBen");
  rs_wait_poll(&rs);
  ASSERT_TRUE(b.expect(PKT_TRACK));
  b.session = b.packet.session;
  b.session_ack(PKT_TRACK_ACK, b.session);
  rs_wait_poll(&rs);
  slots.clear();
  while (b.next() == 1) {
    slots.push_back(b.packet.slot);
    if (b.packet.slot == 4) {
      net_rider_description ann;
      net_parse_description(b.packet.text, &ann);
      EXPECT_STREQ(ann.field[NET_FIELD_BIKE], "crf250(2009)");
      EXPECT_STREQ(ann.field[NET_FIELD_GEAR], "@a.png");
      EXPECT_STREQ(ann.field[NET_FIELD_NUMBER], "7");
    }
  }
  EXPECT_EQ(slots, (std::vector<uint32_t>{2, 4, 9}));
  b.bike_ack(9);
  rs_wait_poll(&rs);
  ASSERT_TRUE(b.expect(PKT_RACE_START));
  EXPECT_EQ(b.packet.rider_count, 4);
  b.session_ack(PKT_START_ACK, b.session);
  rs_wait_poll(&rs);
  ASSERT_TRUE(b.expect(PKT_CLOCK));

  // A's state reaches B byte for byte.
  unsigned char mine[NET_SNAPSHOT_SIZE];
  for (int i = 0; i < NET_SNAPSHOT_SIZE; i++) mine[i] = (unsigned char)(i * 13 + 1);
  rs.tick = 1010;
  a.state(1004, 1008, mine);
  rs_wait_poll(&rs);
  rs_relay_states(&rs);
  ASSERT_TRUE(b.expect(PKT_RIDER_STATE));
  EXPECT_EQ(b.packet.server_tick, 1010u);
  ASSERT_EQ(b.packet.records_present, 1);
  net_state_record r;
  ASSERT_EQ(net_state_record_at(&b.packet, 0, &r), 1);
  EXPECT_EQ(r.slot, 4);
  EXPECT_EQ(r.tick, 1008u);
  EXPECT_EQ(r.ping, 6u);
  EXPECT_EQ(memcmp(r.snapshot, mine, NET_SNAPSHOT_SIZE), 0);
  // A hears of nobody with a state yet, but still gets its clock and echo.
  ASSERT_TRUE(a.expect(PKT_RIDER_STATE));
  EXPECT_EQ(a.packet.records_present, 0);
  EXPECT_EQ(a.packet.echo, 1008u);

  // Chat and a gate passage from A reach B as reliable messages.
  a.reliable(0, MSG_CHAT, "Ann: hi");
  rs_wait_poll(&rs);
  ASSERT_TRUE(a.expect(PKT_RELIABLE_ACK));
  EXPECT_EQ(a.packet.sequence, 0u);
  ASSERT_TRUE(b.expect(PKT_RELIABLE));
  EXPECT_EQ(b.packet.subtype, MSG_CHAT);
  EXPECT_EQ(b.packet.sequence, 0u);
  char text[NET_RECEIVE_SIZE + 1];
  net_payload_text(b.packet.payload, b.packet.payload_length, text, sizeof text);
  EXPECT_STREQ(text, "Ann: hi");

  unsigned char gate[NET_CHECKPOINT_PAYLOAD];
  net_build_checkpoint_payload(gate, a.session, 3, 2222);
  a.reliable(1, MSG_CHECKPOINTS, std::string((char*)gate, sizeof gate));
  rs_wait_poll(&rs);
  ASSERT_TRUE(a.expect(PKT_RELIABLE_ACK));
  EXPECT_EQ(a.packet.sequence, 1u);
  // Stop and wait: the checkpoints wait behind the unacknowledged chat.
  EXPECT_TRUE(b.quiet());
  b.reliable_ack(0);
  rs_wait_poll(&rs);
  ASSERT_TRUE(b.expect(PKT_RELIABLE));
  EXPECT_EQ(b.packet.sequence, 1u);
  ASSERT_EQ(b.packet.subtype, MSG_CHECKPOINTS);
  net_checkpoints cps;
  ASSERT_EQ(net_parse_checkpoints(b.packet.payload, b.packet.payload_length, &cps), 1);
  EXPECT_EQ(cps.session, b.session);
  ASSERT_EQ(cps.events_present, 1);
  net_checkpoint_event e;
  ASSERT_EQ(net_checkpoint_at(&cps, 0, &e), 1);
  EXPECT_EQ(e.slot, 4u);
  EXPECT_EQ(e.gate, 3);
  EXPECT_EQ(e.tick, 2222);

  EXPECT_TRUE(rs.violations.empty()) << rs.violations[0];
  rs_stop(&rs);
}

TEST(RaceServer, ReliableDuplicatesDropsAndReordering) {
  race_server rs;
  ASSERT_EQ(rs_start(&rs, rs_config()), 1);
  test_client c(rs.port);
  ASSERT_EQ(handshake(&rs, c, "kx125\n1\nA"), 0);

  // From the client: every copy is acknowledged, each number applied once.
  c.reliable(0, MSG_CHAT, "one");
  c.reliable(0, MSG_CHAT, "one");
  c.reliable(1, MSG_CHAT, "two");
  c.reliable(0, MSG_CHAT, "one");
  rs_wait_poll(&rs);
  std::vector<uint32_t> acks;
  while (c.next() == 1) {
    ASSERT_EQ(c.packet.type, PKT_RELIABLE_ACK);
    acks.push_back(c.packet.sequence);
  }
  EXPECT_EQ(acks, (std::vector<uint32_t>{0, 0, 1, 0}));
  rs_client* sc = rs_client_at(&rs, (int)c.slot);
  ASSERT_TRUE(sc);
  ASSERT_EQ(sc->applied.size(), 2u);
  EXPECT_EQ(std::string(sc->applied[1].second.begin(), sc->applied[1].second.end()), "two");
  EXPECT_EQ(sc->duplicates, 2);
  // A number past the next one is not acknowledged: it was not applied.
  c.reliable(3, MSG_CHAT, "four");
  rs_wait_poll(&rs);
  EXPECT_TRUE(c.quiet());
  ASSERT_EQ(rs.violations.size(), 1u);
  EXPECT_EQ(rs.violations[0], "reliable sent ahead");
  rs.violations.clear();

  // To the client: the first send is lost, the resend repeated, and a clock
  // overtakes it.
  rs.hold = true;
  rs_send_reliable(&rs, (int)c.slot, MSG_CHAT, {'x'});
  rs_send_reliable(&rs, (int)c.slot, MSG_CHAT, {'y'});
  ASSERT_EQ(rs.outbox.size(), 1u);  // only the head goes out
  rs.outbox.clear();
  rs_resend(&rs);
  rs.outbox.push_back(rs.outbox[0]);
  rs_send_clock(&rs, -1);
  std::reverse(rs.outbox.begin(), rs.outbox.end());
  rs_flush(&rs);
  ASSERT_TRUE(c.expect(PKT_CLOCK));
  ASSERT_TRUE(c.expect(PKT_RELIABLE));
  EXPECT_EQ(c.packet.sequence, 0u);
  ASSERT_TRUE(c.expect(PKT_RELIABLE));
  EXPECT_EQ(c.packet.sequence, 0u);
  EXPECT_EQ(c.packet.payload[0], 'x');

  // An acknowledgment of another number leaves the head in place.
  c.reliable_ack(1);
  rs_wait_poll(&rs);
  EXPECT_TRUE(rs.outbox.empty());
  rs_resend(&rs);
  rs_flush(&rs);
  ASSERT_TRUE(c.expect(PKT_RELIABLE));
  EXPECT_EQ(c.packet.sequence, 0u);
  c.reliable_ack(0);
  rs_wait_poll(&rs);
  rs_flush(&rs);
  ASSERT_TRUE(c.expect(PKT_RELIABLE));
  EXPECT_EQ(c.packet.sequence, 1u);
  EXPECT_EQ(c.packet.payload[0], 'y');
  EXPECT_TRUE(rs.violations.empty()) << rs.violations[0];
  rs_stop(&rs);
}

TEST(RaceServer, RestartMidRace) {
  race_server rs;
  ASSERT_EQ(rs_start(&rs, rs_config()), 1);
  test_client c(rs.port);
  ASSERT_EQ(handshake(&rs, c, "kx125\n1\nA"), 0);
  c.state(1000, 1000, snapshot);
  rs_wait_poll(&rs);

  uint32_t old_session = c.session;
  rs_restart(&rs);
  ASSERT_TRUE(c.expect(PKT_RESTART));
  EXPECT_GT(c.packet.session, old_session);
  uint32_t fresh = c.packet.session;

  // A state of the old race and an acknowledgment of the old session are
  // not answered.
  c.state(1000, 1004, snapshot);
  c.session_ack(PKT_RESTART, old_session);
  rs_wait_poll(&rs);
  EXPECT_TRUE(c.quiet());

  c.session_ack(PKT_RESTART, fresh);
  rs_wait_poll(&rs);
  ASSERT_TRUE(c.expect(PKT_TRACK));
  EXPECT_EQ(c.packet.session, fresh);
  c.session = fresh;
  c.session_ack(PKT_TRACK_ACK, fresh);
  rs_wait_poll(&rs);
  ASSERT_TRUE(c.expect(PKT_RACE_START));
  EXPECT_EQ(c.packet.session, fresh);
  EXPECT_TRUE(rs.violations.empty()) << rs.violations[0];
  rs_stop(&rs);
}

TEST(RaceServer, Disconnect) {
  race_server rs;
  ASSERT_EQ(rs_start(&rs, rs_config()), 1);
  test_client a(rs.port), b(rs.port);
  ASSERT_EQ(handshake(&rs, a, "kx125\n1\nA"), 0);
  ASSERT_EQ(handshake(&rs, b, "kx125\n2\nB"), 1);

  net_datagram d;
  net_build_disconnect(&d, a.slot, a.nonce);
  a.send(d);
  rs_wait_poll(&rs);
  ASSERT_TRUE(a.expect(PKT_DISCONNECT));
  EXPECT_EQ(rs_client_at(&rs, (int)a.slot), nullptr);
  // Anything more from it is from a stranger now.
  a.send(d);
  rs_wait_poll(&rs);
  EXPECT_TRUE(a.quiet());
  ASSERT_EQ(rs.violations.size(), 1u);
  EXPECT_EQ(rs.violations[0], "unknown sender");

  // The server may end a client on its own.
  rs_disconnect(&rs, (int)b.slot);
  ASSERT_TRUE(b.expect(PKT_DISCONNECT));
  EXPECT_TRUE(rs.clients.empty());
  rs_stop(&rs);
}

// Only the server's address is the server: a datagram from another socket
// on the same host is told apart by address and port.
TEST(RaceServer, StrangerIsNotTheServer) {
  race_server rs, stranger;
  ASSERT_EQ(rs_start(&rs, rs_config()), 1);
  ASSERT_EQ(rs_start(&stranger, rs_config()), 1);
  test_client c(rs.port);
  c.connect();
  rs_wait_poll(&rs);
  ASSERT_TRUE(c.expect(PKT_HELLO));
  // The stranger learns the client's address by a datagram of its own.
  udp_address stranger_address;
  udp_resolve(&stranger_address, ("127.0.0.1:" + std::to_string(stranger.port)).c_str(), NET_DEFAULT_PORT);
  net_datagram d;
  net_build_connect(&d, 0);
  ASSERT_EQ(udp_send(c.fd, d.bytes, d.length, &stranger_address), d.length);
  rs_wait_poll(&stranger);
  EXPECT_EQ(c.next(), -1);  // a well-formed HELLO, from the wrong sender
  rs_stop(&stranger);
  rs_stop(&rs);
}
