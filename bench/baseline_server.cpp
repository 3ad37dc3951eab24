// The baseline of the HTTP figures: a server on the same HTTP library as the engine that
// answers GET /health with a fixed body read from a file (the engine's own snapshot, so
// both send the same number of bytes). No gate, no state, no JSON writer: what is left is
// the library's cost of one request.
//
//   baseline_server PORT BODY_FILE
//
// Like the engine it serves every connection on a thread of its own (a pool wide enough
// for the benchmark's clients), keeps connections open between requests and turns
// Nagle's algorithm off.
#include <sys/socket.h>

#include <httplib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  int port = std::atoi(argv[1]);
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string body = ss.str();

  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  server.set_keep_alive_max_count(100000);
  server.set_keep_alive_timeout(60);
  // Without it every reply waits ~40 ms for a delayed ACK (headers and body go in two
  // sends); the engine sets it too, so the comparison is of the work, not of Nagle.
  server.set_tcp_nodelay(true);
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.Get("/health", [&body](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(body, "application/json; charset=utf-8");
  });
  if (!server.bind_to_port("127.0.0.1", port)) return 3;
  server.listen_after_bind();
  return 0;
}
