#include "net/curl_library.h"

#include "platform/platform.h"

namespace ombrix::net {
namespace {

using platform::bindFunction;

Status resolveAll(platform::SharedLibrary* lib, CurlLibrary& c) {
  for (Status s :
       {bindFunction(lib, "curl_global_init", c.global_init), bindFunction(lib, "curl_easy_init", c.easy_init),
        bindFunction(lib, "curl_easy_cleanup", c.easy_cleanup), bindFunction(lib, "curl_easy_reset", c.easy_reset),
        bindFunction(lib, "curl_easy_setopt", c.easy_setopt), bindFunction(lib, "curl_easy_getinfo", c.easy_getinfo),
        bindFunction(lib, "curl_easy_perform", c.easy_perform),
        bindFunction(lib, "curl_easy_strerror", c.easy_strerror),
        bindFunction(lib, "curl_slist_append", c.slist_append),
        bindFunction(lib, "curl_slist_free_all", c.slist_free_all)}) {
    if (s.failed()) return s;
  }
  return {};
}

}  // namespace

Result<CurlLibrary> loadCurlLibrary(const std::string& fileName) {
  auto library = platform::loadLibrary(fileName);
  if (library.failed()) return wrap("no se pudo cargar libcurl", library.error());
  CurlLibrary table{};
  if (Status s = resolveAll(library.value(), table); s.failed()) return wrap("no se pudo cargar libcurl", s.error());
  return table;
}

Result<const CurlLibrary*> curlLibrary() {
  // A function-local static: the first caller loads, every other thread waits for it.
  static const Result<CurlLibrary> loaded = [] {
    auto table = loadCurlLibrary(platform::curlLibraryName());
    // Once, before the first handle: sets up the TLS library for every later request.
    // Other threads are running by now: libcurl 7.84 and later make this call safe
    // beside them (CURL_VERSION_THREADSAFE), and the static's guard keeps our own
    // callers from racing each other into it.
    if (table.succeeded()) table.value().global_init(CURL_GLOBAL_DEFAULT);
    return table;
  }();
  if (loaded.failed()) return loaded.error();
  return &loaded.value();
}

}  // namespace ombrix::net
