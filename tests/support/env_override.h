#pragma once
// Sets environment variables for one test and restores the previous values after it, so
// tests that run in one process do not leak settings into each other.
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/test_system.h"

namespace ombrix::testing {

class EnvOverride {
 public:
  EnvOverride() = default;
  EnvOverride(std::initializer_list<std::pair<std::string, std::string>> values) {
    for (const auto& [k, v] : values) set(k, v);
  }
  // One variable; nullopt unsets it.
  EnvOverride(const std::string& name, const std::optional<std::string>& value) { setOrUnset(name, value); }
  ~EnvOverride() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) setEnvironment(it->first, it->second);
  }
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

  // An empty value unsets the variable.
  void set(const std::string& name, const std::string& value) {
    setOrUnset(name, value.empty() ? std::nullopt : std::optional<std::string>(value));
  }
  void set(const std::string& name, const char* value) { set(name, std::string(value)); }
  void setOrUnset(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setEnvironment(name, value);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace ombrix::testing
