#pragma once
// An HTTPS server on an ephemeral loopback port with a certificate that nobody trusts,
// serving one body for every GET: what a tampering middlebox looks like to the engine.
#include <memory>
#include <string>

namespace ombrix::testing {

class TlsFileServer {
 public:
  TlsFileServer(const std::string& certPath, const std::string& keyPath, std::string body);
  ~TlsFileServer();
  TlsFileServer(const TlsFileServer&) = delete;
  TlsFileServer& operator=(const TlsFileServer&) = delete;
  int port() const { return port_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace ombrix::testing
