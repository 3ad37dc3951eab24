// The sentences are what the panel looks for to choose its advice: they must stay
// word for word, each followed by ": " and the detail.
#include "common/failure_text.h"

#include <gtest/gtest.h>

namespace ombrix {
namespace {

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

TEST(FailureText, ServerFailuresCarryTheirStatus) {
  EXPECT_EQ(serverFailure(503, "https://h/x").text, "el servidor respondió con un error (HTTP 503): https://h/x");
  EXPECT_EQ(serverFailure(404, "").text, "el servidor respondió con un error (HTTP 404)");
}

}  // namespace
}  // namespace ombrix
