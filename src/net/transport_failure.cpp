#include "net/transport_failure.h"

#include <curl/curl.h>

namespace ombrix::net {

std::optional<Failure> transportFailure(int curlCode, bool refused) {
  switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return Failure::noConnection;
    case CURLE_COULDNT_CONNECT: return refused ? Failure::refused : Failure::noConnection;
    // The transfer began and then stopped: a time-out, a connection closed before the
    // whole body arrived, a broken send or receive.
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2_STREAM: return Failure::cut;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CRL_BADFILE: return Failure::untrusted;
    default: return std::nullopt;
  }
}

}  // namespace ombrix::net
