#pragma once
// libcurl's functions, looked up when the first request needs them instead of being
// linked: an idle engine then never maps libcurl and its dependency tree. Included only
// by http_client.cpp, the one user of the client library.
#include <curl/curl.h>

#include <string>

#include "common/error.h"

namespace ombrix::net {

// Pointers to the libcurl functions the client calls, with the library's own signatures.
struct CurlLibrary {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_reset) easy_reset;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
};

// Opens the library file `fileName` and fills the table; fails with
// "no se pudo cargar libcurl: <system's text>" when the file or one function is missing.
Result<CurlLibrary> loadCurlLibrary(const std::string& fileName);

// This OS's libcurl, loaded and globally initialised by the first caller (thread-safe);
// later calls return the same table, or the same error when loading failed.
Result<const CurlLibrary*> curlLibrary();

}  // namespace ombrix::net
