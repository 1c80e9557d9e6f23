#include "gui/ui_dispatcher.h"

#include <algorithm>
#include <iostream>
#include <thread>

namespace tamblix::gui {

struct UiDispatcher::Request {
  enum class State { Queued, Running, Done, Abandoned };
  std::function<void()> fn;
  State state = State::Queued;
  // Keeps the dispatcher alive while the request sits in Tcl's queue.
  std::shared_ptr<UiDispatcher> owner;
};

namespace {

// Allocated with ckalloc and freed by Tcl, so it holds plain data only: a
// pointer to a heap-held reference to the request.
struct PostedEvent {
  Tcl_Event header;
  void* request;
};

}  // namespace

UiDispatcher::UiDispatcher() : ui_thread_(Tcl_GetCurrentThread()) {}

UiDispatcher::~UiDispatcher() { join_threads(); }

std::shared_ptr<UiDispatcher> UiDispatcher::create() {
  std::shared_ptr<UiDispatcher> dispatcher(new UiDispatcher());
  dispatcher->self_ = dispatcher;
  return dispatcher;
}

bool UiDispatcher::on_ui_thread() const { return Tcl_GetCurrentThread() == ui_thread_; }

bool UiDispatcher::closed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

bool UiDispatcher::enqueue(const std::shared_ptr<Request>& request) {
  if (closed_) return false;
  auto* event = reinterpret_cast<PostedEvent*>(ckalloc(sizeof(PostedEvent)));
  event->header.proc = &UiDispatcher::event_proc;
  event->header.nextPtr = nullptr;
  event->request = new std::shared_ptr<Request>(request);
  queued_.push_back(request);
  Tcl_ThreadQueueEvent(ui_thread_, &event->header, TCL_QUEUE_TAIL);
  // Without the alert the UI thread would notice the event only at its
  // next X event.
  Tcl_ThreadAlert(ui_thread_);
  return true;
}

bool UiDispatcher::call(const std::function<void()>& fn) {
  if (on_ui_thread()) {
    if (closed()) return false;
    fn();
    return true;
  }
  auto request = std::make_shared<Request>();
  request->fn = fn;
  request->owner = self_.lock();
  std::unique_lock<std::mutex> lock(mutex_);
  if (!enqueue(request)) return false;
  changed_.wait(lock, [&] {
    return request->state == Request::State::Done || request->state == Request::State::Abandoned;
  });
  return request->state == Request::State::Done;
}

bool UiDispatcher::post(std::function<void()> fn) {
  auto request = std::make_shared<Request>();
  request->fn = std::move(fn);
  request->owner = self_.lock();
  std::lock_guard<std::mutex> lock(mutex_);
  return enqueue(request);
}

int UiDispatcher::event_proc(Tcl_Event* event, int) {
  auto* posted = reinterpret_cast<PostedEvent*>(event);
  auto* holder = static_cast<std::shared_ptr<Request>*>(posted->request);
  posted->request = nullptr;
  std::shared_ptr<Request> request = std::move(*holder);
  delete holder;
  if (request) request->owner->run(*request);
  return 1;
}

void UiDispatcher::run(Request& request) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = std::find_if(queued_.begin(), queued_.end(),
                              [&](const std::shared_ptr<Request>& queued) { return queued.get() == &request; });
    if (found != queued_.end()) queued_.erase(found);
    if (request.state != Request::State::Queued) return;
    request.state = Request::State::Running;
  }
  try {
    request.fn();
  } catch (const std::exception& error) {
    if (!closed()) std::cerr << "tamblix-client: window error: " << error.what() << '\n';
  } catch (...) {
    if (!closed()) std::cerr << "tamblix-client: window error: unexpected failure\n";
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    request.state = Request::State::Done;
  }
  changed_.notify_all();
}

int UiDispatcher::delete_matching(Tcl_Event* event, ClientData dispatcher) {
  if (event->proc != &UiDispatcher::event_proc) return 0;
  auto* posted = reinterpret_cast<PostedEvent*>(event);
  auto* holder = static_cast<std::shared_ptr<Request>*>(posted->request);
  if (!holder || !*holder || (*holder)->owner.get() != dispatcher) return 0;
  delete holder;
  posted->request = nullptr;
  return 1;
}

void UiDispatcher::close() {
  std::vector<std::shared_ptr<Request>> abandoned;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    closed_ = true;
    // Only requests that have not started are abandoned: one that is
    // running (this close may come from inside its `update`) still uses
    // its caller's stack, and its caller waits for its end.
    for (auto& request : queued_) request->state = Request::State::Abandoned;
    abandoned.swap(queued_);
  }
  changed_.notify_all();
  if (on_ui_thread()) Tcl_DeleteEvents(&UiDispatcher::delete_matching, this);
}

std::size_t UiDispatcher::queued_requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queued_.size();
}

void UiDispatcher::start_worker(std::function<void()> body) {
  // Every earlier body is over (one attempt at a time): their threads end
  // now, if they have not already.
  if (workers_running() == 0) join_threads();
  {
    std::lock_guard<std::mutex> lock(workers_->mutex);
    ++workers_->running;
  }
  try {
    std::thread thread([count = workers_, body = std::move(body)]() mutable {
      try {
        body();
      } catch (...) {
      }
      body = nullptr;  // its captures go before the count says the worker is done
      {
        std::lock_guard<std::mutex> lock(count->mutex);
        --count->running;
      }
      count->ended.notify_all();
    });
    std::lock_guard<std::mutex> lock(threads_mutex_);
    threads_.push_back(std::move(thread));
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(workers_->mutex);
      --workers_->running;
    }
    throw;
  }
}

int UiDispatcher::workers_running() const {
  std::lock_guard<std::mutex> lock(workers_->mutex);
  return workers_->running;
}

void UiDispatcher::wait_for_workers() {
  {
    std::unique_lock<std::mutex> lock(workers_->mutex);
    workers_->ended.wait(lock, [&] { return workers_->running == 0; });
  }
  join_threads();
}

void UiDispatcher::join_threads() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(threads_mutex_);
    threads.swap(threads_);
  }
  for (std::thread& thread : threads) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else if (thread.joinable()) {
      thread.join();
    }
  }
}

}  // namespace tamblix::gui
