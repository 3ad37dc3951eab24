#pragma once
// A stand-in for llama-server's /completion on an ephemeral loopback port, for tests that
// run in-process and need no fixed port. Each reply is scripted by the test; bodies and
// the most requests seen at once are recorded.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ombrix::generation::testing {

class LocalChild {
 public:
  using Script = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit LocalChild(Script script) : script_(std::move(script)) {
    server_.Post("/completion", [this](const httplib::Request& req, httplib::Response& res) {
      int now = ++inFlight_;
      {
        std::lock_guard lock(mu_);
        bodies_.push_back(req.body);
        maxInFlight_ = std::max(maxInFlight_, now);
      }
      script_(req, res);
      --inFlight_;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop() that came before the accept loop started would be missed.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LocalChild() {
    server_.stop();
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/completion"; }
  std::vector<std::string> bodies() {
    std::lock_guard lock(mu_);
    return bodies_;
  }
  int maxInFlight() {
    std::lock_guard lock(mu_);
    return maxInFlight_;
  }

  // A script that answers every request with this JSON body.
  static Script replying(std::string body, int status = 200) {
    return [body, status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    };
  }

 private:
  Script script_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<int> inFlight_{0};
  std::mutex mu_;  // guards bodies_ and maxInFlight_
  std::vector<std::string> bodies_;
  int maxInFlight_ = 0;
};

}  // namespace ombrix::generation::testing
