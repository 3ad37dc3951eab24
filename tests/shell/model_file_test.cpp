// What a model that failed to load is checked for, against the record its download left.
#include "shell/model_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/archive_fixture.h"
#include "support/fake_http.h"
#include "support/test_support.h"

namespace ombrix {
namespace {

using testing::TempDir;
using testing::writeFile;

TEST(ModelDamage, TheFileIsCheckedForWhatItsRecordAndTheFormatSay) {
  const std::string model = testing::ggufBytes(3 << 20, 4);  // more than one read
  const std::string digest = testing::sha256Hex(model);
  auto record = [](size_t total, const std::string& sha256) {
    return "url=u\netag=\nmodified=\ntotal=" + std::to_string(total) + "\nsha256=" + sha256 + "\n";
  };
  struct Case {
    const char* what;
    std::string bytes;  // "" for a folder in the model's place
    std::string origin;  // "" for no record
    std::string damage;  // "" when it checks out
  } cases[] = {
      {"sound, with its record", model, record(model.size(), digest), ""},
      {"sound, record without a digest", model, record(model.size(), ""), ""},
      {"sound, no record (put there by hand)", model, "", ""},
      {"a folder", "", "", "no es un archivo"},
      {"cut", model.substr(0, 1000), record(model.size(), digest), "tamaño distinto"},
      {"an error page", "<html>denegado</html>", "", "no es un modelo GGUF"},
      {"same size, other bytes", testing::ggufBytes(model.size(), 5), record(model.size(), digest),
       "SHA-256 distinto"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string path = dir.file("model.gguf");
    if (c.bytes.empty()) {
      std::filesystem::create_directories(path + "/sub");
    } else {
      writeFile(path, c.bytes);
    }
    if (!c.origin.empty()) writeFile(path + ".origin", c.origin);
    EXPECT_EQ(modelDamage(path).value_or(""), c.damage);

    removeModel(path);
    EXPECT_FALSE(testing::fileExists(path));
    EXPECT_FALSE(testing::fileExists(path + ".origin"));
  }
}

}  // namespace
}  // namespace ombrix
