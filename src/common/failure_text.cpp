/*
 * Turns failure kinds and HTTP statuses into user sentences, and later recognises the passing ones
 * by searching the finished text. Both directions share failureSentence, so rewording a connection
 * sentence there keeps the search in step. The HTTP wording has no such link: serverFailure and
 * passingServerStatus must change together.
 */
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

namespace {

// "(HTTP 5xx)" or "(HTTP 429)", as serverFailure writes them.
bool passingServerStatus(std::string_view text) {
  constexpr std::string_view mark = "(HTTP ";
  for (size_t at = text.find(mark); at != std::string_view::npos; at = text.find(mark, at + 1)) {
    // Takes three digits and the closing bracket, such as "503)". Near the end of the text substr
    // returns fewer characters, which the size test rejects before any is indexed.
    std::string_view code = text.substr(at + mark.size(), 4);
    bool digits = code.size() == 4 && code[3] == ')' && code[1] >= '0' && code[1] <= '9' && code[2] >= '0' &&
                  code[2] <= '9';
    // A code such as 404 does not end the search, since a later mark may still hold a passing one.
    if (digits && (code[0] == '5' || code.substr(0, 3) == "429")) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string_view> passingCause(std::string_view errorText) {
  for (Failure kind : {Failure::noConnection, Failure::refused, Failure::cut}) {
    // Searched anywhere in the text, so labels added in front by wrap do not hide the sentence.
    if (errorText.find(failureSentence(kind)) != std::string_view::npos) return "Sin conexión";
  }
  // A body that ended before its length is a connection cut too.
  if (errorText.find("descarga incompleta") != std::string_view::npos) return "Sin conexión";
  if (passingServerStatus(errorText)) return "El servidor no está disponible";
  return std::nullopt;
}

}  // namespace ombrix
