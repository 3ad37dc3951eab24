#pragma once
// The one set of sentences for the failures a person can do something about: a lost
// connection, a server that refuses or errs, a full or locked disk. Each layer tells
// which of them its own codes mean (libcurl's results in net, the system's error
// numbers in platform); the text always keeps the technical detail after the sentence,
// so nothing is lost when the user passes it on for support, and the panel picks its
// advice from the sentence.
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace ombrix {

enum class Failure {
  noConnection,  // no network, host name not found, could not connect
  refused,       // the server refused the connection
  cut,           // time-out, stalled or broken transfer
  untrusted,     // the server's certificate is not trusted
  diskFull,
  noPermission,
  readOnly,
};

// The sentence for a failure, without detail: "no hay conexión a internet".
std::string_view failureSentence(Failure kind);

// "<sentence>: <detail>".
Error explained(Failure kind, std::string_view detail);

// "el servidor respondió con un error (HTTP <status>): <detail>", or without the
// detail when there is none.
Error serverFailure(long status, std::string_view detail);

// For the text of a failure that mends itself without the user, the few words the log
// gives as its cause before it says when the next try comes: a connection that is
// missing, refused, cut or stalled is "Sin conexión", a server that errs for the moment
// (5xx, 429) "El servidor no está disponible". Nothing for one that waits for the user: a
// full or locked disk, a file that failed its check, a host that refuses the file (404),
// an untrusted certificate.
std::optional<std::string_view> passingCause(std::string_view errorText);

}  // namespace ombrix
