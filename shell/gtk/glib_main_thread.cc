/*
 * Runs posted functions on GLib's default main context, one source per job. A mutex-guarded set
 * tracks sources yet to run: post() adds one, its callback removes it, and close() takes and
 * destroys the rest.
 */
#include "shell/gtk/glib_main_thread.h"

#include <glib.h>

#include <mutex>
#include <unordered_set>
#include <utility>

namespace shell::gtk {

struct GlibMainThread::Queue {
  std::mutex mutex;
  bool open = true;
  std::unordered_set<GSource*> pending;
};

namespace {

struct Job {
  std::shared_ptr<GlibMainThread::Queue> queue;
  std::function<void()> work;
  GSource* source = nullptr;
};

}  // namespace

GlibMainThread::GlibMainThread() : owner_(std::this_thread::get_id()), queue_(std::make_shared<Queue>()) {}

GlibMainThread::~GlibMainThread() { close(); }

bool GlibMainThread::is_current() const { return std::this_thread::get_id() == owner_; }

void GlibMainThread::post(std::function<void()> work) {
  auto* queued = new Job{queue_, std::move(work)};
  GSource* source = g_idle_source_new();
  queued->source = source;
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* running = static_cast<Job*>(data);
        {
          std::lock_guard lock(running->queue->mutex);
          // Delisted before the work runs, so a close() called from the work leaves this source
          // alone.
          running->queue->pending.erase(running->source);
        }
        std::function<void()> job = std::move(running->work);
        if (job) job();
        return G_SOURCE_REMOVE;
      },
      queued, [](gpointer data) { delete static_cast<Job*>(data); });
  {
    std::lock_guard lock(queue_->mutex);
    if (!queue_->open) {
      g_source_unref(source);  // frees the job unrun
      return;
    }
    // Listed and attached under one lock, so close() never meets a source that is listed but not
    // attached.
    queue_->pending.insert(source);
    g_source_attach(source, nullptr);
  }
  g_source_unref(source);
}

void GlibMainThread::close() {
  std::unordered_set<GSource*> pending;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->open = false;
    pending.swap(queue_->pending);
    // Keeps the pointer valid if the loop drops its own reference after the lock is released.
    for (GSource* source : pending) g_source_ref(source);
  }
  // Done unlocked: freeing a job destroys its captures, whose destructors may call post().
  for (GSource* source : pending) {
    g_source_destroy(source);
    g_source_unref(source);
  }
}

}  // namespace shell::gtk
