/*
 * Runs the GTK main loop and carries jobs posted from other threads onto it. Jobs wait in a shared
 * queue, an idle source runs them in batches, and the queue's phase decides whether a post is
 * still accepted. init comes before run; exit delivers the exit events, closes the queue and quits
 * the loop, after which run finishes the remaining jobs and destroys the windows.
 */
#include "platform/gtk/gtk_backend.h"

#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>

#include "platform/exit_signals.h"
#include "platform/gtk/gtk_state.h"

namespace tolvo::platform {

namespace {

// Takes the whole queue under the lock and runs it without, so a job may itself post without
// deadlocking. wake_pending is cleared in the same locked step, so such a post attaches a new
// source.
gboolean run_jobs(gpointer data) {
  PostQueue& queue = **static_cast<std::shared_ptr<PostQueue>*>(data);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(queue.mutex);
    batch.swap(queue.jobs);
    queue.wake_pending = false;
  }
  for (auto& job : batch) {
    job();
    // Frees what the job captured before the next one runs, not when the batch ends.
    job = nullptr;
  }
  return G_SOURCE_REMOVE;
}

// Caller holds queue->mutex.
void wake_loop(const std::shared_ptr<PostQueue>& queue) {
  // Three posts in a row attach one source, whose single run takes all three jobs.
  if (queue->wake_pending) return;
  queue->wake_pending = true;
  g_autoptr(GSource) source = g_idle_source_new();
  // An idle source has a lower priority by default, and GTK's redraws would go ahead of the jobs.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_jobs, new std::shared_ptr<PostQueue>(queue), [](gpointer data) {
    delete static_cast<std::shared_ptr<PostQueue>*>(data);
  });
  g_source_attach(source, nullptr);
}

bool post_to(const std::shared_ptr<PostQueue>& queue, std::function<void()> job) {
  std::lock_guard lock(queue->mutex);
  if (queue->phase == PostQueue::Phase::Closing || queue->phase == PostQueue::Phase::Ended) {
    return false;
  }
  queue->jobs.push_back(std::move(job));
  // Before the loop runs, jobs only gather; run wakes it for them.
  if (queue->phase == PostQueue::Phase::Running) wake_loop(queue);
  return true;
}

gboolean on_exit_signal(gint, GIOCondition, gpointer backend) {
  // The watch fires for as long as the pipe holds bytes, so it has to be emptied.
  take_exit_signals();
  static_cast<GtkBackend*>(backend)->exit(0);
  return G_SOURCE_CONTINUE;
}

}  // namespace

GtkBackend::GtkBackend() : state_(std::make_unique<GtkState>()) {
  state_->end_with_last_window = [this] { exit(0); };
}

GtkBackend::~GtkBackend() {
  // A lookup still under way outlives the state and must not keep a pointer to it.
  forget_proxy_lookup(*state_);
  state_->instance.release();
}

std::expected<void, std::string> GtkBackend::init(const ApplicationContext& context) {
  // Desktops match windows to the desktop entry named after the identifier.
  g_set_prgname(context.config.identifier.c_str());
  g_set_application_name(context.config.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(std::string("the display could not be opened"));
  }
  setup_web_context(*state_, context.config.identifier);
  if (!state_->web_context) {
    return std::unexpected(std::string("the web engine could not be created"));
  }
  setup_automation(*state_, context);
  return {};
}

std::expected<void, std::string> GtkBackend::acquire_single_instance(std::string_view identifier) {
  auto dir = single_instance_dir(identifier);
  if (!dir) return std::unexpected("the single-instance guard cannot start: " + dir.error());
  auto role = state_->instance.claim(*dir, this_launch());
  if (!role) return std::unexpected("the single-instance guard cannot start: " + role.error());
  if (*role == InstanceRole::Second) {
    // _Exit does not flush stdio on Linux, so buffered output goes out first.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
  }
  GtkState* state = state_.get();
  state_->instance.listen([queue = state_->queue, state](Handover handover) {
    // Going through the queue brings the callback to the main thread, whichever thread the
    // handover arrives on.
    post_to(queue, [state, handover = std::move(handover)]() mutable {
      if (state->callbacks.second_instance) {
        state->callbacks.second_instance(std::move(handover.args), std::move(handover.cwd));
      }
    });
  });
  return {};
}

int GtkBackend::run(BackendCallbacks callbacks) {
  GtkState& state = *state_;
  state.callbacks = std::move(callbacks);
  state.exiting = false;
  state.exit_code.reset();
  if (!state.loop) state.loop.reset(g_main_loop_new(nullptr, FALSE));
  // Held since main began (or from here on, where main did not ask): one
  // that came before the loop ends it as soon as it runs.
  hold_exit_signals();
  if (int fd = exit_signal_fd(); fd >= 0) {
    state.signal_sources.push_back(g_unix_fd_add(fd, G_IO_IN, on_exit_signal, this));
  }
  {
    std::lock_guard lock(state.queue->mutex);
    state.queue->phase = PostQueue::Phase::Running;
    if (!state.queue->jobs.empty()) wake_loop(state.queue);
  }

  if (state.callbacks.started) state.callbacks.started();
  // started may already have called exit, and a quit issued before the loop runs would not stop
  // it.
  if (!state.exit_code) g_main_loop_run(state.loop.get());

  for (guint source : state.signal_sources) g_source_remove(source);
  state.signal_sources.clear();
  // What was posted before the exit still runs; what comes later is refused,
  // and dropping it releases anyone waiting for an answer.
  std::deque<std::function<void()>> late;
  {
    std::lock_guard lock(state.queue->mutex);
    late.swap(state.queue->jobs);
  }
  for (auto& job : late) {
    job();
    job = nullptr;
  }
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(state.queue->mutex);
    state.queue->phase = PostQueue::Phase::Ended;
    dropped.swap(state.queue->jobs);
  }
  // Cleared outside the lock, because a captured object's destructor may post and so take the same
  // mutex.
  dropped.clear();

  state.tearing_down = true;
  destroy_all_windows(state);
  state.tearing_down = false;
  state.instance.release();
  return state.exit_code.value_or(0);
}

bool GtkBackend::post(std::function<void()> job) { return post_to(state_->queue, std::move(job)); }

void GtkBackend::exit(int code) {
  GtkState& state = *state_;
  // A second call, even from within the ExitRequested event, does nothing, so the first code
  // stands.
  if (state.exiting || !state.loop) return;
  state.exiting = true;
  RunEvent requested{RunEvent::Kind::ExitRequested};
  requested.exit_code = code;
  state.run_event(requested);
  state.run_event(RunEvent{RunEvent::Kind::Exit});
  state.exit_code = code;
  {
    std::lock_guard lock(state.queue->mutex);
    state.queue->phase = PostQueue::Phase::Closing;
  }
  g_main_loop_quit(state.loop.get());
}

Url GtkBackend::asset_origin() const { return *Url::parse(kAssetOrigin); }

}  // namespace tolvo::platform
