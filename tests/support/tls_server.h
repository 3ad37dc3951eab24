#pragma once
// An HTTPS server on an ephemeral loopback port with a certificate that nobody trusts,
// serving one body for every GET: what a tampering middlebox looks like to the engine.
#include <atomic>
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
  // Requests answered: only those whose TLS handshake succeeded get this far.
  int served() const { return served_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  std::atomic<int> served_{0};
};

// Writes a fresh self-signed certificate for 127.0.0.1 and its key (with the system's
// openssl); false when that fails.
bool makeUntrustedCertificate(const std::string& certPath, const std::string& keyPath);

}  // namespace ombrix::testing
