// Reliable messages: the outgoing queue (stop and wait, the head re-sent
// every 0.5 s until acknowledged) and the incoming side, which applies each
// server message once and in sequence order.
#include <cstdlib>
#include <cstring>

#include "core/caps.h"
#include "core/util.h"
#include "game/game.h"
#include "game/net.h"
#include "game/net_protocol.h"
#include "game/net_state.h"
#include "game/race.h"
#include "platform/norl.h"

uint32_t reliable_next_seq = 0, reliable_expected_seq = 0;

namespace {

struct reliable_out_node {
  double resend_time;  // 0 while never sent
  reliable_out_node* next;
  uint32_t sequence;
  int length;
  unsigned char bytes[NET_RELIABLE_MAX_DATAGRAM];
};

struct reliable_held_node {
  reliable_held_node* next;
  uint32_t sequence;
  int length;
  unsigned char bytes[NET_RECEIVE_SIZE + 1];  // terminated after length
};

reliable_out_node* reliable_out_queue = nullptr;
reliable_held_node* reliable_hold_list = nullptr;
// The expected number whose gap has been logged, or -1: a server that
// never resends leaves the client at one gap for good, and that should
// show in the log once, not once a datagram.
int64_t reliable_gap_told = -1;

bool is_held(uint32_t q) {
  for (reliable_held_node* n = reliable_hold_list; n; n = n->next)
    if (n->sequence == q) return true;
  return false;
}

void hold(const unsigned char* bytes, int length, uint32_t q) {
  reliable_held_node* node = (reliable_held_node*)mem_alloc(sizeof(reliable_held_node));
  node->sequence = q;
  node->length = length < 0 ? 0 : (length > NET_RECEIVE_SIZE ? NET_RECEIVE_SIZE : length);
  memcpy(node->bytes, bytes, node->length);
  node->bytes[node->length] = 0;
  reliable_held_node** at = &reliable_hold_list;
  while (*at && (*at)->sequence <= q) at = &(*at)->next;
  node->next = *at;
  *at = node;
}

void apply_datagram(const unsigned char* bytes, int length) {
  net_server_packet p;
  if (net_parse_server_packet(bytes, length, &p) && p.type == PKT_RELIABLE)
    net_apply_reliable(p.subtype, p.payload, p.payload_length);
}

}  // namespace

int net_queue_reliable(int subtype, const void* payload, int length) {
  if (net_socket < 0 || length < 0 || length > NET_RELIABLE_MAX_PAYLOAD || (length > 0 && !payload)) return 0;
  reliable_out_node* node = (reliable_out_node*)mem_alloc(sizeof(reliable_out_node));
  net_datagram d;
  if (!net_build_reliable(&d, (uint32_t)own_slot, server_nonce, reliable_next_seq, subtype, payload, length)) {
    free(node);
    return 0;
  }
  node->resend_time = 0;
  node->next = nullptr;
  node->sequence = reliable_next_seq++;
  node->length = d.length;
  memcpy(node->bytes, d.bytes, d.length);
  reliable_out_node** at = &reliable_out_queue;
  while (*at) at = &(*at)->next;
  *at = node;
  return 1;
}

void net_resend_reliable() {
  reliable_out_node* head = reliable_out_queue;
  if (!head || game_clock <= head->resend_time) return;
  head->resend_time = game_clock + 0.5;
  net_send(head->bytes, head->length);
}

void net_reliable_acknowledged(uint32_t q) {
  reliable_out_node* head = reliable_out_queue;
  if (!head || head->sequence != q) return;
  reliable_out_queue = head->next;
  free(head);
}

void net_free_reliable_lists() {
  reliable_gap_told = -1;
  while (reliable_out_queue) {
    reliable_out_node* n = reliable_out_queue;
    reliable_out_queue = n->next;
    free(n);
  }
  while (reliable_hold_list) {
    reliable_held_node* n = reliable_hold_list;
    reliable_hold_list = n->next;
    free(n);
  }
}

int net_reliable_out_count() {
  int n = 0;
  for (reliable_out_node* p = reliable_out_queue; p; p = p->next) n++;
  return n;
}

int net_reliable_held_count() {
  int n = 0;
  for (reliable_held_node* p = reliable_hold_list; p; p = p->next) n++;
  return n;
}

void net_receive_reliable(const unsigned char* bytes, int length, const net_server_packet* p) {
  const uint32_t q = p->sequence;
  // A message is acknowledged only once it is applied or a copy is kept:
  // the server forgets what it has had acknowledged, so one acknowledged
  // and dropped would be lost for good. One too far ahead goes
  // unanswered and the server sends it again once the gap has closed.
  if (q > reliable_expected_seq) {
    if (q - reliable_expected_seq > (uint32_t)CAP_RELIABLE_HOLD_AHEAD) {
      if (reliable_gap_told != (int64_t)reliable_expected_seq) {
        reliable_gap_told = reliable_expected_seq;
        norl_log("Reliable message %u left unanswered: more than %d past %u, the one expected\n", q,
                 (int)CAP_RELIABLE_HOLD_AHEAD, reliable_expected_seq);
      }
      return;
    }
    // One copy of each number, so what a server sends can never grow the
    // list past the window; a repeat would be dropped unapplied anyway.
    if (!is_held(q)) hold(bytes, length, q);
  }
  net_datagram ack;
  net_build_reliable_ack(&ack, (uint32_t)own_slot, server_nonce, q);
  net_send(ack.bytes, ack.length);
  if (q != reliable_expected_seq) return;
  reliable_expected_seq++;
  net_apply_reliable(p->subtype, p->payload, p->payload_length);
  while (reliable_hold_list && reliable_hold_list->sequence <= reliable_expected_seq) {
    reliable_held_node* n = reliable_hold_list;
    reliable_hold_list = n->next;
    if (n->sequence == reliable_expected_seq) {
      reliable_expected_seq++;
      apply_datagram(n->bytes, n->length);
    }
    free(n);
  }
}
