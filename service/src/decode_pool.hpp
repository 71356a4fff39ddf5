// Picture decoding off the main loop, bounded three ways: at most `workers` decodes at once, a
// queue of limited length behind them, and a memory budget shared by the decodes that run (each
// job states its cost up front). A job's result comes back on the main loop, where the store
// lives, so the work itself must touch nothing but its own data.
#pragma once

#include <glib.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

namespace lumora::service {

class DecodePool {
 public:
  struct Limits {
    int workers = 2;
    std::int64_t memory_bytes = 256LL * 1024 * 1024;
    std::size_t queue = 16;
  };
  enum class Admission { queued, too_costly, queue_full };

  explicit DecodePool(Limits limits);
  ~DecodePool();
  DecodePool(const DecodePool&) = delete;
  DecodePool& operator=(const DecodePool&) = delete;

  // work runs on a worker thread; done then runs on the main loop (not at all if the pool is
  // gone by then). A job costlier than the whole budget is never queued.
  Admission submit(std::int64_t cost, std::function<void()> work, std::function<void()> done);

  int running() const { return running_; }
  std::size_t queued() const { return queue_.size(); }

 private:
  struct Job;
  struct Liveness {
    DecodePool* pool;
  };
  static void run_job(gpointer job, gpointer);
  static gboolean finish_job(gpointer job);
  void start_what_fits();

  Limits limits_;
  GThreadPool* threads_ = nullptr;
  std::deque<Job*> queue_;
  int running_ = 0;
  std::int64_t reserved_ = 0;
  std::shared_ptr<Liveness> liveness_;
};

}  // namespace lumora::service
