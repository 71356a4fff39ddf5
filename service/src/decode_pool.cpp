#include "decode_pool.hpp"

#include <stdexcept>

namespace lumora::service {

struct DecodePool::Job {
  std::int64_t cost;
  std::function<void()> work;
  std::function<void()> done;
  std::shared_ptr<Liveness> liveness;
};

DecodePool::DecodePool(Limits limits)
    : limits_(limits), liveness_(std::make_shared<Liveness>(Liveness{this})) {
  GError* err = nullptr;
  threads_ = g_thread_pool_new(&DecodePool::run_job, nullptr, limits_.workers, FALSE, &err);
  if (!threads_) {
    const std::string why = err ? err->message : "thread pool";
    if (err) g_error_free(err);
    throw std::runtime_error(why);
  }
}

DecodePool::~DecodePool() {
  liveness_->pool = nullptr;
  for (Job* job : queue_) delete job;
  // Waits for the decodes under way; their results are then dropped on the main loop.
  g_thread_pool_free(threads_, FALSE, TRUE);
}

DecodePool::Admission DecodePool::submit(std::int64_t cost, std::function<void()> work,
                                         std::function<void()> done) {
  if (cost > limits_.memory_bytes) return Admission::too_costly;
  if (queue_.size() >= limits_.queue) return Admission::queue_full;
  queue_.push_back(new Job{cost, std::move(work), std::move(done), liveness_});
  start_what_fits();
  return Admission::queued;
}

void DecodePool::start_what_fits() {
  // First come, first served: a large job at the head waits for room rather than being passed
  // by small ones for ever.
  while (running_ < limits_.workers && !queue_.empty()) {
    Job* job = queue_.front();
    if (running_ > 0 && reserved_ + job->cost > limits_.memory_bytes) break;
    queue_.pop_front();
    ++running_;
    reserved_ += job->cost;
    g_thread_pool_push(threads_, job, nullptr);
  }
}

void DecodePool::run_job(gpointer data, gpointer) {
  auto* job = static_cast<Job*>(data);
  try {
    job->work();
  } catch (...) {
    // The work records its own failure in its data; nothing may leave the thread.
  }
  g_idle_add(&DecodePool::finish_job, job);
}

gboolean DecodePool::finish_job(gpointer data) {
  std::unique_ptr<Job> job(static_cast<Job*>(data));
  DecodePool* pool = job->liveness->pool;
  if (!pool) return G_SOURCE_REMOVE;
  --pool->running_;
  pool->reserved_ -= job->cost;
  try {
    job->done();
  } catch (...) {
    // done answers its request itself; an exception must not cross into the main loop.
  }
  pool->start_what_fits();
  return G_SOURCE_REMOVE;
}

}  // namespace lumora::service
