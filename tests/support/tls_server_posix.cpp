/*
 * Runs an httplib TLS server on its own thread, answering each GET with the same body and counting
 * it, and makes the certificate by running openssl through the shell.
 */
#include "support/tls_server.h"

#include <httplib.h>

#include <cstdlib>
#include <thread>

namespace ombrix::testing {

struct TlsFileServer::Impl {
  Impl(const std::string& cert, const std::string& key) : server(cert.c_str(), key.c_str()) {}
  httplib::SSLServer server;
  std::thread thread;
};

TlsFileServer::TlsFileServer(const std::string& certPath, const std::string& keyPath, std::string body)
    : impl_(std::make_unique<Impl>(certPath, keyPath)) {
  impl_->server.Get(".*", [this, body](const httplib::Request&, httplib::Response& res) {
    ++served_;
    res.set_content(body, "application/octet-stream");
  });
  // Bound before the thread starts, so port() is right as soon as the constructor returns.
  port_ = impl_->server.bind_to_any_port("127.0.0.1");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
}

TlsFileServer::~TlsFileServer() {
  impl_->server.stop();
  // stop() ends the listen loop; the join must follow, as destroying a joinable thread ends the
  // program.
  impl_->thread.join();
}

bool makeUntrustedCertificate(const std::string& certPath, const std::string& keyPath) {
  std::string cmd =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
      "subjectAltName=IP:127.0.0.1 -keyout " +
      keyPath + " -out " + certPath + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace ombrix::testing
