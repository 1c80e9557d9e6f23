// Hands work from other threads to the UI thread, the only thread that may
// touch Tk. A request travels as a Tcl event queued on the UI thread's
// event queue (Tcl_ThreadQueueEvent, then Tcl_ThreadAlert to wake its
// notifier at once); the UI thread runs it from its event loop or from any
// `update`. Once the window is closed, every request still waiting in the
// queue is abandoned and every later one is refused at once, so no worker
// ever waits for a window that is gone.
#pragma once

#include <tcl.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tamblix::gui {

class UiDispatcher {
 public:
  // Made on the UI thread; that thread is the one requests run on.
  static std::shared_ptr<UiDispatcher> create();
  ~UiDispatcher();
  UiDispatcher(const UiDispatcher&) = delete;
  UiDispatcher& operator=(const UiDispatcher&) = delete;

  bool on_ui_thread() const;

  // Runs fn on the UI thread and returns once it has run: at once when
  // called on the UI thread itself, else queued while the caller waits.
  // Returns false, without running fn, when the window is closed or closes
  // before fn starts. Once fn has started, the caller waits for its end
  // (fn may use the caller's stack).
  bool call(const std::function<void()>& fn);

  // Queues fn for the UI thread without waiting (also from the UI thread
  // itself: it then runs at the next round of the event loop). Returns
  // false when the window is already closed; fn is then dropped.
  bool post(std::function<void()> fn);

  // UI thread: the window is gone. Abandons queued requests and refuses new ones.
  void close();
  bool closed() const;
  // Requests queued and not yet started.
  std::size_t queued_requests() const;

  // Worker threads: runs body on a new thread and counts it until body has
  // returned. Nobody waits for a body; threads whose body is over are joined
  // at the next start and by wait_for_workers, so that each has fully ended
  // (its libraries' thread-exit handlers included) before the process ends.
  // Throws std::system_error when no thread can be made.
  void start_worker(std::function<void()> body);
  int workers_running() const;
  // Waits until every worker started here has ended.
  void wait_for_workers();

 private:
  struct Request;
  UiDispatcher();
  static int event_proc(Tcl_Event* event, int flags);
  static int delete_matching(Tcl_Event* event, ClientData dispatcher);
  // Queues under mutex_; false when closed.
  bool enqueue(const std::shared_ptr<Request>& request);
  void run(Request& request);

  Tcl_ThreadId ui_thread_;
  std::weak_ptr<UiDispatcher> self_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  std::vector<std::shared_ptr<Request>> queued_;

  // Shared with the worker threads, which never hold the dispatcher itself.
  struct WorkerCount {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
  };
  void join_threads();
  std::shared_ptr<WorkerCount> workers_ = std::make_shared<WorkerCount>();
  std::mutex threads_mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace tamblix::gui
