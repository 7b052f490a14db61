/*
 * Checks the race packet codec in both directions against encoders outside the program. Client
 * packets are built into a net_datagram, turned to hex and compared with what python's struct.pack
 * prints, and the password proof is compared with openssl's digest. Server packets go the other
 * way: python's hex becomes bytes, the parser fills a net_server_packet, and the record,
 * checkpoint and text readers then work on what it found. The remaining tests push sizes, counts,
 * ticks and texts to their limits. python3 and openssl must be on the path, and their input files
 * go to the test's temporary directory.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "game/net_protocol.h"

namespace {

std::string test_tmp() {
  const char* t = getenv("GRAVELRUN_TEST_TMP");
  return t ? t : "/tmp";
}

// Runs a python3 program (an encoder nobody here wrote: struct.pack) and
// returns its output lines.
std::vector<std::string> python_lines(const std::string& program) {
  // The script has one fixed name and is written afresh by each call, so two calls must not
  // overlap.
  std::string path = test_tmp() + "/oracle.py";
  FILE* f = fopen(path.c_str(), "w");
  // Failure shows only as too few lines; the callers assert the number of lines before they index
  // into them.
  if (!f) return {};
  fputs("import struct, sys\n", f);
  fputs(program.c_str(), f);
  fclose(f);
  std::vector<std::string> lines;
  FILE* p = popen(("python3 " + path + " </dev/null").c_str(), "r");
  if (!p) return lines;
  // A line longer than this buffer would come back as two entries. It is static to keep 64 KiB off
  // the stack.
  static char line[1 << 16];
  while (fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    lines.push_back(s);
  }
  pclose(p);
  return lines;
}

std::vector<unsigned char> from_hex(const std::string& hex) {
  std::vector<unsigned char> out;
  // Takes two digits at a time; an odd digit at the end is dropped, so "abc" gives the single byte
  // 0xab.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back((unsigned char)strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
  return out;
}

std::string to_hex(const unsigned char* bytes, int length) {
  std::string s;
  char two[3];
  for (int i = 0; i < length; i++) {
    // Lower case with two digits a byte is also what python's bytes.hex() prints, so the strings
    // can be compared directly.
    snprintf(two, sizeof two, "%02x", bytes[i]);
    s += two;
  }
  return s;
}

std::string hex_of(const net_datagram& d) { return to_hex(d.bytes, d.length); }

unsigned char snapshot_bytes[NET_SNAPSHOT_SIZE];
const unsigned char* test_snapshot() {
  // The bytes run from 0xa0 to 0xc6, the same as snap in the python programs. Each one differs, so
  // a shifted or reversed copy would show.
  for (int i = 0; i < NET_SNAPSHOT_SIZE; i++) snapshot_bytes[i] = (unsigned char)(0xa0 + i);
  return snapshot_bytes;
}

}  // namespace

TEST(NetProtocol, HandBuiltClientPackets) {
  net_datagram d;
  net_build_connect(&d, 0);
  // One type byte and three 32-bit words, 13 bytes in all. The words are little-endian, so the
  // last one, 11, has its value in byte 9.
  const unsigned char connect[13] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 11, 0, 0, 0};
  ASSERT_EQ(d.length, 13);
  EXPECT_EQ(memcmp(d.bytes, connect, 13), 0);
  net_build_connect(&d, 1);
  EXPECT_EQ(d.bytes[1], 1);

  net_build_disconnect(&d, 0x0102, 0xa1b2c3d4);
  // Type 15, then slot 0x0102 as 02 01 00 00 and the nonce with its lowest byte first. Values with
  // unlike bytes are used so that a wrong byte order can't pass.
  const unsigned char disconnect[9] = {15, 0x02, 0x01, 0, 0, 0xd4, 0xc3, 0xb2, 0xa1};
  ASSERT_EQ(d.length, 9);
  EXPECT_EQ(memcmp(d.bytes, disconnect, 9), 0);

  net_build_reliable_ack(&d, 7, 0x10203040, 0x55);
  const unsigned char ack[13] = {18, 7, 0, 0, 0, 0x40, 0x30, 0x20, 0x10, 0x55, 0, 0, 0};
  ASSERT_EQ(d.length, 13);
  EXPECT_EQ(memcmp(d.bytes, ack, 13), 0);
}

// Every client packet against the same layout packed by python.
TEST(NetProtocol, ClientPacketsMatchPython) {
  const char* description = "crf250(2009)|@gear.png||@wheel.png|\n7\nBob";
  std::vector<std::string> want = python_lines(R"(
snap = bytes(range(0xa0, 0xa0 + 39))
desc = b"crf250(2009)|@gear.png||@wheel.png|\n7\nBob"
head = lambda t, slot=3, nonce=0xdeadbeef: struct.pack('<BII', t, slot, nonce)
out = [
  struct.pack('<BIII', 0, 0, 0, 11),
  struct.pack('<BIII', 0, 1, 0, 11),
  head(3) + struct.pack('<III', 0x01020304, 0, 0x11223344) + bytes(20) + desc,
  head(5) + struct.pack('<I', 42),
  head(9) + struct.pack('<I', 42),
  head(14) + struct.pack('<I', 43),
  head(7) + struct.pack('<II', 42, 160),
  head(7) + struct.pack('<II', 42, 12),
  head(11) + struct.pack('<III', 42, 5000, 4996) + snap,
  head(13) + struct.pack('<I', 1),
  head(15),
  head(17) + struct.pack('<IB', 9, 19) + b"hello all",
  head(17) + struct.pack('<IB', 10, 21) + struct.pack('<Iii', 42, 6, 3210),
  head(17) + struct.pack('<IB', 11, 3) + desc,
  head(18) + struct.pack('<I', 77),
]
for b in out: print(b.hex())
)");
  // An assertion that stops the test, since the loop at the end indexes want and got together. The
  // builder calls below must follow the order of the python list, because packets are matched by
  // position alone.
  ASSERT_EQ(want.size(), 15u) << "python3 oracle did not run";

  std::vector<std::string> got;
  net_datagram d;
  net_build_connect(&d, 0);
  got.push_back(hex_of(d));
  net_build_connect(&d, 1);
  got.push_back(hex_of(d));
  // On the wire a zero word stands between the proof and the last number, and 20 zero bytes come
  // before the description. That makes a fixed part of 9 + 12 + 20 = 41 bytes.
  net_build_client_info(&d, 3, 0xdeadbeef, 0x01020304, 0x11223344, description);
  got.push_back(hex_of(d));
  // These acknowledgments and the restart below share one layout: type, slot, nonce and session.
  // Only the type byte and the session differ.
  for (int type : {PKT_TRACK_ACK, PKT_START_ACK}) {
    ASSERT_EQ(net_build_session_ack(&d, type, 3, 0xdeadbeef, 42), 1);
    got.push_back(hex_of(d));
  }
  ASSERT_EQ(net_build_session_ack(&d, PKT_RESTART, 3, 0xdeadbeef, 43), 1);
  got.push_back(hex_of(d));
  // NET_NO_SLOT travels as a plain 160, one past the highest slot.
  net_build_bike_ack(&d, 3, 0xdeadbeef, 42, NET_NO_SLOT);
  got.push_back(hex_of(d));
  net_build_bike_ack(&d, 3, 0xdeadbeef, 42, 12);
  got.push_back(hex_of(d));
  net_build_rider_state(&d, 3, 0xdeadbeef, 42, 5000, 4996, test_snapshot());
  got.push_back(hex_of(d));
  net_build_restart_vote(&d, 3, 0xdeadbeef);
  got.push_back(hex_of(d));
  net_build_disconnect(&d, 3, 0xdeadbeef);
  got.push_back(hex_of(d));
  ASSERT_EQ(net_build_reliable(&d, 3, 0xdeadbeef, 9, MSG_CHAT, "hello all", 9), 1);
  got.push_back(hex_of(d));
  // Session, gate and tick as three words, 12 bytes. The whole array is sent, so its size must be
  // exactly that for the packet to match python's.
  unsigned char checkpoint[NET_CHECKPOINT_PAYLOAD];
  net_build_checkpoint_payload(checkpoint, 42, 6, 3210);
  ASSERT_EQ(net_build_reliable(&d, 3, 0xdeadbeef, 10, MSG_CHECKPOINTS, checkpoint, sizeof checkpoint), 1);
  got.push_back(hex_of(d));
  ASSERT_EQ(net_build_reliable(&d, 3, 0xdeadbeef, 11, MSG_RIDER_DESCRIPTION, description, (int)strlen(description)), 1);
  got.push_back(hex_of(d));
  net_build_reliable_ack(&d, 3, 0xdeadbeef, 77);
  got.push_back(hex_of(d));

  for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(got[i], want[i]) << "packet " << i;
  // The fixed sizes of the table.
  EXPECT_EQ(from_hex(want[8]).size(), 60u);
  // The bike acknowledgment: a head of 9 bytes (type, slot, nonce) and two words. The rider state
  // above has three words and the 39-byte snapshot, 9 + 12 + 39 = 60.
  EXPECT_EQ(from_hex(want[6]).size(), 17u);
}

TEST(NetProtocol, SizeLimitsOfClientPackets) {
  net_datagram d;
  // One byte more than is allowed, so that the refused length below still describes memory that
  // exists.
  std::vector<char> payload(NET_RELIABLE_MAX_PAYLOAD + 1, 'x');
  ASSERT_EQ(net_build_reliable(&d, 1, 2, 3, MSG_CHAT, payload.data(), NET_RELIABLE_MAX_PAYLOAD), 1);
  // The head is type, slot, nonce, sequence and subtype, 1 + 4 + 4 + 4 + 1 = 14 bytes, which
  // leaves 470 for the payload.
  EXPECT_EQ(d.length, 484);
  // A length no builder would set, to show that a refused call leaves the datagram alone.
  d.length = -7;
  EXPECT_EQ(net_build_reliable(&d, 1, 2, 3, MSG_CHAT, payload.data(), NET_RELIABLE_MAX_PAYLOAD + 1), 0);
  EXPECT_EQ(d.length, -7);  // nothing built
  EXPECT_EQ(net_build_reliable(&d, 1, 2, 3, MSG_CHAT, payload.data(), -1), 0);
  // The subtype travels in one byte, so 256 would be sent as 0 if it were let through.
  EXPECT_EQ(net_build_reliable(&d, 1, 2, 3, 256, payload.data(), 1), 0);
  // A null payload is accepted when its length is 0; the packet is then the head alone.
  EXPECT_EQ(net_build_reliable(&d, 1, 2, 3, MSG_CHAT, nullptr, 0), 1);
  EXPECT_EQ(d.length, 14);
  // A bike acknowledgment carries a slot after the session, so the builder for session-only
  // packets refuses it.
  EXPECT_EQ(net_build_session_ack(&d, PKT_BIKE_ACK, 1, 2, 3), 0);

  // The description travels without terminator, at most 981 bytes of it.
  std::string long_text(2000, 'n');
  net_build_client_info(&d, 1, 2, 0, 0, long_text.c_str());
  // The full datagram is then 1022 bytes long.
  EXPECT_EQ(d.length, 41 + 981);
  // A null description is sent as an empty one, leaving only the fixed part.
  net_build_client_info(&d, 1, 2, 0, 0, nullptr);
  EXPECT_EQ(d.length, 41);
}

// The proof against openssl's RIPEMD-160 of password and nonce.
TEST(NetProtocol, PasswordProofMatchesOpenssl) {
  // The cases cover an empty password, one far longer than a hash block and one with bytes above
  // 127, so that neither a length limit nor signed characters can change the proof.
  std::string long_password(300, 'p');
  std::string binary = "\xff\x80 tab\there";
  struct {
    std::string password;
    uint32_t nonce;
  } cases[] = {{"secret", 0x5eed0007}, {"", 0}, {long_password, 0xffffffff}, {binary, 0x01020304}};
  for (auto& c : cases) {
    std::string path = test_tmp() + "/proof.bin";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    // The nonce is hashed after the password as four bytes, lowest first, whatever the byte order
    // of the machine.
    unsigned char n[4] = {(unsigned char)c.nonce, (unsigned char)(c.nonce >> 8), (unsigned char)(c.nonce >> 16),
                          (unsigned char)(c.nonce >> 24)};
    fwrite(c.password.data(), 1, c.password.size(), f);
    fwrite(n, 1, 4, f);
    fclose(f);
    FILE* p = popen(("openssl dgst -rmd160 -r " + path).c_str(), "r");
    ASSERT_TRUE(p);
    char line[256] = {0};
    ASSERT_TRUE(fgets(line, sizeof line, p));
    pclose(p);
    // With -r the digest comes first on the line, so its 20 bytes are the first 40 characters.
    std::vector<unsigned char> digest = from_hex(std::string(line, 40));
    ASSERT_EQ(digest.size(), 20u);

    // The proof is the first four digest bytes read with the highest first, yet it is sent lowest
    // first. A digest beginning 01 02 03 04 gives 0x01020304 and goes out as 04 03 02 01.
    uint32_t proof = net_password_proof(c.password.c_str(), c.nonce);
    net_datagram d;
    net_build_client_info(&d, 0, c.nonce, proof, 0, "");
    // Bytes 9..12 are the first four digest bytes in reversed order.
    EXPECT_EQ(d.bytes[9], digest[3]) << c.password;
    EXPECT_EQ(d.bytes[10], digest[2]);
    EXPECT_EQ(d.bytes[11], digest[1]);
    EXPECT_EQ(d.bytes[12], digest[0]);
  }
  // No password at all gives 0, unlike the empty password above, which still hashes the nonce.
  EXPECT_EQ(net_password_proof(nullptr, 1234), 0u);
}

TEST(NetProtocol, ClientNonce) {
  // The nonce is one step of a linear congruential generator, kept to 32 bits. Its seed k is the
  // fraction of the time in millionths: 12.25 gives 250000, and a whole number gives 0 and so the
  // nonce 12345.
  auto lcg = [](uint64_t k) { return (uint32_t)((k * 1103515245ull + 12345ull) & 0xffffffffull); };
  EXPECT_EQ(net_client_nonce(12.25), lcg(250000));
  EXPECT_EQ(net_client_nonce(-0.75), lcg(250000));  // fraction above the floor
  EXPECT_EQ(net_client_nonce(3.0), lcg(0));
  EXPECT_EQ(net_client_nonce(0.9999995), lcg(999999));  // truncated
  // NaN and infinity have no fraction to take, so both count as 0.
  EXPECT_EQ(net_client_nonce(std::nan("")), lcg(0));
  EXPECT_EQ(net_client_nonce(std::numeric_limits<double>::infinity()), lcg(0));
}

TEST(NetProtocol, FormatDescription) {
  char buffer[NET_CLIENT_INFO_DESCRIPTION_BUFFER];
  // A null texture is written like an empty one. The separators stay in either case, so the fields
  // keep their places.
  int n = net_format_description(buffer, sizeof buffer, "crf250(2009)", "@gear.png", "", "@wheel.png", nullptr,
                                 "7", "Bob");
  EXPECT_STREQ(buffer, "crf250(2009)|@gear.png||@wheel.png|\n7\nBob");
  EXPECT_EQ(n, (int)strlen(buffer));

  // Seven lengths + 6 must stay below the buffer size for the full form.
  char small[32];
  // 3 + 1 + 1 + 1 + 1 + 1 + 18 + 6 = 32: not below 32, so the short form.
  n = net_format_description(small, sizeof small, "kx5", "a", "b", "c", "d", "1", "eighteen-letters-x");
  // The short form leaves out the four textures together with their separators, never just some of
  // them.
  EXPECT_STREQ(small, "kx5\n1\neighteen-letters-x");
  // One letter less makes 31, so the full form fits; with the terminator it fills the 32 bytes
  // exactly.
  n = net_format_description(small, sizeof small, "kx5", "a", "b", "c", "d", "1", "seventeen-letters");
  EXPECT_STREQ(small, "kx5|a|b|c|d\n1\nseventeen-letters");
  EXPECT_EQ(n, 31);

  // A short form that still does not fit is cut, and terminated.
  char tiny[8];
  // The short form needs 6 + 1 + 3 + 1 + 8 = 19 characters. Seven are kept, and the result is the
  // length written, not the length wanted.
  n = net_format_description(tiny, sizeof tiny, "crf450", "", "", "", "", "123", "Somebody");
  EXPECT_EQ(n, 7);
  EXPECT_EQ(strlen(tiny), 7u);

  // The 465-byte reliable buffer takes the short form for long textures.
  std::string texture = "@" + std::string(300, 't');
  // The two textures of 301 characters each are already more than this buffer holds.
  char reliable[NET_RELIABLE_DESCRIPTION_BUFFER];
  n = net_format_description(reliable, sizeof reliable, "crf250(2009)", texture.c_str(), texture.c_str(), "", "",
                             "12", "Rider");
  EXPECT_STREQ(reliable, "crf250(2009)\n12\nRider");
  net_datagram d;
  // The returned length can be passed straight on as the payload length; here it is 12 + 1 + 2 + 1
  // + 5 = 21.
  EXPECT_EQ(net_build_reliable(&d, 0, 0, 0, MSG_RIDER_DESCRIPTION, reliable, n), 1);
}

TEST(NetProtocol, ParseDescription) {
  struct {
    const char* text;
    const char* fields[NET_FIELD_COUNT];  // none: field absent
  } cases[] = {
      {"crf250(2009)|@gear.png||@wheel.png|@helmet.png\n7\nBob",
       {"crf250(2009)", "@gear.png", "", "@wheel.png", "@helmet.png", "7", "Bob"}},
      // Short form: the four texture fields stay as they were.
      {"kx125\n12\nAnn", {"kx125", nullptr, nullptr, nullptr, nullptr, "12", "Ann"}},
      // A number of four characters keeps its first three.
      {"kx125\n1234\nAnn", {"kx125", nullptr, nullptr, nullptr, nullptr, "123", "Ann"}},
      // The helmet is cut at the next '|'; the name at a further line feed.
      {"a|b|c|d|e|f|g\n9\nName\nrest", {"a", "b", "c", "d", "e", "9", "Name"}},
      {"a|b\n5", {"a", "b", nullptr, nullptr, nullptr, "5", nullptr}},
      {"onlybike", {"onlybike", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}},
      {"", {"", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}},
      {"\n\n", {"", nullptr, nullptr, nullptr, nullptr, "", ""}},
  };
  // One result is used for all cases, so each parse must clear the present marks of the case
  // before. Without that, the textures of the first case would still count as present in the short
  // form after it.
  net_rider_description out;
  for (auto& c : cases) {
    net_parse_description(c.text, &out);
    for (int i = 0; i < NET_FIELD_COUNT; i++) {
      if (!c.fields[i]) {
        EXPECT_EQ(out.present[i], 0) << c.text << " field " << i;
      } else {
        EXPECT_EQ(out.present[i], 1) << c.text << " field " << i;
        // An empty field is still present: "\n\n" gives an empty number and an empty name, while
        // "a|b\n5" has no name at all.
        EXPECT_STREQ(out.field[i], c.fields[i]) << c.text << " field " << i;
      }
    }
  }
  // A text of the longest a datagram can carry fits every field.
  std::string longest(NET_RECEIVE_SIZE, 'z');
  // Without any separator the whole text lands in the bike field, so a field needs room for
  // NET_RECEIVE_SIZE characters and the terminator.
  net_parse_description(longest.c_str(), &out);
  EXPECT_EQ(strlen(out.field[NET_FIELD_BIKE]), (size_t)NET_RECEIVE_SIZE);
}

// Every server packet packed by python, read by the codec.
TEST(NetProtocol, ServerPacketsFromPython) {
  std::vector<std::string> lines = python_lines(R"(
snap = bytes(range(0xa0, 0xa0 + 39))
out = [
  struct.pack('<BIII', 2, 5, 0x5eed0005, 5),
  struct.pack('<BIiii', 4, 42, 7680, 3, 1792) + bytes(range(20)) + b"rabbithill",
  struct.pack('<BII', 6, 42, 9) + b"kx125\n12\nAnn",
  struct.pack('<BII', 8, 42, 3) + b"crf250(2009)||||\n7\nBob",
  struct.pack('<BIII', 10, 42, 123456, 5000),
  struct.pack('<BIIII', 11, 42, 123460, 4996, 2) + struct.pack('<II', 453, 9000) + snap
      + struct.pack('<II', (63 | (1 << 25) << 6) & 0xffffffff, 9001) + snap[::-1],
  struct.pack('<Bi', 13, -4),
  struct.pack('<BI', 14, 43),
  struct.pack('<B', 15),
  struct.pack('<B', 1),
  b"\x10" + b"Server closing",
  struct.pack('<BIB', 17, 0, 19) + b"Ann: hello",
  struct.pack('<BIB', 17, 1, 21) + struct.pack('<II', 42, 2) + struct.pack('<Iii', 9, 0, 1900) + struct.pack('<Iii', 4, 1, 2100),
  struct.pack('<BIB', 17, 2, 24) + b"no_arcade",
  struct.pack('<BI', 18, 6),
]
for b in out: print(b.hex())
)");
  ASSERT_EQ(lines.size(), 15u) << "python3 oracle did not run";
  // The parsed packet points into these bytes, so they are kept until the end of the test. The
  // index is the packet's place in the python list.
  std::vector<std::vector<unsigned char>> d;
  for (auto& l : lines) d.push_back(from_hex(l));
  net_server_packet p;

  ASSERT_EQ(net_parse_server_packet(d[0].data(), (int)d[0].size(), &p), 1);
  EXPECT_EQ(p.type, PKT_HELLO);
  EXPECT_EQ(p.slot, 5u);
  EXPECT_EQ(p.nonce, 0x5eed0005u);
  EXPECT_EQ(p.version, 5u);

  ASSERT_EQ(net_parse_server_packet(d[1].data(), (int)d[1].size(), &p), 1);
  EXPECT_EQ(p.session, 42u);
  EXPECT_EQ(p.race_time_ticks, 7680);
  EXPECT_EQ(p.laps, 3);
  EXPECT_EQ(p.gate_drop_tick, 1792);
  // The digest fills 20 bytes after the four words, and whatever follows is the track name. It has
  // no terminator on the wire, but p.text is read back as a terminated string.
  for (int i = 0; i < 20; i++) EXPECT_EQ(p.digest[i], i);
  EXPECT_STREQ(p.text, "rabbithill");
  EXPECT_EQ(p.text_length, 10);

  ASSERT_EQ(net_parse_server_packet(d[2].data(), (int)d[2].size(), &p), 1);
  EXPECT_EQ(p.type, PKT_RIDER_INFO);
  EXPECT_EQ(p.slot, 9u);
  EXPECT_STREQ(p.text, "kx125\n12\nAnn");

  ASSERT_EQ(net_parse_server_packet(d[3].data(), (int)d[3].size(), &p), 1);
  EXPECT_EQ(p.type, PKT_RACE_START);
  EXPECT_EQ(p.rider_count, 3);
  EXPECT_STREQ(p.text, "crf250(2009)||||\n7\nBob");

  ASSERT_EQ(net_parse_server_packet(d[4].data(), (int)d[4].size(), &p), 1);
  EXPECT_EQ(p.type, PKT_CLOCK);
  EXPECT_EQ(p.server_tick, 123456u);
  EXPECT_EQ(p.echo, 5000u);

  ASSERT_EQ(net_parse_server_packet(d[5].data(), (int)d[5].size(), &p), 1);
  EXPECT_EQ(p.type, PKT_RIDER_STATE);
  EXPECT_EQ(p.server_tick, 123460u);
  EXPECT_EQ(p.echo, 4996u);
  // Each record is 47 bytes: a word with slot and ping, a word with the tick, and the 39-byte
  // snapshot.
  ASSERT_EQ(p.records_present, 2);
  EXPECT_EQ(p.records_short, 0);
  net_state_record r;
  ASSERT_EQ(net_state_record_at(&p, 0, &r), 1);
  EXPECT_EQ(r.slot, 5);  // 453 = 7 x 64 + 5
  EXPECT_EQ(r.ping, 7u);
  EXPECT_EQ(r.tick, 9000u);
  EXPECT_EQ(memcmp(r.snapshot, test_snapshot(), NET_SNAPSHOT_SIZE), 0);
  ASSERT_EQ(net_state_record_at(&p, 1, &r), 1);
  EXPECT_EQ(r.slot, 63);
  // The slot takes the low 6 bits and the ping the 26 above. This word is 0x8000003f, so a signed
  // shift would spread its top bit and spoil the ping.
  EXPECT_EQ(r.ping, 1u << 25);
  // The second record holds the snapshot reversed, so its first byte is the last of the usual
  // pattern.
  EXPECT_EQ(r.snapshot[0], 0xa0 + 38);
  EXPECT_EQ(net_state_record_at(&p, 2, &r), 0);
  EXPECT_EQ(net_state_record_at(&p, -1, &r), 0);

  ASSERT_EQ(net_parse_server_packet(d[6].data(), (int)d[6].size(), &p), 1);
  // The vote is a signed number; read as unsigned it would be huge.
  EXPECT_EQ(p.vote, -4);
  ASSERT_EQ(net_parse_server_packet(d[7].data(), (int)d[7].size(), &p), 1);
  EXPECT_EQ(p.type, PKT_RESTART);
  EXPECT_EQ(p.session, 43u);
  ASSERT_EQ(net_parse_server_packet(d[8].data(), (int)d[8].size(), &p), 1);
  EXPECT_EQ(p.type, PKT_DISCONNECT);
  ASSERT_EQ(net_parse_server_packet(d[9].data(), (int)d[9].size(), &p), 1);
  EXPECT_EQ(p.type, PKT_SERVER_FULL);
  ASSERT_EQ(net_parse_server_packet(d[10].data(), (int)d[10].size(), &p), 1);
  EXPECT_STREQ(p.text, "Server closing");

  char text[NET_RECEIVE_SIZE + 1];
  ASSERT_EQ(net_parse_server_packet(d[11].data(), (int)d[11].size(), &p), 1);
  // Reliable packets from the server have no slot or nonce: the head is type, sequence and
  // subtype, 6 bytes, against 14 from a client.
  EXPECT_EQ(p.sequence, 0u);
  EXPECT_EQ(p.subtype, MSG_CHAT);
  EXPECT_EQ(net_payload_text(p.payload, p.payload_length, text, sizeof text), 10);
  EXPECT_STREQ(text, "Ann: hello");

  ASSERT_EQ(net_parse_server_packet(d[12].data(), (int)d[12].size(), &p), 1);
  EXPECT_EQ(p.subtype, MSG_CHECKPOINTS);
  net_checkpoints c;
  // The payload is a session and a count, then 12 bytes for each event: slot, gate and tick.
  ASSERT_EQ(net_parse_checkpoints(p.payload, p.payload_length, &c), 1);
  EXPECT_EQ(c.session, 42u);
  ASSERT_EQ(c.events_present, 2);
  net_checkpoint_event e;
  ASSERT_EQ(net_checkpoint_at(&c, 1, &e), 1);
  EXPECT_EQ(e.slot, 4u);
  EXPECT_EQ(e.gate, 1);
  EXPECT_EQ(e.tick, 2100);

  ASSERT_EQ(net_parse_server_packet(d[13].data(), (int)d[13].size(), &p), 1);
  EXPECT_EQ(p.subtype, MSG_SERVER_FLAG);
  net_payload_text(p.payload, p.payload_length, text, sizeof text);
  EXPECT_STREQ(text, "no_arcade");

  ASSERT_EQ(net_parse_server_packet(d[14].data(), (int)d[14].size(), &p), 1);
  EXPECT_EQ(p.type, PKT_RELIABLE_ACK);
  EXPECT_EQ(p.sequence, 6u);
}

// Malformed and hostile datagrams: each is refused or read within bounds.
// Every buffer is exactly the datagram's size so AddressSanitizer sees any
// read past it.
TEST(NetProtocol, MalformedServerDatagrams) {
  net_server_packet p;
  // The copy lives until the next parse, since the packet points into it.
  std::unique_ptr<unsigned char[]> held;
  auto parse = [&p, &held](std::vector<unsigned char> bytes) {
    // An empty datagram is passed as a null pointer with length 0, which the parser has to refuse
    // without reading the type byte.
    held.reset(bytes.empty() ? nullptr : new unsigned char[bytes.size()]);
    if (held) memcpy(held.get(), bytes.data(), bytes.size());
    int ok = net_parse_server_packet(held.get(), (int)bytes.size(), &p);
    // Reading the records back must stay inside too.
    net_state_record r;
    for (int i = 0; ok && i < p.records_present; i++) net_state_record_at(&p, i, &r);
    return ok;
  };
  // Builds a datagram from a type, little-endian words and raw trailing bytes. Negative numbers
  // are given by their bit pattern, so 0xffffffff stands for -1 in a signed field.
  auto packet = [](int type, std::vector<uint32_t> words, const std::string& tail = "") {
    std::vector<unsigned char> b{(unsigned char)type};
    for (uint32_t w : words)
      for (int i = 0; i < 4; i++) b.push_back((unsigned char)(w >> (8 * i)));
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };

  EXPECT_EQ(parse({}), 0);
  EXPECT_EQ(net_parse_server_packet(nullptr, 10, &p), 0);

  // Each accepted type, one byte short of its minimum, and at its minimum.
  for (int type = 0; type < 256; type++) {
    int min = net_server_min_size(type);
    if (min == 0) {
      // 64 bytes are longer than the fixed part of the packets built here, so a refusal comes from
      // the type and not from the length.
      std::vector<unsigned char> b(64, 0);
      b[0] = (unsigned char)type;
      EXPECT_EQ(parse(b), 0) << "type " << type << " is not accepted";
      continue;
    }
    std::vector<unsigned char> b(min, 0);
    b[0] = (unsigned char)type;
    // Zeros are valid in every field at the minimum size: slot 0, tick 0, no records and empty
    // texts.
    EXPECT_EQ(parse(b), 1) << "type " << type << " at its minimum";
    b.pop_back();
    // For a type of a single byte, one short is the empty datagram, which was tried above.
    if (!b.empty()) {
      EXPECT_EQ(parse(b), 0) << "type " << type << " one short";
    }
  }
  // The client's own packet types, and the unused 12, are never accepted.
  for (int type : {PKT_CONNECT, PKT_CLIENT_INFO, PKT_TRACK_ACK, PKT_BIKE_ACK, PKT_START_ACK, PKT_UNUSED_12})
    EXPECT_EQ(net_server_min_size(type), 0) << type;

  // Slots of 160 and above.
  EXPECT_EQ(parse(packet(PKT_HELLO, {160, 1, 5})), 0);
  // Read as signed this is -1 and would slip under a plain upper limit, so the slot has to be
  // compared as unsigned.
  EXPECT_EQ(parse(packet(PKT_HELLO, {0xffffffff, 1, 5})), 0);
  EXPECT_EQ(parse(packet(PKT_HELLO, {159, 1, 5})), 1);
  EXPECT_EQ(parse(packet(PKT_RIDER_INFO, {1, 160}, "x")), 0);
  EXPECT_EQ(parse(packet(PKT_RIDER_INFO, {1, 0x80000000u}, "x")), 0);

  // Race set-up clamped into range.
  std::vector<unsigned char> track = packet(PKT_TRACK, {1, 0xffffffff, 0x7fffffff, 0x80000000u, 0, 0, 0, 0, 0});
  // The words after the session are a race time of -1, the largest int as laps and the smallest
  // int as gate drop; the five zeros are the digest. Values out of range are pulled to the nearest
  // limit, and the packet is still accepted.
  ASSERT_EQ(parse(track), 1);
  EXPECT_EQ(p.race_time_ticks, 0);
  EXPECT_EQ(p.laps, NET_MAX_LAPS);
  EXPECT_EQ(p.gate_drop_tick, 0);
  EXPECT_EQ(p.text_length, 0);
  EXPECT_STREQ(p.text, "");
  ASSERT_EQ(parse(packet(PKT_TRACK, {1, 0x7fffffff, 2, 0x7fffffff, 0, 0, 0, 0, 0}, "t")), 1);
  EXPECT_EQ(p.race_time_ticks, NET_MAX_TICK);
  EXPECT_EQ(p.gate_drop_tick, NET_MAX_TICK);
  EXPECT_EQ(p.laps, 2);
  ASSERT_EQ(parse(packet(PKT_RACE_START, {1, 0xffffffff})), 1);
  EXPECT_EQ(p.rider_count, 0);
  ASSERT_EQ(parse(packet(PKT_RACE_START, {1, 5000})), 1);
  // A rider count is limited to 160, the number of slots.
  EXPECT_EQ(p.rider_count, NET_NO_SLOT);

  // A server tick past what the race counters hold is refused.
  EXPECT_EQ(parse(packet(PKT_CLOCK, {1, 0x80000000u, 0})), 0);
  // The limit itself is still accepted. Ticks past it are refused here, not clamped like the race
  // set-up.
  EXPECT_EQ(parse(packet(PKT_CLOCK, {1, NET_MAX_TICK, 0})), 1);
  EXPECT_EQ(parse(packet(PKT_RIDER_STATE, {1, 0xffffffff, 0, 0})), 0);

  // Record counts: zero, fitting, one too many, and counts that would wrap
  // 32-bit arithmetic.
  std::string one_record(NET_STATE_RECORD_SIZE, '\x01');
  ASSERT_EQ(parse(packet(PKT_RIDER_STATE, {1, 100, 0, 0})), 1);
  EXPECT_EQ(p.records_present, 0);
  EXPECT_EQ(p.records_short, 0);
  EXPECT_EQ(p.server_tick, 100u);  // no records still carries the clock
  ASSERT_EQ(parse(packet(PKT_RIDER_STATE, {1, 100, 0, 1}, one_record)), 1);
  EXPECT_EQ(p.records_present, 1);
  EXPECT_EQ(p.records_short, 0);
  ASSERT_EQ(parse(packet(PKT_RIDER_STATE, {1, 100, 0, 2}, one_record)), 1);
  EXPECT_EQ(p.records_present, 1);
  EXPECT_EQ(p.records_short, 1);
  // The 7 bytes left over are less than a record and must not be counted as one.
  ASSERT_EQ(parse(packet(PKT_RIDER_STATE, {1, 100, 0, 2}, one_record + "partial")), 1);
  EXPECT_EQ(p.records_present, 1);
  EXPECT_EQ(p.records_short, 1);
  // 91382283 x 47 is 4294967301, or 5 in 32 bits, which would seem to fit into the 47 bytes
  // present. The count must therefore be checked by dividing the bytes present, or in wider
  // arithmetic.
  for (uint32_t huge : {0xffffffffu, 0x80000000u, 91382283u /* x 47 wraps to 5 */}) {
    ASSERT_EQ(parse(packet(PKT_RIDER_STATE, {1, 100, 0, huge}, one_record)), 1) << huge;
    EXPECT_EQ(p.records_present, 1) << huge;
    EXPECT_EQ(p.records_short, 1) << huge;
    EXPECT_EQ(p.records_cut, 0) << huge;
  }
  // A datagram longer than the read (a full field) is cut, not short: 23
  // records in 1098 bytes, of which 1023 are read and 21 records whole.
  std::string records23;
  for (int i = 0; i < 23; i++) records23 += one_record;
  // 17 + 23 x 47 = 1098, and (1023 - 17) / 47 gives 21 whole records. A datagram of exactly
  // NET_RECEIVE_SIZE counts as cut too, since a read that came back full may have lost its end.
  for (size_t length : {(size_t)1098, (size_t)NET_RECEIVE_SIZE}) {
    std::vector<unsigned char> full = packet(PKT_RIDER_STATE, {1, 100, 0, 23}, records23);
    full.resize(length);
    ASSERT_EQ(net_parse_server_packet(full.data(), (int)full.size(), &p), 1) << length;
    EXPECT_EQ(p.records_present, 21) << length;
    EXPECT_EQ(p.records_cut, 1) << length;
    EXPECT_EQ(p.records_short, 0) << length;
  }
  // A record's tick past the cap is refused on its own.
  std::vector<unsigned char> late = packet(PKT_RIDER_STATE, {1, 100, 0, 1, 5, 0x80000000u}, std::string(39, 'x'));
  // The packet is accepted and its clock can be used; only reading the record fails.
  ASSERT_EQ(parse(late), 1);
  net_state_record r;
  EXPECT_EQ(net_state_record_at(&p, 0, &r), 0);

  // Texts: no terminator needed, an embedded zero ends the text, and a
  // datagram longer than 1023 bytes is read as its first 1023.
  ASSERT_EQ(parse(packet(PKT_SERVER_TEXT, {}, std::string("abc\0def", 7))), 1);
  // The length is that of the text up to the zero, not of the bytes received.
  EXPECT_EQ(p.text_length, 3);
  EXPECT_STREQ(p.text, "abc");
  ASSERT_EQ(parse(packet(PKT_SERVER_TEXT, {}, std::string(3000, 'L'))), 1);
  // One byte of the 1023 read is the type, which leaves 1022 for the text.
  EXPECT_EQ(p.text_length, NET_RECEIVE_SIZE - 1);
  EXPECT_EQ(p.text[NET_RECEIVE_SIZE - 1], 0);
  ASSERT_EQ(parse(packet(PKT_RELIABLE, {9}, std::string(3000, 'R'))), 1);
  // The words hold only the sequence, so the first 'R' is read as the subtype and the payload
  // starts after 6 bytes.
  EXPECT_EQ(p.payload_length, NET_RECEIVE_SIZE - 6);
  std::vector<unsigned char> many = packet(PKT_RIDER_STATE, {1, 100, 0, 100}, std::string(47 * 100, 'r'));
  ASSERT_EQ(parse(many), 1);
  // The count of 100 is honest, but only the 21 whole records within the bytes read are offered.
  EXPECT_EQ(p.records_present, (NET_RECEIVE_SIZE - 17) / 47);
  // A printf directive in a text is only data.
  ASSERT_EQ(parse(packet(PKT_SERVER_TEXT, {}, "%s%n%x")), 1);
  EXPECT_STREQ(p.text, "%s%n%x");
}

TEST(NetProtocol, CheckpointPayloads) {
  auto words = [](std::vector<uint32_t> w) {
    std::vector<unsigned char> b;
    for (uint32_t v : w)
      for (int i = 0; i < 4; i++) b.push_back((unsigned char)(v >> (8 * i)));
    return b;
  };
  net_checkpoints c;
  std::vector<unsigned char> b = words({42});
  // A session without a count is too short to be read.
  EXPECT_EQ(net_parse_checkpoints(b.data(), (int)b.size(), &c), 0);
  EXPECT_EQ(net_parse_checkpoints(nullptr, 0, &c), 0);
  // The count exceeds what is present: only whole records are read.
  b = words({42, 0xffffffff, 1, 2, 3, 4, 5});
  ASSERT_EQ(net_parse_checkpoints(b.data(), (int)b.size(), &c), 1);
  // Five words follow the count: one event of three words, and two left over that are ignored.
  EXPECT_EQ(c.events_present, 1);
  net_checkpoint_event e;
  ASSERT_EQ(net_checkpoint_at(&c, 0, &e), 1);
  EXPECT_EQ(e.slot, 1u);
  EXPECT_EQ(e.gate, 2);
  EXPECT_EQ(e.tick, 3);
  EXPECT_EQ(net_checkpoint_at(&c, 1, &e), 0);
  // A smaller count than present limits the records.
  b = words({42, 1, 1, 2, 3, 4, 5, 6});
  ASSERT_EQ(net_parse_checkpoints(b.data(), (int)b.size(), &c), 1);
  EXPECT_EQ(c.events_present, 1);

  char out[4];
  // Three characters and the terminator fill the 4 bytes; the result is the number copied, not the
  // payload's length.
  EXPECT_EQ(net_payload_text((const unsigned char*)"abcdef", 6, out, sizeof out), 3);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(net_payload_text(nullptr, 5, out, sizeof out), 0);
  EXPECT_STREQ(out, "");
}

TEST(NetProtocol, TextureFieldsFromPeers) {
  // 256 characters with the '@' is the longest name accepted, and too_long is one more.
  std::string longest = "@" + std::string(255, 'a');
  std::string too_long = "@" + std::string(256, 'a');
  // A texture name must begin with '@' and have something after it. An absolute path, "..", a
  // backslash, a colon and control characters, 0x7f among them, are all refused. "@gear/../x.png"
  // is refused although it would stay below the data directory.
  struct {
    const char* field;
    int ok;
  } cases[] = {
      {"", 1},
      {"@gear/red.png", 1},
      {longest.c_str(), 1},
      {too_long.c_str(), 0},
      {"gear.png", 0},  // not a data name
      {"@", 0},
      {"@../../etc/passwd", 0},
      {"@gear/../x.png", 0},
      {"@/etc/passwd", 0},
      {"@gear\\x.png", 0},
      {"@c:x.png", 0},
      {"@tab\there", 0},
      {"@\x7f", 0},
      {nullptr, 0},
  };
  for (auto& c : cases) EXPECT_EQ(net_texture_field_ok(c.field), c.ok) << (c.field ? c.field : "(none)");
}
