/*
 * Serves one generated file over loopback HTTP from a thread the constructor starts. The route
 * handler notes the request time under a mutex, then hands the library a content provider, which
 * is called repeatedly with an offset and copies slices of one shared pattern to the socket. Each
 * successful write adds to an atomic byte count, so that count can be read while a download runs.
 * The constructor returns once the server is running, and the destructor stops it before joining
 * the thread.
 */
#include "support/file_server.h"

#include <httplib.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace bench {
namespace {

constexpr size_t period = 1 << 20;  // the pattern repeats every MiB
constexpr size_t chunk = 1 << 20;   // bytes handed to the socket per call

// Two periods back to back, so any offset can take a whole chunk from one place.
const std::vector<char>& pattern() {
  static const std::vector<char> bytes = [] {
    std::vector<char> b(period + chunk);
    std::uint32_t x = 2463534242u;
    for (auto& c : b) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x);
    }
    // The engine installs only a file that begins as a GGUF model does.
    std::copy_n("GGUF", 4, b.begin());
    // Copied after the GGUF mark is written, so both periods are identical. The largest start,
    // 1048575, plus a full chunk of 1048576 ends at 2097151, inside the 2097152 bytes.
    std::copy(b.begin(), b.begin() + chunk, b.begin() + period);
    return b;
  }();
  return bytes;
}

}  // namespace

struct FileServer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = -1;
  std::mutex mu;
  std::chrono::steady_clock::time_point lastRequest;  // guarded by mu
};

FileServer::FileServer(std::int64_t size, std::int64_t bytesPerSecond) : impl_(std::make_unique<Impl>()) {
  // Builds the pattern now, so the first request does not spend time on it.
  pattern();
  impl_->server.new_task_queue = [] { return new httplib::ThreadPool(8); };
  impl_->server.Get("/model.gguf", [this, size, bytesPerSecond](const httplib::Request&, httplib::Response& res) {
    {
      std::lock_guard lock(impl_->mu);
      impl_->lastRequest = std::chrono::steady_clock::now();
    }
    res.set_content_provider(static_cast<size_t>(size), "application/octet-stream",
                             [this, bytesPerSecond](size_t offset, size_t length, httplib::DataSink& sink) {
                               // Slow mode uses 64 KiB pieces to spread the pauses: at 1000000
                               // bytes per second, each is followed by 65536 microseconds of
                               // sleep.
                               size_t n = std::min(length, bytesPerSecond > 0 ? size_t{64 << 10} : chunk);
                               if (!sink.write(pattern().data() + offset % period, n)) return false;
                               served_ += static_cast<std::int64_t>(n);
                               if (bytesPerSecond > 0) {
                                 std::this_thread::sleep_for(std::chrono::microseconds(static_cast<std::int64_t>(n) *
                                                                                       1000000 / bytesPerSecond));
                               }
                               return true;
                             });
  });
  // Binding before the thread starts means the port is already known when url() is called.
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FileServer::~FileServer() {
  impl_->server.stop();
  impl_->thread.join();
}

std::string FileServer::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port) + "/model.gguf"; }

std::chrono::steady_clock::time_point FileServer::lastRequestAt() const {
  std::lock_guard lock(impl_->mu);
  return impl_->lastRequest;
}

}  // namespace bench
