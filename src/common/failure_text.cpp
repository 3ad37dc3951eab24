#include "common/failure_text.h"

namespace ombrix {

std::string_view failureSentence(Failure kind) {
  switch (kind) {
    case Failure::noConnection: return "no hay conexión a internet";
    case Failure::refused: return "el servidor rechazó la conexión";
    case Failure::cut: return "la conexión se cortó o es demasiado lenta";
    case Failure::untrusted: return "el certificado del servidor no es de confianza";
    case Failure::diskFull: return "el disco está lleno";
    case Failure::noPermission: return "no hay permiso para escribir en la carpeta";
    case Failure::readOnly: return "la carpeta es de solo lectura";
  }
  return "fallo desconocido";
}

Error explained(Failure kind, std::string_view detail) {
  return Error{std::string(failureSentence(kind)) + ": " + std::string(detail)};
}

Error serverFailure(long status, std::string_view detail) {
  std::string text = "el servidor respondió con un error (HTTP " + std::to_string(status) + ")";
  if (!detail.empty()) text += ": " + std::string(detail);
  return Error{text};
}

}  // namespace ombrix
