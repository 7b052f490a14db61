// The world step and the bikes' collisions with the track before it.
// Owns the worker threads and the per-bike queues of contacts they fill.
//
// The rule: a worker takes one bike at a time and changes nothing but that
// bike's own contact state; the contacts it finds go to the bike's queue.
// The game thread then makes them bike by bike in list order, each bike's
// followed by its crash check and its statues, as one thread would do it,
// so the world gets the same joints in the same order and the race is the
// same to the last bit whatever the number of threads.
#include "bike/world_step.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bike/bike.h"
#include "bike/dynamics.h"
#include "bike/physics_guard.h"
#include "game/game.h"
#include "track/track.h"

namespace {

constexpr int BIKES_PER_THREAD = 8;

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
};

struct collide_job {
  bike* const* list = nullptr;
  int n = 0;
  alignas(64) std::atomic<int> next{0};
  std::vector<bike_result> results;
};

void run_job(collide_job* job) {
  for (int i; (i = job->next.fetch_add(1)) < job->n;) {
    bike_result& r = job->results[(size_t)i];
    physics_queue_contacts(&r.queue);
    r.hits = bike_collide_track_contacts(job->list[i]);
    physics_queue_contacts(nullptr);
  }
}

// Workers sleep between ticks, each on a wake-up of its own, so a job
// wakes only the workers it has work for; the game thread works beside
// them and waits until every one it woke has left the job.
struct worker_slot {
  std::mutex lock;
  std::condition_variable wake;
  unsigned go = 0;
  int stopping = 0;
  collide_job* job = nullptr;
};

struct worker_pool {
  std::vector<std::unique_ptr<worker_slot>> slots;
  std::vector<std::thread> threads;
  std::mutex lock;
  std::condition_variable done;
  int busy = 0;

  int size() const { return (int)threads.size(); }
  void start(int workers) {
    for (int i = 0; i < workers; i++) {
      slots.emplace_back(new worker_slot);
      worker_slot* slot = slots.back().get();
      threads.emplace_back([this, slot] { work(slot); });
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
  void work(worker_slot* slot) {
    unsigned seen = 0;
    for (;;) {
      collide_job* j;
      {
        std::unique_lock<std::mutex> hold(slot->lock);
        slot->wake.wait(hold, [&] { return slot->stopping || slot->go != seen; });
        if (slot->stopping) return;
        seen = slot->go;
        j = slot->job;
      }
      run_job(j);
      std::lock_guard<std::mutex> hold(lock);
      if (--busy == 0) done.notify_one();
    }
  }
  // The job on the game thread and the first `workers` workers.
  void run(collide_job* j, int workers) {
    {
      std::lock_guard<std::mutex> hold(lock);
      busy = workers;
    }
    for (int i = 0; i < workers; i++) {
      worker_slot* slot = slots[(size_t)i].get();
      {
        std::lock_guard<std::mutex> hold(slot->lock);
        slot->job = j;
        slot->go++;
      }
      slot->wake.notify_one();
    }
    run_job(j);
    std::unique_lock<std::mutex> hold(lock);
    done.wait(hold, [&] { return busy == 0; });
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

collide_job& job() {
  static collide_job j;
  return j;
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
  collide_job& j = job();
  j.list = list;
  j.n = n;
  j.next = 0;
  if (j.results.size() < (size_t)n) j.results.resize((size_t)n);
  worker_pool& p = pool();
  if (p.size() != bike_world_threads() - 1) {
    p.stop();
    p.start(bike_world_threads() - 1);
  }
  // A thread is woken for every few bikes only: waking one costs about as
  // much as colliding a bike or two.
  const int workers = std::min(p.size(), n / BIKES_PER_THREAD - 1);
  if (workers > 0)
    p.run(&j, workers);
  else
    run_job(&j);
  for (int i = 0; i < n; i++) {
    bike_result& r = j.results[(size_t)i];
    physics_make_queued_contacts(&r.queue);
    bike_collide_track_after(list[i], r.hits);
    track_collide_bike_with_statues(list[i]);
  }
}

void bike_world_step() {
  if (physics_world) dWorldStep(physics_world, TICK_SECONDS);
  if (contact_group) dJointGroupEmpty(contact_group);
}
