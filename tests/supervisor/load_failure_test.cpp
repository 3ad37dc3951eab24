/*
 * Checks which text explainEndedLoad returns when the engine ended while loading a model, using a
 * table of free-memory figures around the amount loading needs.
 */
#include "supervisor/load_failure.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ombrix {
namespace {

TEST(ExplainEndedLoad, SaysMemoryIsShortOnlyWhenTheSystemHasLessFreeThanLoadingNeeds) {
  const Error ended{"el motor se cerró al cargar el modelo"};
  const std::uint64_t model = 1'117'320'736;  // the 1,1 GB model
  struct Case {
    // Free memory equal to the need keeps the plain text, as does an unknown figure. With
    // 612,000,000 bytes free the text gains both amounts, and the need it quotes, 1,4 GB, is above
    // the model's own 1,1 GB.
    const char* name;
    std::optional<std::uint64_t> freeMemory;
    std::string expected;
  } cases[] = {
      {"plenty free", 8'000'000'000, ended.text},
      {"exactly what loading needs", model + loadingAllowanceBytes, ended.text},
      {"unknown", std::nullopt, ended.text},
      {"less than the model and its buffers", 612'000'000,
       "el motor se cerró al cargar el modelo: falta memoria (el modelo necesita unos 1,4 GB y quedan 612 MB "
       "libres); cierra otros programas y vuelve a intentarlo"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(explainEndedLoad(ended, model, c.freeMemory).text, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace ombrix
