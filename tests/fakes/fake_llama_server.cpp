// A stand-in for llama-server, built with the tests as build/tests/fake_llama_server.
//
// It takes the real command line (-m MODEL -c CTX -t THREADS -np SLOTS --host HOST
// --port PORT; other arguments are ignored), listens on --host/--port (default
// 127.0.0.1:8768) and answers GET /health and POST /completion. It exits with status 3
// when it cannot bind, like a server whose port is taken. The names it reads (arguments,
// routes, the key's variable and header) are llama-server's own, as its server README
// and common/arg.cpp give them, so an engine that spells one differently fails here too.
//
// It is steered by environment variables, which it inherits from the engine. Settings
// marked (*) may also come from a control file: when FAKE_LLAMA_CONTROL names a file, it
// is re-read on every request and a line NAME=VALUE there overrides the variable NAME,
// so a test can change the behaviour of a child that is already running.
//
//   FAKE_LLAMA_INFO=path            At start, before anything else, writes facts about
//                                   this process to path (complete when it appears):
//                                   the lines of process_facts.h, first "pid N", then
//                                   one "arg VALUE" line per argument, in UTF-8.
//   FAKE_LLAMA_HEALTH_DELAY_MS=N    /health answers 503 for N ms after start, then 200.
//   FAKE_LLAMA_NEVER_READY=1 (*)    /health always answers 503.
//   FAKE_LLAMA_HEALTH_HANG=1 (*)    /health never answers (the connection stays open).
//   FAKE_LLAMA_HEALTH_LOG=path      the status of each /health answer (200, 503) is appended
//                                   to path as a line once the answer is sent: a test sees
//                                   the engine waiting for the model to load.
//   FAKE_LLAMA_EXIT_AFTER_MS=N      exits by itself (status 0) N ms after start.
//   FAKE_LLAMA_RECORD_DIR=dir       each /completion body is written, byte for byte, to
//                                   dir/completion-K.json, K = 1, 2, ... (counted from the
//                                   files already there, so a restarted child continues).
//   FAKE_LLAMA_REPLY=kind (*)       the /completion reply:
//                                     content      {"content":TEXT,"stop":true,...} (default)
//                                     no-content   an object without "content"
//                                     null-content {"content":null}
//                                     not-json     a body that is not JSON
//                                     oversized    {"content":"xxx..."} of FAKE_LLAMA_OVERSIZE_BYTES
//                                                  bytes in all (default 2 MiB + 1)
//                                     raw          FAKE_LLAMA_RAW_BODY, verbatim
//                                     die          the process exits at once, no reply
//   FAKE_LLAMA_CONTENT=text (*)     TEXT for "content" (default {}).
//   FAKE_LLAMA_RAW_BODY=bytes (*)   the body for "raw".
//   FAKE_LLAMA_OVERSIZE_BYTES=N (*) the body size for "oversized".
//   FAKE_LLAMA_REPLY_DELAY_MS=N (*) waits N ms before answering /completion.
//   FAKE_LLAMA_STATUS=N (*)         the HTTP status of /completion replies (default 200).
//   FAKE_LLAMA_LEFT_LOG=path (*)    /completion replies are streamed: a blank every 50 ms
//                                   while the delay runs, then the body. A client that
//                                   closes the connection meanwhile is noticed by the
//                                   failed write, and the completion's K (as in
//                                   FAKE_LLAMA_RECORD_DIR) is appended to path as a line.
//   LLAMA_API_KEY=key               the variable llama-server reads its --api-key from (and
//                                   the only name this stand-in reads a key from):
//                                   /completion without the header "Authorization: Bearer
//                                   key" gets 401; /health stays open. Unlike llama-server,
//                                   which runs open without a key, this stand-in refuses
//                                   every completion then: the engine must never run a
//                                   child without one.
//   LLAMA_ARG_API_KEY=anything      a name llama-server does not read (only the key file has
//                                   the LLAMA_ARG_ form): a child handed it would run with
//                                   no key, so this stand-in refuses to start (status 4).
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "platform/platform.h"
#include "process_facts.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const Clock::time_point started = Clock::now();

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string fromControlFile(const std::string& name, bool& found) {
  std::string path = env("FAKE_LLAMA_CONTROL");
  found = false;
  if (path.empty()) return "";
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, name.size() + 1, name + "=") == 0) {
      found = true;
      return line.substr(name.size() + 1);
    }
  }
  return "";
}

// A (*) setting: the control file first, then the environment; the fallback when neither
// has it.
std::string setting(const char* name, const char* fallback = "") {
  bool found = false;
  std::string v = fromControlFile(name, found);
  if (found) return v;
  const char* fromEnv = std::getenv(name);
  return fromEnv ? fromEnv : fallback;
}

long number(const std::string& s, long fallback) {
  if (s.empty()) return fallback;
  return std::strtol(s.c_str(), nullptr, 10);
}

void pause(long ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Must run before this process opens anything, so "fds" shows only what was inherited.
void writeInfo(int argc, char** argv) {
  std::string path = env("FAKE_LLAMA_INFO");
  if (path.empty()) return;
  std::ostringstream out;
  out << ombrix::fakes::processFacts();
  for (const auto& arg : ombrix::fakes::commandArguments(argc, argv)) out << "arg " << arg << "\n";
  std::string tmp = path + ".tmp";
  std::ofstream(tmp, std::ios::binary) << out.str();
  fs::rename(tmp, path);
}

struct Options {
  std::string host = "127.0.0.1";
  int port = 8768;
};

Options parseArgs(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; ++i) {
    std::string a = argv[i];
    if (a == "--host")
      o.host = argv[++i];
    else if (a == "--port")
      o.port = std::atoi(argv[++i]);
  }
  return o;
}

// Returns the body's K; 0 when nothing is recorded.
int record(const std::string& body) {
  std::string dir = env("FAKE_LLAMA_RECORD_DIR");
  if (dir.empty()) return 0;
  int count = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("completion-", 0) == 0 && name.size() > 5 && name.substr(name.size() - 5) == ".json") ++count;
  }
  std::string path = dir + "/completion-" + std::to_string(count + 1) + ".json";
  std::ofstream(path + ".tmp", std::ios::binary) << body;
  fs::rename(path + ".tmp", path, ec);
  return count + 1;
}

std::string completionBody(const std::string& kind) {
  using ombrix::json::Record;
  using ombrix::json::writeJson;
  if (kind == "no-content") return writeJson(Record{{"stop", true}, {"tokens_predicted", 0}});
  if (kind == "null-content") return writeJson(Record{{"content", nullptr}});
  if (kind == "not-json") return "<html>esto no es JSON</html>";
  if (kind == "raw") return setting("FAKE_LLAMA_RAW_BODY");
  if (kind == "oversized") {
    long size = number(setting("FAKE_LLAMA_OVERSIZE_BYTES"), 2 * 1024 * 1024 + 1);
    long filler = size > 14 ? size - 14 : 0;  // {"content":""} is 14 bytes
    return writeJson(Record{{"content", std::string(static_cast<size_t>(filler), 'x')}});
  }
  std::string content = setting("FAKE_LLAMA_CONTENT", "{}");
  return writeJson(Record{{"content", content}, {"stop", true}, {"tokens_predicted", 1}});
}

void health(const httplib::Request&, httplib::Response& res) {
  if (setting("FAKE_LLAMA_HEALTH_HANG") == "1") {
    for (;;) pause(3600 * 1000);
  }
  auto since = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  bool ready = setting("FAKE_LLAMA_NEVER_READY") != "1" && since >= number(env("FAKE_LLAMA_HEALTH_DELAY_MS"), 0);
  res.status = ready ? 200 : 503;
  res.set_content(ready ? R"({"status":"ok"})" : R"({"error":{"code":503,"message":"Loading model"}})",
                  "application/json");
}

// Blanks lead JSON harmlessly, and each one is a write that fails once the client has
// closed its end: the server's way of seeing a client leave while it works.
void streamWatchingClient(httplib::Response& res, long delay, std::string body, std::string leftLog, int k) {
  res.set_chunked_content_provider("application/json", [=](size_t, httplib::DataSink& sink) {
    auto noteLeft = [&] {
      std::ofstream(leftLog, std::ios::app | std::ios::binary) << k << "\n";  // "\n" alone on Windows too
      return false;
    };
    for (auto until = Clock::now() + std::chrono::milliseconds(delay); Clock::now() < until;) {
      if (!sink.write(" ", 1)) return noteLeft();
      pause(50);
    }
    if (!sink.write(body.data(), body.size())) return noteLeft();
    sink.done();
    return true;
  });
}

void completion(const httplib::Request& req, httplib::Response& res) {
  std::string key = env("LLAMA_API_KEY");
  if (key.empty() || req.get_header_value("Authorization") != "Bearer " + key) {
    res.status = 401;
    res.set_content(R"({"error":{"code":401,"message":"Invalid API Key"}})", "application/json");
    return;
  }
  // Read before the body is recorded, so a test that sees the record may change the
  // control file for the next request without touching this one.
  long delay = number(setting("FAKE_LLAMA_REPLY_DELAY_MS"), 0);
  std::string kind = setting("FAKE_LLAMA_REPLY");
  std::string leftLog = setting("FAKE_LLAMA_LEFT_LOG");
  int k = record(req.body);
  res.status = static_cast<int>(number(setting("FAKE_LLAMA_STATUS"), 200));
  if (!leftLog.empty()) return streamWatchingClient(res, delay, completionBody(kind), leftLog, k);
  pause(delay);
  if (kind == "die") std::_Exit(1);
  res.set_content(completionBody(kind), "application/json");
}

}  // namespace

int main(int argc, char** argv) {
  writeInfo(argc, argv);
  if (std::getenv("LLAMA_ARG_API_KEY")) {
    std::fprintf(stderr, "LLAMA_ARG_API_KEY is not read by llama-server; its key variable is LLAMA_API_KEY\n");
    return 4;
  }
  Options options = parseArgs(argc, argv);
  if (long after = number(env("FAKE_LLAMA_EXIT_AFTER_MS"), -1); after >= 0) {
    std::thread([after] {
      pause(after);
      std::_Exit(0);
    }).detach();
  }
  httplib::Server server;
  // As the engine's own listener: httplib's default (SO_REUSEPORT on Linux, SO_REUSEADDR
  // on Windows) would let two fakes share the port.
  server.set_socket_options(
      [](socket_t sock) { ombrix::platform::makeListenerExclusive(static_cast<std::intptr_t>(sock)); });
  // Answer at once: without it each reply waits ~40 ms for the client's delayed ACK.
  server.set_tcp_nodelay(true);
  // Called once a reply has been sent.
  server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    std::string log = env("FAKE_LLAMA_HEALTH_LOG");
    if (req.path != "/health" || log.empty()) return;
    std::ofstream(log, std::ios::app | std::ios::binary) << res.status << "\n";  // "\n" alone on Windows too
  });
  server.Get("/health", health);
  server.Post("/completion", completion);
  if (!server.bind_to_port(options.host, options.port)) return 3;
  server.listen_after_bind();
  return 0;
}
