// The sentences are what the panel looks for to choose its advice: they must stay
// word for word, each followed by ": " and the detail.
#include "common/failure_text.h"

#include <gtest/gtest.h>

namespace ombrix {
namespace {

// Whole strings are compared, so a changed accent, a lost separator or text added after the detail
// fails the row.
TEST(FailureText, EachFailureLeadsWithItsSentenceThenTheDetail) {
  struct Case {
    Failure kind;
    const char* text;
  } cases[] = {
      {Failure::noConnection, "no hay conexión a internet: detalle"},
      {Failure::refused, "el servidor rechazó la conexión: detalle"},
      {Failure::cut, "la conexión se cortó o es demasiado lenta: detalle"},
      {Failure::untrusted, "el certificado del servidor no es de confianza: detalle"},
      {Failure::diskFull, "el disco está lleno: detalle"},
      {Failure::noPermission, "no hay permiso para escribir en la carpeta: detalle"},
      {Failure::readOnly, "la carpeta es de solo lectura: detalle"},
  };
  for (const auto& c : cases) EXPECT_EQ(explained(c.kind, "detalle").text, c.text);
}

// The status stands in brackets at the end of the sentence and the detail follows it. With an
// empty detail the ": " is left out too, so the text ends at the closing bracket.
TEST(FailureText, ServerFailuresCarryTheirStatus) {
  EXPECT_EQ(serverFailure(503, "https://h/x").text, "el servidor respondió con un error (HTTP 503): https://h/x");
  EXPECT_EQ(serverFailure(404, "").text, "el servidor respondió con un error (HTTP 404)");
}

// What the install tries again by itself, and what waits for the user.
TEST(FailureText, OnlyFailuresThatMendThemselvesHaveAPassingCause) {
  const std::string offline = "Sin conexión", server = "El servidor no está disponible", waits = "";
  struct Case {
    // The cause must be found inside a longer text: some rows put a prefix such as "MODELO: "
    // before the sentence. The prefix alone decides nothing, as the two rows about locating
    // llama.cpp have different outcomes.
    std::string text;
    std::string cause;
  } cases[] = {
      {"MODELO: " + explained(Failure::noConnection, "Could not resolve host").text, offline},
      {"no se pudo localizar llama.cpp: " + explained(Failure::refused, "x").text, offline},
      {explained(Failure::cut, "no llegó ningún dato en 60 s").text, offline},
      {"MODELO: descarga incompleta (10 de 20 bytes)", offline},
      {serverFailure(500, "https://h/x").text, server},
      {serverFailure(503, "").text, server},
      {serverFailure(429, "https://h/x").text, server},
      {serverFailure(404, "https://h/x").text, waits},
      {serverFailure(403, "").text, waits},
      {"HTTP 500 sin paréntesis", waits},
      {"(HTTP 5", waits},
      {"(HTTP 5xx)", waits},
      {explained(Failure::untrusted, "x").text, waits},
      {explained(Failure::diskFull, "x").text, waits},
      {explained(Failure::noPermission, "x").text, waits},
      {"el archivo descargado no es un modelo válido", waits},
      {"el archivo descargado no coincide con el publicado (SHA-256 distinto)", waits},
      {"no se pudo localizar llama.cpp: ninguna compilación de llama.cpp para Windows disponible", waits},
  };
  // A status counts only in its closed form, such as "(HTTP 503)"; without brackets, cut short or
  // with letters for digits it gives no cause. Among complete ones 500, 503 and 429 pass by
  // themselves, while 404 and 403 wait for the user.
  for (const auto& c : cases) EXPECT_EQ(std::string(passingCause(c.text).value_or("")), c.cause) << c.text;
}

}  // namespace
}  // namespace ombrix
