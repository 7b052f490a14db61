// The world step, the bikes' collisions with the track before it and
// their physics steps after it. Owns the worker threads, the per-bike queues of contacts they fill and
// the bikes' worlds.
//
// The rule: a worker takes one bike (or one world) at a time and changes
// nothing but that bike (in the collisions only its contact state) or that
// world. The contacts it
// finds go to the bike's queue, which the game thread takes in list order,
// each bike's followed by its crash check and its statues, as one thread
// would do it. The tick's joints are held until the step; bikes joined by
// one, or joined by one within the last HOLD_STEPS steps, then share a
// world (the home world of the group's first bike in the list, each bike
// having a home world of its own), bikes are rebuilt in the world they
// need. Worlds then step on the workers, each first making its share of
// the held joints in the order they came, in a joint group of its own.
// After the step each bike's physics step runs on a
// worker too, its joints going to the bike's queue, and the queues are held
// in list order. Nothing here depends on the number of threads, so the
// race is the same to the last bit whatever it is.
#include "bike/world_step.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bike/bike.h"
#include "bike/dynamics.h"
#include "bike/physics_guard.h"
#include "core/shared_state.h"
#include "track/track.h"

namespace {

constexpr int BIKES_PER_THREAD = 8;
// Steps two bikes stay in one world after their last joint: moving a bike
// costs about a tenth of its step, and bikes that touched often touch again.
// Which bikes share a world shows in the race: on Rabbit Hill a hold of 16,
// 32 or 64 steps gives other crashes than 128 (the quarry's stay the same),
// so the hold stays at 128 although a crowded field then chains into
// larger worlds (at 160 bikes the largest held 20 bikes on average, under 8
// at 16).
constexpr int HOLD_STEPS = 128;
// A thread is woken for every few worlds to step only, for the same reason.
constexpr int WORLDS_PER_THREAD = 4;

int default_threads() {
  if (const char* v = getenv("GRAVELRUN_THREADS")) {
    char* end = nullptr;
    const long n = strtol(v, &end, 10);
    if (end != v && *end == 0 && n >= 1 && n <= BIKE_WORLD_MAX_THREADS) return (int)n;
  }
  const unsigned cores = std::thread::hardware_concurrency();
  return cores < 1 ? 1 : (cores > BIKE_WORLD_MAX_THREADS ? BIKE_WORLD_MAX_THREADS : (int)cores);
}

// One bike's results, a cache line of its own so that workers do not
// share lines they write.
struct alignas(64) bike_result {
  physics_contact_queue queue;
  int hits;
  int near_statue;  // 0: the statues' half has nothing to do for the bike
};

// A job is a run of items that threads claim one at a time. The claim
// word holds the run's number, its item count and the next item, so a
// worker that wakes after the run ended (the machine is shared and a
// thread may wait long for a core) claims nothing and touches nothing:
// the game thread waits for the items to be done, never for a worker.
struct job {
  alignas(64) std::atomic<uint64_t> claim{0};
  alignas(64) std::atomic<int> remaining{0};
  std::mutex lock;
  std::condition_variable done;
  virtual void item(int i) = 0;
  virtual ~job() = default;

  static uint64_t word(uint64_t run, int n) { return run << 40 | (uint64_t)n << 20; }
  // Items of the run until there are none left to claim.
  void work(uint64_t run) {
    uint64_t v = claim.load();
    for (;;) {
      if (v >> 40 != run) return;
      const int next = (int)(v & 0xfffff), n = (int)(v >> 20 & 0xfffff);
      if (next >= n) return;
      if (!claim.compare_exchange_weak(v, v + 1)) continue;
      item(next);
      if (remaining.fetch_sub(1) == 1) {
        std::lock_guard<std::mutex> hold(lock);
        done.notify_one();
      }
      v = claim.load();
    }
  }
};

struct collide_job : job {
  bike* const* list = nullptr;
  std::vector<bike_result> results;
  void item(int i) override {
    bike_result& r = results[(size_t)i];
    physics_contact_queue* before = physics_queue_contacts(&r.queue);
    r.hits = bike_collide_track_contacts(list[i]);
    physics_queue_contacts(before);
    // Nothing the game thread does before a bike's statues moves it.
    r.near_statue = track_statue_near_bike(list[i]);
  }
};

// The tick's physics steps: a step reads and changes only its own bike
// and queues the joints it makes on that bike's queue.
struct physics_job : job {
  struct entry {
    bike* b;
    int simulated;
  };
  std::vector<entry> entries;        // in the order of the calls
  std::vector<bike_result> results;  // one per entry
  std::vector<int> later;            // the entries for the workers
  void step_entry(int i) {
    physics_contact_queue* before = physics_queue_contacts(&results[(size_t)i].queue);
    bike_physics_step(entries[(size_t)i].b, entries[(size_t)i].simulated);
    physics_queue_contacts(before);
  }
  int add(bike* b, int simulated) {
    entries.push_back({b, simulated});
    if (results.size() < entries.size()) results.resize(entries.size());
    return (int)entries.size() - 1;
  }
  void item(int k) override { step_entry(later[(size_t)k]); }
};

// Items of a caller's own; they must not touch the same data.
struct call_job : job {
  void (*fn)(int i, void* user) = nullptr;
  void* user = nullptr;
  void item(int i) override { fn(i, user); }
};

// Each world makes its share of the held joints, in the order they were
// held, in a joint group of its own, steps and drops them again: the
// joints of one world never meet another's, so its step is the same as
// with every joint made by one thread in one group.
struct step_job : job {
  std::vector<dWorldID> worlds;
  std::vector<dJointGroupID> groups;  // per world; contact_group for the game's world
  std::vector<std::vector<int>> joints;  // per world: indices into the held joints
  std::vector<std::pair<int, dWorldID>> order;  // scratch: residents, world
  void item(int i) override {
    // A thread that steps a world needs the library's data of its own.
    static thread_local int ode_ready = 0;
    if (!ode_ready) ode_ready = dAllocateODEDataForThread(dAllocateMaskAll);
    const std::vector<physics_queued_contact>& held = physics_held_joints()->contacts;
    for (int k : joints[(size_t)i]) physics_make_queued_in(held[(size_t)k], groups[(size_t)i]);
    dWorldStep(worlds[(size_t)i], TICK_SECONDS);
    if (groups[(size_t)i] != contact_group) dJointGroupEmpty(groups[(size_t)i]);
  }
};

// Workers sleep between ticks, each on a wake-up of its own, so a job
// wakes only the workers it has work for; the game thread works beside
// them.
struct worker_slot {
  std::mutex lock;
  std::condition_variable wake;
  std::atomic<unsigned> go{0};
  std::atomic<int> stopping{0};
  ::job* job = nullptr;
  uint64_t run = 0;
};

// A worker that finished a job watches for the next one this long before
// it sleeps, and the game thread watches the job's items this long before
// it sleeps: waking a sleeping thread costs more than stepping a bike. A
// worker watches only while a race tick is open: after the tick's last
// job nothing comes until the next frame, and it goes to sleep at once.
constexpr auto SPIN = std::chrono::microseconds(50);
std::atomic<int> tick_open{0};

template <class Ready>
int spin_until(Ready ready, int worker) {
  const auto until = std::chrono::steady_clock::now() + SPIN;
  for (;;) {
    for (int k = 0; k < 64; k++) {
      if (ready()) return 1;
      __builtin_ia32_pause();
    }
    if (worker && !tick_open.load(std::memory_order_relaxed)) return 0;
    if (std::chrono::steady_clock::now() > until) return 0;
  }
}

struct worker_pool {
  std::vector<std::unique_ptr<worker_slot>> slots;
  std::vector<std::thread> threads;
  uint64_t runs = 0;

  int size() const { return (int)threads.size(); }
  void start(int workers) {
    for (int i = 0; i < workers; i++) {
      slots.emplace_back(new worker_slot);
      worker_slot* slot = slots.back().get();
      threads.emplace_back([slot] { work(slot); });
    }
  }
  void stop() {
    for (auto& slot : slots) {
      std::lock_guard<std::mutex> hold(slot->lock);
      slot->stopping = 1;
      slot->wake.notify_one();
    }
    for (std::thread& t : threads) t.join();
    threads.clear();
    slots.clear();
  }
  static void work(worker_slot* slot) {
    unsigned seen = 0;
    auto ready = [&] { return slot->stopping.load() || slot->go.load() != seen; };
    for (;;) {
      ::job* j;
      uint64_t run;
      if (!spin_until(ready, 1)) {
        std::unique_lock<std::mutex> hold(slot->lock);
        slot->wake.wait(hold, ready);
      }
      {
        std::lock_guard<std::mutex> hold(slot->lock);
        if (slot->stopping) return;
        seen = slot->go;
        j = slot->job;
        run = slot->run;
      }
      j->work(run);
    }
  }
  // The job's n items on the game thread and the first `workers` workers.
  void run(::job* j, int n, int workers) {
    const uint64_t r = ++runs & 0xffffff;
    j->remaining = n;
    j->claim = job::word(r, n);
    for (int i = 0; i < workers; i++) {
      worker_slot* slot = slots[(size_t)i].get();
      std::lock_guard<std::mutex> hold(slot->lock);
      slot->job = j;
      slot->run = r;
      slot->go++;
      slot->wake.notify_one();
    }
    j->work(r);
    auto finished = [&] { return j->remaining.load() == 0; };
    if (spin_until(finished, 0)) return;
    std::unique_lock<std::mutex> hold(j->lock);
    j->done.wait(hold, finished);
  }
};

int thread_count = 0;  // 0: not chosen yet

// The pool lives as long as the process, its workers asleep between jobs.
// A child forked from the process (death tests fork) has none of them: it
// sets the parent's pool aside, never to be stopped, and starts its own.
worker_pool* current_pool = nullptr;
worker_pool* forked_away = nullptr;

void forget_pool_in_child() {
  forked_away = current_pool;
  current_pool = nullptr;
}

worker_pool& pool() {
  static const int registered = pthread_atfork(nullptr, nullptr, forget_pool_in_child);
  (void)registered;
  if (!current_pool) current_pool = new worker_pool;
  return *current_pool;
}

collide_job& collide() {
  static collide_job j;
  return j;
}

call_job& calls() {
  static call_job j;
  return j;
}

physics_job& physics() {
  static physics_job j;
  return j;
}

step_job& step() {
  static step_job j;
  return j;
}

worker_pool& started_pool() {
  worker_pool& p = pool();
  if (p.size() != bike_world_threads() - 1) {
    p.stop();
    p.start(bike_world_threads() - 1);
  }
  return p;
}

// ---- the bikes' worlds

struct world_record {
  dWorldID id;
  dJointGroupID joints;  // the tick's joints made in it, emptied after its step
  dThreadingImplementationID threading;
  const bike* home;  // the bike whose home world it is; none once it is gone
  int residents;     // bikes in it
};

struct touch {
  const bike* a;
  const bike* b;
  long long step;  // the last step that had a joint between them
};

// Never destroyed: at exit the bikes may still live in these worlds, and a
// list freed by the static destructors would leave their joint groups
// reachable from nothing.
std::vector<world_record>& worlds = *new std::vector<world_record>;
// Each bike's home world, for the gathering's lookups.
std::unordered_map<const bike*, dWorldID> homes;
std::vector<touch> touches;
long long step_count = 0;

world_record* record_of(dWorldID id) {
  for (world_record& w : worlds)
    if (w.id == id) return &w;
  return nullptr;
}

dWorldID bike_world(const bike* b) { return dBodyGetWorld(b->bodies[BIKE_FRAME]); }

// Every world setting the game's world has.
struct world_settings {
  dVector3 gravity;
  dReal erp, cfm, quick_w, max_correcting_vel, surface_layer, linear_threshold, angular_threshold, disable_time;
  dReal linear_damping, angular_damping, linear_damping_threshold, angular_damping_threshold, max_angular_speed;
  int quick_iterations, disable_flag, disable_steps, disable_samples;
};

world_settings read_settings(dWorldID from) {
  world_settings w = {};
  dWorldGetGravity(from, w.gravity);
  w.erp = dWorldGetERP(from);
  w.cfm = dWorldGetCFM(from);
  w.quick_iterations = dWorldGetQuickStepNumIterations(from);
  w.quick_w = dWorldGetQuickStepW(from);
  w.max_correcting_vel = dWorldGetContactMaxCorrectingVel(from);
  w.surface_layer = dWorldGetContactSurfaceLayer(from);
  w.disable_flag = dWorldGetAutoDisableFlag(from);
  w.linear_threshold = dWorldGetAutoDisableLinearThreshold(from);
  w.angular_threshold = dWorldGetAutoDisableAngularThreshold(from);
  w.disable_steps = dWorldGetAutoDisableSteps(from);
  w.disable_time = dWorldGetAutoDisableTime(from);
  w.disable_samples = (int)dWorldGetAutoDisableAverageSamplesCount(from);
  w.linear_damping = dWorldGetLinearDamping(from);
  w.angular_damping = dWorldGetAngularDamping(from);
  w.linear_damping_threshold = dWorldGetLinearDampingThreshold(from);
  w.angular_damping_threshold = dWorldGetAngularDampingThreshold(from);
  w.max_angular_speed = dWorldGetMaxAngularSpeed(from);
  return w;
}

void write_settings(dWorldID to, const world_settings& w) {
  dWorldSetGravity(to, w.gravity[0], w.gravity[1], w.gravity[2]);
  dWorldSetERP(to, w.erp);
  dWorldSetCFM(to, w.cfm);
  dWorldSetQuickStepNumIterations(to, w.quick_iterations);
  dWorldSetQuickStepW(to, w.quick_w);
  dWorldSetContactMaxCorrectingVel(to, w.max_correcting_vel);
  dWorldSetContactSurfaceLayer(to, w.surface_layer);
  dWorldSetAutoDisableFlag(to, w.disable_flag);
  dWorldSetAutoDisableLinearThreshold(to, w.linear_threshold);
  dWorldSetAutoDisableAngularThreshold(to, w.angular_threshold);
  dWorldSetAutoDisableSteps(to, w.disable_steps);
  dWorldSetAutoDisableTime(to, w.disable_time);
  dWorldSetAutoDisableAverageSamplesCount(to, (unsigned)w.disable_samples);
  dWorldSetLinearDamping(to, w.linear_damping);
  dWorldSetAngularDamping(to, w.angular_damping);
  dWorldSetLinearDampingThreshold(to, w.linear_damping_threshold);
  dWorldSetAngularDampingThreshold(to, w.angular_damping_threshold);
  dWorldSetMaxAngularSpeed(to, w.max_angular_speed);
}

int same_settings(const world_settings& a, const world_settings& b) {
  // Compared field by field: the record has padding.
  for (int i = 0; i < 3; i++)
    if (!(a.gravity[i] == b.gravity[i])) return 0;
  return a.erp == b.erp && a.cfm == b.cfm && a.quick_w == b.quick_w && a.max_correcting_vel == b.max_correcting_vel &&
         a.surface_layer == b.surface_layer && a.linear_threshold == b.linear_threshold &&
         a.angular_threshold == b.angular_threshold && a.disable_time == b.disable_time &&
         a.linear_damping == b.linear_damping && a.angular_damping == b.angular_damping &&
         a.linear_damping_threshold == b.linear_damping_threshold &&
         a.angular_damping_threshold == b.angular_damping_threshold && a.max_angular_speed == b.max_angular_speed &&
         a.quick_iterations == b.quick_iterations && a.disable_flag == b.disable_flag &&
         a.disable_steps == b.disable_steps && a.disable_samples == b.disable_samples;
}

// The game world's settings as the bikes' worlds have them.
world_settings copied_settings;

// Brings every bike world to the game world's settings when they changed.
void follow_settings() {
  if (!physics_world) return;
  const world_settings now = read_settings(physics_world);
  if (same_settings(now, copied_settings)) return;
  for (world_record& w : worlds) write_settings(w.id, now);
  copied_settings = now;
}

dWorldID home_world(const bike* b) {
  auto it = homes.find(b);
  if (it != homes.end()) return it->second;
  follow_settings();
  world_record w;
  w.id = dWorldCreate();
  w.joints = dJointGroupCreate(0);
  // A stepping implementation of each world's own, so that worlds stepped
  // side by side share nothing.
  w.threading = dThreadingAllocateSelfThreadedImplementation();
  dWorldSetStepThreadingImplementation(w.id, dThreadingImplementationGetFunctions(w.threading), w.threading);
  write_settings(w.id, copied_settings);
  w.home = b;
  w.residents = 0;
  worlds.push_back(w);
  homes[b] = w.id;
  return w.id;
}

void destroy_world(world_record& w) {
  dWorldSetStepThreadingImplementation(w.id, nullptr, nullptr);
  // The group first: its joints leave the world's lists as they go.
  dJointGroupDestroy(w.joints);
  dWorldDestroy(w.id);
  dThreadingFreeImplementation(w.threading);
}

// Worlds that no bike lives in and no bike calls home.
void destroy_unused_worlds() {
  size_t k = 0;
  for (size_t i = 0; i < worlds.size(); i++) {
    if (worlds[i].residents == 0 && !worlds[i].home)
      destroy_world(worlds[i]);
    else
      worlds[k++] = worlds[i];
  }
  worlds.resize(k);
}

// Joints on the bike's bodies besides its own: such a bike cannot move.
int has_other_joints(const bike* b) {
  int own = 0, all = 0;
  for (dJointID j : b->joints)
    for (int k = 0; k < 2; k++)
      if (dJointGetBody(j, k)) own++;
  for (dBodyID body : b->bodies) all += dBodyGetNumJoints(body);
  return all != own;
}

void move(bike* b, dWorldID to) {
  const dWorldID from = bike_world(b);
  if (from == to || has_other_joints(b)) return;
  bike_move_to_world(b, to);
  if (world_record* w = record_of(from)) w->residents--;
  if (world_record* w = record_of(to)) w->residents++;
}

int find_root(std::vector<int>& parent, int i) {
  while (parent[(size_t)i] != i) i = parent[(size_t)i] = parent[(size_t)parent[(size_t)i]];
  return i;
}

}  // namespace

int bike_world_threads() {
  if (thread_count < 1) thread_count = default_threads();
  return thread_count;
}

void bike_world_set_threads(int count) {
  worker_pool& p = pool();
  p.stop();
  thread_count = count >= 1 && count <= BIKE_WORLD_MAX_THREADS ? count : 0;
}

void bike_world_collide_track(bike* const* list, int n) {
  if (n <= 0) return;
  collide_job& j = collide();
  j.list = list;
  if (j.results.size() < (size_t)n) j.results.resize((size_t)n);
  worker_pool& p = started_pool();
  // A thread is woken for every few bikes only: waking one costs about as
  // much as colliding a bike or two.
  p.run(&j, n, std::max(0, std::min(p.size(), n / BIKES_PER_THREAD - 1)));
  for (int i = 0; i < n; i++) {
    bike_result& r = j.results[(size_t)i];
    physics_make_queued_contacts(&r.queue);
    bike_collide_track_after(list[i], r.hits);
    if (r.near_statue) track_collide_bike_with_statues(list[i]);
  }
}

void bike_world_run(int n, void (*fn)(int i, void* user), void* user, int items_per_thread) {
  if (n <= 0) return;
  worker_pool& p = started_pool();
  const int workers = std::min(p.size(), n / std::max(1, items_per_thread) - 1);
  if (workers <= 0) {
    for (int i = 0; i < n; i++) fn(i, user);
    return;
  }
  call_job& j = calls();
  j.fn = fn;
  j.user = user;
  p.run(&j, n, workers);
}

void bike_world_physics_step_later(bike* b, int simulated) {
  physics_job& j = physics();
  j.later.push_back(j.add(b, simulated));
}

void bike_world_physics_step_now(bike* b, int simulated) {
  physics_job& j = physics();
  j.step_entry(j.add(b, simulated));
}

void bike_world_physics_steps_done() {
  physics_job& j = physics();
  const int n = (int)j.later.size();
  if (n > 0) {
    worker_pool& p = started_pool();
    p.run(&j, n, std::max(0, std::min(p.size(), n / BIKES_PER_THREAD - 1)));
  }
  for (size_t i = 0; i < j.entries.size(); i++) physics_make_queued_contacts(&j.results[i].queue);
  j.entries.clear();
  j.later.clear();
}

void bike_world_begin_tick() {
  physics_hold_joints(1);
  tick_open = 1;
}

void bike_world_end_tick() {
  physics_hold_joints(0);
  tick_open = 0;
}

namespace {

// The gathering without making the held joints.
void gather(bike* const* list, int n) {
  if (!physics_world || n <= 0) return;
  std::vector<std::pair<const bike*, int>> by_bike;
  by_bike.reserve((size_t)n);
  for (int i = 0; i < n; i++) by_bike.push_back({list[i], i});
  std::sort(by_bike.begin(), by_bike.end());
  auto index_of = [&](const bike* b) {
    auto it = std::lower_bound(by_bike.begin(), by_bike.end(), std::make_pair(b, -1));
    return it != by_bike.end() && it->first == b ? it->second : -1;
  };
  // The bikes the held joints join, found by body: through the bike a
  // body names as its own when that bike of the list has it, else by a
  // search of every body of the list.
  std::vector<std::pair<dBodyID, int>> owner;
  auto owner_of = [&](dBodyID body) {
    const int i = index_of((const bike*)dBodyGetData(body));
    if (i >= 0)
      for (dBodyID own : list[i]->bodies)
        if (own == body) return i;
    if (owner.empty()) {
      owner.reserve((size_t)n * BIKE_BODIES);
      for (int k = 0; k < n; k++)
        for (dBodyID b : list[k]->bodies) owner.push_back({b, k});
      std::sort(owner.begin(), owner.end());
    }
    auto it = std::lower_bound(owner.begin(), owner.end(), std::make_pair(body, -1));
    return it != owner.end() && it->first == body ? it->second : -1;
  };
  for (const physics_queued_contact& q : physics_held_joints()->contacts) {
    if (!q.first || !q.second) continue;
    int a = owner_of(q.first), b = owner_of(q.second);
    if (a < 0 || b < 0 || a == b) continue;
    if (a > b) std::swap(a, b);
    auto it = std::find_if(touches.begin(), touches.end(),
                           [&](const touch& t) { return t.a == list[a] && t.b == list[b]; });
    if (it == touches.end())
      touches.push_back({list[a], list[b], step_count});
    else
      it->step = step_count;
  }
  touches.erase(std::remove_if(touches.begin(), touches.end(),
                               [](const touch& t) { return step_count - t.step >= HOLD_STEPS; }),
                touches.end());
  std::vector<int> parent((size_t)n);
  for (int i = 0; i < n; i++) parent[(size_t)i] = i;
  for (const touch& t : touches) {
    const int a = index_of(t.a), b = index_of(t.b);
    if (a < 0 || b < 0) continue;
    const int ra = find_root(parent, a), rb = find_root(parent, b);
    // The root is the group's first bike in the list.
    if (ra != rb) parent[(size_t)std::max(ra, rb)] = std::min(ra, rb);
  }
  for (int i = 0; i < n; i++) move(list[i], home_world(list[find_root(parent, i)]));
  destroy_unused_worlds();
}

}  // namespace

void bike_world_gather(bike* const* list, int n) {
  gather(list, n);
  if (physics_world && n > 0) physics_make_held_joints();
}

void bike_world_forget(const bike* b, dWorldID lived_in) {
  if (world_record* w = record_of(lived_in)) w->residents--;
  for (world_record& w : worlds)
    if (w.home == b) w.home = nullptr;
  homes.erase(b);
  touches.erase(std::remove_if(touches.begin(), touches.end(), [&](const touch& t) { return t.a == b || t.b == b; }),
                touches.end());
  destroy_unused_worlds();
}

int bike_world_count() { return (int)worlds.size(); }

int bike_world_largest() {
  int most = 0;
  for (const world_record& w : worlds) most = std::max(most, w.residents);
  return most;
}

void bike_world_step(bike* const* list, int n) {
  gather(list, n);
  step_job& j = step();
  j.worlds.clear();
  j.groups.clear();
  if (physics_world) j.worlds.push_back(physics_world), j.groups.push_back(contact_group);
  // The worlds of groups first: one costs several lone bikes' worlds (the
  // solver's cost grows with the cube of its rows), and started last it
  // would keep every other thread waiting.
  std::vector<std::pair<int, dWorldID>>& order = j.order;
  order.clear();
  follow_settings();
  for (world_record& w : worlds)
    if (w.residents > 0) order.push_back({-w.residents, w.id});
  std::stable_sort(order.begin(), order.end(),
                   [](const std::pair<int, dWorldID>& a, const std::pair<int, dWorldID>& b) { return a.first < b.first; });
  for (const auto& w : order) j.worlds.push_back(w.second), j.groups.push_back(record_of(w.second)->joints);
  const int count = (int)j.worlds.size();
  // The held joints to their worlds; one whose world does not step (or
  // with no world, refused) is made here as before. A bike world's data
  // is its place in the step (0: not stepped), the game's world is first.
  for (world_record& w : worlds) dWorldSetData(w.id, nullptr);
  for (int i = physics_world ? 1 : 0; i < count; i++) dWorldSetData(j.worlds[(size_t)i], (void*)(intptr_t)(i + 1));
  if (j.joints.size() < (size_t)count) j.joints.resize((size_t)count);
  for (int i = 0; i < count; i++) j.joints[(size_t)i].clear();
  std::vector<physics_queued_contact>& held = physics_held_joints()->contacts;
  for (size_t k = 0; k < held.size(); k++) {
    const dWorldID w = contact_group ? physics_queued_world(held[k]) : nullptr;
    if (!w) continue;
    const int at = w == physics_world ? 0 : (int)(intptr_t)dWorldGetData(w) - 1;
    if (at >= 0 && at < count)
      j.joints[(size_t)at].push_back((int)k);
    else
      physics_make_queued_in(held[k], contact_group);
  }
  worker_pool& p = started_pool();
  p.run(&j, count, std::max(0, std::min(p.size(), count / WORLDS_PER_THREAD - 1)));
  held.clear();
  if (contact_group) dJointGroupEmpty(contact_group);
  step_count++;
}
