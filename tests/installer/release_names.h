#pragma once
// Release asset names as GitHub lists them, for the system the tests run on: the CPU
// build the installer must pick, and neighbours in the same release it must pass over.
#include <string>

namespace ombrix::testing {

#ifdef _WIN32
inline std::string cpuAsset(const std::string& tag) { return "llama-" + tag + "-bin-win-cpu-x64.zip"; }
inline std::string gpuAsset(const std::string& tag) { return "llama-" + tag + "-bin-win-vulkan-x64.zip"; }
inline std::string otherSystemsAsset(const std::string& tag) { return "llama-" + tag + "-bin-ubuntu-x64.tar.gz"; }
#else
inline std::string cpuAsset(const std::string& tag) { return "llama-" + tag + "-bin-ubuntu-x64.tar.gz"; }
inline std::string gpuAsset(const std::string& tag) { return "llama-" + tag + "-bin-ubuntu-vulkan-x64.tar.gz"; }
inline std::string otherSystemsAsset(const std::string& tag) { return "llama-" + tag + "-bin-win-cpu-x64.zip"; }
#endif

}  // namespace ombrix::testing
