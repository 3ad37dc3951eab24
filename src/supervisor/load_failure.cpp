/*
 * Adds a lack-of-memory explanation to a failed load when the figures show one, and otherwise
 * returns the failure untouched.
 */
#include "supervisor/load_failure.h"

#include <string>

#include "common/byte_size.h"

namespace ombrix {

Error explainEndedLoad(const Error& failure, std::uint64_t modelBytes, std::optional<std::uint64_t> freeMemory) {
  std::uint64_t needed = modelBytes + loadingAllowanceBytes;
  // Equality counts as enough: a 700,000,000-byte model needs 1,000,000,000, so exactly that much
  // free adds nothing.
  if (!freeMemory || *freeMemory >= needed) return failure;
  return Error{failure.text + ": falta memoria (el modelo necesita unos " +
               readableSize(static_cast<std::int64_t>(needed)) + " y quedan " +
               readableSize(static_cast<std::int64_t>(*freeMemory)) +
               " libres); cierra otros programas y vuelve a intentarlo"};
}

}  // namespace ombrix
