#pragma once
// A local HTTP server that serves one large file made up on the fly (a repeating
// pattern, so nothing is read from disk and the server is never the bottleneck) at
// /model.gguf, with range requests. It can be slowed down to keep a download running
// while something else is measured.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace bench {

class FileServer {
 public:
  // `bytesPerSecond` 0 serves as fast as the client reads.
  explicit FileServer(std::int64_t size, std::int64_t bytesPerSecond = 0);
  ~FileServer();
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  std::string url() const;
  // When the last request arrived (steady clock), and the bytes served in all.
  std::chrono::steady_clock::time_point lastRequestAt() const;
  std::int64_t bytesServed() const { return served_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::atomic<std::int64_t> served_{0};
};

}  // namespace bench
