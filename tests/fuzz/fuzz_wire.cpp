// The wire codec: one server datagram checked and read, with its rider
// state records, checkpoint events, texts and rider descriptions.
#include <cstdint>
#include <cstring>

#include "game/net_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static net_server_packet p;
  const int length = size > 4096 ? 4096 : (int)size;
  if (net_parse_server_packet(data, length, &p)) {
    for (int i = 0; i < p.records_present + 1; i++) {
      net_state_record r;
      net_state_record_at(&p, i, &r);
    }
    if (p.payload) {
      net_checkpoints c;
      if (net_parse_checkpoints(p.payload, p.payload_length, &c))
        for (int i = 0; i < c.events_present + 1; i++) {
          net_checkpoint_event e;
          net_checkpoint_at(&c, i, &e);
        }
      char text[256];
      net_payload_text(p.payload, p.payload_length, text, sizeof text);
    }
    static net_rider_description d;
    net_parse_description(p.text, &d);
    for (int f = 0; f < NET_FIELD_COUNT; f++)
      if (d.present[f]) net_texture_field_ok(d.field[f]);
  }
  // The checkpoint payload and the description parser on the raw bytes too.
  net_checkpoints c;
  if (net_parse_checkpoints(data, length, &c))
    for (int i = 0; i < c.events_present + 1; i++) {
      net_checkpoint_event e;
      net_checkpoint_at(&c, i, &e);
    }
  static char text[NET_RECEIVE_SIZE + 1];
  memcpy(text, data, (size_t)(length < NET_RECEIVE_SIZE ? length : NET_RECEIVE_SIZE));
  text[length < NET_RECEIVE_SIZE ? length : NET_RECEIVE_SIZE] = 0;
  static net_rider_description d;
  net_parse_description(text, &d);
  return 0;
}
