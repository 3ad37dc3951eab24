// POSIX shared libraries opened at run time.
#include <dlfcn.h>

#include "platform/platform.h"

namespace ombrix::platform {
namespace {

// dlerror's text belongs to the calling thread and is cleared by reading it.
std::string lastLoaderError() {
  const char* text = dlerror();
  return text ? text : "error desconocido del cargador de bibliotecas";
}

}  // namespace

// The SONAMEs of the runtime packages, so the -dev packages' unversioned links are
// never needed on a user's machine.
const char* curlLibraryName() { return "libcurl.so.4"; }
const char* archiveLibraryName() { return "libarchive.so.13"; }

Result<SharedLibrary*> loadLibrary(const std::string& fileName) {
  // RTLD_NOW: a missing symbol of a dependency fails here, not mid-request.
  // RTLD_LOCAL: the library's symbols do not leak into later lookups of other code.
  void* handle = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return Error{lastLoaderError()};
  return static_cast<SharedLibrary*>(handle);
}

Result<void*> librarySymbol(SharedLibrary* library, const char* name) {
  dlerror();  // drops an older error, so the text below is this lookup's own
  void* address = dlsym(library, name);
  if (!address) return Error{lastLoaderError()};
  return address;
}

}  // namespace ombrix::platform
