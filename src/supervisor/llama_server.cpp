#include "supervisor/llama_server.h"

namespace ombrix {

std::vector<std::string> llamaArgs(const std::string& modelPath, int threads) {
  return {"-m",  modelPath, "-c",     "2048",      "-t",     std::to_string(threads),
          "-np", "1",       "--host", "127.0.0.1", "--port", std::to_string(childPort)};
}

}  // namespace ombrix
