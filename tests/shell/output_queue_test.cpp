#include "shell/output_queue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace ombrix {
namespace {

using namespace std::chrono_literals;

// A sink that stands for a pipe nobody reads until the test opens it.
class StalledSink {
 public:
  void write(std::string_view bytes) {
    std::unique_lock lock(mu_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    written_ += bytes;
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }
  void waitEntered(int n) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return entered_ >= n; });
  }
  std::string written() {
    std::lock_guard lock(mu_);
    return written_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool open_ = false;
  int entered_ = 0;
  std::string written_;
};

TEST(OutputQueue, AStalledSinkCostsLinesNeverTheCaller) {
  auto sink = std::make_shared<StalledSink>();
  OutputQueue queue(3, [sink](std::string_view b) { sink->write(b); });
  ASSERT_TRUE(queue.push("a\n"));
  sink->waitEntered(1);  // the writer now hangs on "a"
  EXPECT_TRUE(queue.push("b\n"));
  EXPECT_TRUE(queue.push("c\n"));
  EXPECT_TRUE(queue.push("d\n"));
  // The queue is full: further lines are dropped at once, however many.
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(queue.push("x\n"));
  EXPECT_EQ(queue.dropped(), 1000u);
  EXPECT_FALSE(queue.drain(50ms));  // gives up on a stalled sink

  sink->open();
  EXPECT_TRUE(queue.drain(10s));
  EXPECT_EQ(sink->written(), "a\nb\nc\nd\n");  // in order, nothing dropped that was queued
  EXPECT_TRUE(queue.push("e\n"));
  EXPECT_TRUE(queue.drain(10s));
  EXPECT_EQ(sink->written(), "a\nb\nc\nd\ne\n");
}

TEST(OutputQueue, AQueueMayGoWhileItsWriterIsStuck) {
  auto sink = std::make_shared<StalledSink>();
  {
    OutputQueue queue(2, [sink](std::string_view b) { sink->write(b); });
    queue.push("a\n");
    queue.push("b\n");
    sink->waitEntered(1);
  }
  sink->open();  // the writer finishes what was queued with the queue gone, then ends
  auto end = std::chrono::steady_clock::now() + 10s;
  while (sink->written() != "a\nb\n" && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  EXPECT_EQ(sink->written(), "a\nb\n");
}

TEST(OutputQueue, InPushDeliveryWritesBeforePushReturns) {
  std::string written;
  OutputQueue queue(
      1, [&](std::string_view b) { written += b; }, OutputQueue::Delivery::inPush);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(queue.push("l\n"));
  EXPECT_EQ(written, "l\nl\nl\n");
  EXPECT_TRUE(queue.drain(0ms));
}

}  // namespace
}  // namespace ombrix
