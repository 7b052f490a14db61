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

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "bike/bike.h"
#include "bike/dynamics.h"
#include "bike/physics_guard.h"
#include "game/game.h"
#include "track/track.h"

namespace {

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

// Workers sleep between ticks; the game thread works beside them and waits
// until every one has left the job.
struct worker_pool {
  std::mutex lock;
  std::condition_variable wake, done;
  std::vector<std::thread> threads;
  unsigned generation = 0;
  int busy = 0;
  int stopping = 0;
  collide_job* job = nullptr;

  void start(int workers) {
    stopping = 0;
    // A new worker waits for the next job, not one that went before it.
    const unsigned now = generation;
    for (int i = 0; i < workers; i++) threads.emplace_back([this, now] { work(now); });
  }
  void stop() {
    {
      std::lock_guard<std::mutex> hold(lock);
      stopping = 1;
    }
    wake.notify_all();
    for (std::thread& t : threads) t.join();
    threads.clear();
  }
  void work(unsigned seen) {
    for (;;) {
      collide_job* j;
      {
        std::unique_lock<std::mutex> hold(lock);
        wake.wait(hold, [&] { return stopping || generation != seen; });
        if (stopping) return;
        seen = generation;
        j = job;
      }
      run_job(j);
      std::lock_guard<std::mutex> hold(lock);
      if (--busy == 0) done.notify_one();
    }
  }
  void run(collide_job* j) {
    {
      std::lock_guard<std::mutex> hold(lock);
      job = j;
      busy = (int)threads.size();
      generation++;
    }
    wake.notify_all();
    run_job(j);
    std::unique_lock<std::mutex> hold(lock);
    done.wait(hold, [&] { return busy == 0; });
    job = nullptr;
  }
  ~worker_pool() { stop(); }
};

int thread_count = 0;  // 0: not chosen yet

worker_pool& pool() {
  static worker_pool p;
  return p;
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
  const int workers = bike_world_threads() - 1;
  if ((int)p.threads.size() != workers) {
    p.stop();
    p.start(workers);
  }
  if (workers > 0 && n > 1)
    p.run(&j);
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
