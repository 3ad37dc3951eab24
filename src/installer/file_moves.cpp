#include "installer/file_moves.h"

#include <algorithm>
#include <functional>
#include <system_error>
#include <thread>

#include "platform/platform.h"


namespace ombrix {
namespace {

// Runs `step` until it succeeds or fails for another reason than a held file, for at
// most heldFileWait. Other failures (a missing file, a full disk) end it at once.
std::error_code waitingTurn(const platform::Files& files, const std::function<std::error_code()>& step) {
  std::error_code ec = step();
  auto pause = std::chrono::milliseconds(10);
  auto deadline = std::chrono::steady_clock::now() + heldFileWait;
  while (ec && files.heldByAnotherProgram(ec) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(250));
    ec = step();
  }
  return ec;
}

Error failureOf(const platform::Files& files, const std::string& path, const std::error_code& ec) {
  if (files.heldByAnotherProgram(ec)) {
    // The system's own text adds nothing here, and for a rename it is a wrong one.
    return Error{"otro programa tiene abierto «" + path + "» (quizá el antivirus); espera un momento y vuelve a intentarlo"};
  }
  return Error{path + ": " + platform::errorText(ec)};
}

}  // namespace

Status moveWaitingTurn(const std::string& from, const std::string& to, platform::Files& files) {
  std::error_code ec = waitingTurn(files, [&] { return files.move(from, to); });
  if (ec) return failureOf(files, from, ec);
  return {};
}

Status removeWaitingTurn(const std::string& path, platform::Files& files) {
  std::error_code ec = waitingTurn(files, [&] { return files.remove(path); });
  if (ec) return failureOf(files, path, ec);
  return {};
}

}  // namespace ombrix
