// The lag and loss queue of --fake-lag and --fake-loss: datagrams wait here
// until they are old enough, and some never get out.
#include <cstdlib>
#include <cstring>

#include "core/util.h"
#include "game/game.h"
#include "game/net.h"

namespace {

enum { LAG_SLOTS = 1024, LAG_BYTES = 1024 };

struct lag_slot {
  double arrival;  // game_clock when it arrived
  unsigned char bytes[LAG_BYTES];
  int length;
  udp_address sender;
};

struct lag_queue_record {
  lag_slot* slots;        // set up on first use
  int order[LAG_SLOTS];   // filled slots first, oldest first
  int filled;
};

lag_queue_record lag_queue = {nullptr, {}, 0};

}  // namespace

void net_lag_clear() { lag_queue.filled = 0; }

int net_receive(int socket, void* buffer, int size, udp_address* sender) {
  if (fake_lag <= 0 && fake_loss <= 0) return udp_receive(socket, buffer, size, sender);
  lag_queue_record& q = lag_queue;
  if (!q.slots) {
    q.slots = (lag_slot*)mem_alloc(sizeof(lag_slot) * LAG_SLOTS);
    for (int i = 0; i < LAG_SLOTS; i++) q.order[i] = i;
    q.filled = 0;
  }
  while (q.filled < LAG_SLOTS) {
    lag_slot& s = q.slots[q.order[q.filled]];
    s.arrival = game_clock;
    int n = udp_receive(socket, s.bytes, LAG_BYTES, &s.sender);
    if (n < 0) break;
    s.length = n;
    // 15 bits, as the loss figure is a share of 32768.
    if ((rand() & 0x7fff) < fake_loss * 327) continue;
    q.filled++;
  }
  if (q.filled == 0) return -1;
  int oldest = q.order[0];
  lag_slot& s = q.slots[oldest];
  if (s.arrival + fake_lag >= game_clock) return -1;
  int n = s.length < size ? s.length : size;
  if (n < 0) n = 0;
  memcpy(buffer, s.bytes, n);
  *sender = s.sender;
  memmove(q.order, q.order + 1, sizeof(int) * (LAG_SLOTS - 1));
  q.order[LAG_SLOTS - 1] = oldest;
  q.filled--;
  // The count copied, never the datagram's own length: the caller writes
  // its terminator after what it got.
  return n;
}
