#pragma once
// Whether the file at the model's path is the installed model. A download that finished
// leaves a record beside the model ("<model>.origin", written by the installer) with the
// size the file must have; a file of another size (cut, grown, swapped) is no model and
// is downloaded again. A model without a record (put there by hand or by an older
// version) is taken as it is, unless it is empty.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ombrix {

struct ModelFile {
  bool installed = false;
  std::int64_t bytes = 0;  // the size when it is a regular file, else 0
};

ModelFile lookAtModel(const std::string& modelPath);

// The size the model's record states; nothing when there is no readable record or it
// states none.
std::optional<std::int64_t> recordedModelSize(const std::string& modelPath);

// What a model that a child failed to load is checked for, read in full: why the file at
// the model's path cannot be the model (not a file, another size or SHA-256 than its
// record states, no GGUF magic), or nothing when it checks out and the failure lies
// elsewhere (memory, a damaged server).
std::optional<std::string> modelDamage(const std::string& modelPath);

// Every GGUF file begins with these four bytes; an error page or a login form does not.
inline constexpr std::string_view ggufMagic = "GGUF";
// Whether the file at `path` begins with ggufMagic.
bool beginsAsGguf(const std::string& path);

// Removes a damaged model, whatever it is (a folder too), with its record.
void removeModel(const std::string& modelPath);

inline constexpr const char* damagedModelText = "el modelo está dañado; se descargará de nuevo";

}  // namespace ombrix
