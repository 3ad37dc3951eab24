/*
 * Builds llama-server's command line as flag and value pairs, so each flag must stay directly
 * before its value.
 */
#include "supervisor/llama_server.h"

namespace ombrix {

std::vector<std::string> llamaArgs(const std::string& modelPath, int threads, std::uint16_t port) {
  return {"-m",  modelPath, "-c",     "2048",       "-t",     std::to_string(threads),
          "-np", "1",       "--host", loopbackHost, "--port", std::to_string(port)};
}

}  // namespace ombrix
