// Handing work to the UI thread through Tcl's event queue, and what the
// closing of the window does to requests that wait, run, or come later.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "gui/ui_dispatcher.h"
#include "window_fixture.h"

namespace tamblix::test {
namespace {

using gui::UiDispatcher;
using namespace std::chrono_literals;

class GuiDispatcherTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // As the window's construction does: Tcl sets up this thread's event
    // queue (and its lock) lazily, and a worker should find it made.
    pump();
  }

  std::shared_ptr<UiDispatcher> dispatcher = UiDispatcher::create();
  // Ends with the dispatcher closed, as the window's end does.
  void TearDown() override {
    dispatcher->close();
    dispatcher->wait_for_workers();
    WindowTest::TearDown();
  }
};

TEST_F(GuiDispatcherTest, WorkerCallsRunOnTheUiThreadInOrderAndReturnWhenDone) {
  const std::thread::id ui = std::this_thread::get_id();
  std::vector<int> order;  // touched on the UI thread only
  std::vector<bool> all_on_ui;
  std::atomic<bool> done{false};
  std::vector<bool> results;
  std::vector<std::size_t> seen_after_return;
  dispatcher->start_worker([&] {
    for (int i = 0; i < 20; ++i) {
      results.push_back(dispatcher->call([&, i] {
        order.push_back(i);
        all_on_ui.push_back(std::this_thread::get_id() == ui);
      }));
      // The call has finished: its effect is visible to the worker.
      dispatcher->call([&] { seen_after_return.push_back(order.size()); });
    }
    done = true;
  });
  ASSERT_TRUE(pump_until([&] { return done.load(); }));
  dispatcher->wait_for_workers();
  std::vector<int> expected(20);
  for (int i = 0; i < 20; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_EQ(all_on_ui, std::vector<bool>(20, true));
  EXPECT_EQ(results, std::vector<bool>(20, true));
  for (std::size_t i = 0; i < seen_after_return.size(); ++i) EXPECT_EQ(seen_after_return[i], i + 1);
}

TEST_F(GuiDispatcherTest, CallOnTheUiThreadRunsAtOncePostWaitsForTheLoop) {
  bool called = false;
  EXPECT_TRUE(dispatcher->call([&] { called = true; }));
  EXPECT_TRUE(called);
  bool posted = false;
  EXPECT_TRUE(dispatcher->post([&] { posted = true; }));
  EXPECT_FALSE(posted);
  ASSERT_TRUE(pump_until([&] { return posted; }));
}

TEST_F(GuiDispatcherTest, QueuedCallIsAbandonedWhenTheWindowCloses) {
  std::atomic<bool> ran{false};
  std::atomic<int> result{-1};
  dispatcher->start_worker([&] { result = dispatcher->call([&] { ran = true; }) ? 1 : 0; });
  // The UI thread handles no event meanwhile, so the call stays queued.
  while (dispatcher->queued_requests() == 0) std::this_thread::sleep_for(1ms);
  dispatcher->close();
  dispatcher->wait_for_workers();
  EXPECT_EQ(result, 0);
  pump();
  EXPECT_FALSE(ran.load());
  EXPECT_EQ(dispatcher->queued_requests(), 0U);
}

TEST_F(GuiDispatcherTest, RunningCallFinishesWhenTheWindowClosesInsideIt) {
  std::atomic<int> result{-1};
  std::atomic<bool> done{false};
  dispatcher->start_worker([&] {
    int on_stack = 0;
    result = dispatcher->call([&] {
      // Closing from inside the request (a repaint that handles the close):
      // the worker must still wait, as this keeps using its stack.
      dispatcher->close();
      std::this_thread::sleep_for(20ms);
      on_stack = 42;
    }) ? 1 : 0;
    EXPECT_EQ(on_stack, 42);
    done = true;
  });
  ASSERT_TRUE(pump_until([&] { return done.load(); }));
  dispatcher->wait_for_workers();
  EXPECT_EQ(result, 1);
}

TEST_F(GuiDispatcherTest, AfterCloseEveryRequestReturnsAtOnceWithoutRunning) {
  dispatcher->close();
  bool ran = false;
  EXPECT_FALSE(dispatcher->call([&] { ran = true; }));
  EXPECT_FALSE(dispatcher->post([&] { ran = true; }));
  std::atomic<int> worker_result{-1};
  dispatcher->start_worker([&] { worker_result = dispatcher->call([&] { ran = true; }) ? 1 : 0; });
  dispatcher->wait_for_workers();
  pump();
  EXPECT_FALSE(ran);
  EXPECT_EQ(worker_result, 0);
}

TEST_F(GuiDispatcherTest, PostedWorkIsDroppedAtClose) {
  std::atomic<bool> posted{false};
  bool ran = false;
  dispatcher->start_worker([&] { posted = dispatcher->post([&] { ran = true; }); });
  dispatcher->wait_for_workers();
  EXPECT_TRUE(posted.load());
  dispatcher->close();
  pump();
  EXPECT_FALSE(ran);
}

TEST_F(GuiDispatcherTest, WorkersAreCountedUntilTheirBodyEnds) {
  std::atomic<bool> release{false};
  for (int i = 0; i < 3; ++i)
    dispatcher->start_worker([&] {
      while (!release) std::this_thread::sleep_for(1ms);
    });
  EXPECT_EQ(dispatcher->workers_running(), 3);
  release = true;
  dispatcher->wait_for_workers();
  EXPECT_EQ(dispatcher->workers_running(), 0);
}

}  // namespace
}  // namespace tamblix::test
