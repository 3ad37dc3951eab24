#include "generation/schemas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>

#include "common/json_reader.h"

namespace ombrix::generation {
namespace {

size_t count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

std::string written(std::string_view mode) { return json::writeJson(*schemaFor(mode)); }

// Each number field below `v` ({"maximum":…,"minimum":…,"type":"number"}), by its path.
void numberFields(const json::Value& v, const std::string& path, std::map<std::string, const json::Map*>& out) {
  if (const auto* array = std::get_if<json::Array>(&v.v)) {
    for (const auto& item : *array) numberFields(item, path + "[]", out);
  }
  const auto* map = std::get_if<json::Map>(&v.v);
  if (!map) return;
  if (auto type = map->find("type"); type != map->end() && json::writeJson(type->second) == R"("number")") {
    out[path] = map;
    return;
  }
  for (const auto& [name, member] : *map) numberFields(member, path + "/" + name, out);
}

double number(const json::Map& field, const std::string& name) {
  const json::Value& v = field.at(name);
  if (const auto* d = std::get_if<double>(&v.v)) return *d;
  return static_cast<double>(std::get<std::int64_t>(v.v));
}

// A schema travels in every completion body in the writer's compact form: no blank or
// line break anywhere (no name or choice holds one), members in byte order of their
// names, each bound in the shortest text that keeps its value. Read back and written
// again, the text is the same byte for byte.
TEST(Schemas, WrittenFormsAreCompactAndReadBackToTheSameBytes) {
  for (const char* mode : {"fx", "sound", "master"}) {
    const std::string text = written(mode);
    EXPECT_EQ(text.find_first_of(" \t\r\n"), std::string::npos) << mode << ": " << text;
    auto read = json::readJson(text, json::Trailing::reject);
    ASSERT_TRUE(read.succeeded()) << mode << ": " << read.error().text;
    // toMap sorts the members: the same bytes show they were written in that order.
    EXPECT_EQ(json::writeJson(json::toMap(read.value())), text) << mode;
  }
}

// The bounds are what the web application relies on, and keepWithinBounds brings a
// reply's numbers inside them: each field's must be a real, finite range.
TEST(Schemas, EveryNumberFieldHasAFiniteMinimumBelowItsMaximum) {
  for (const char* mode : {"fx", "sound", "master"}) {
    std::map<std::string, const json::Map*> fields;
    numberFields(*schemaFor(mode), mode, fields);
    EXPECT_FALSE(fields.empty()) << mode;
    for (const auto& [path, field] : fields) {
      double minimum = number(*field, "minimum"), maximum = number(*field, "maximum");
      EXPECT_TRUE(std::isfinite(minimum) && std::isfinite(maximum)) << path;
      EXPECT_LT(minimum, maximum) << path;
    }
  }
}

TEST(Schemas, DownsampleUnitIsWrittenExactly) {
  const std::string unit =
      R"({"additionalProperties":false,"properties":{"bits":{"maximum":16,"minimum":1,"type":"number"},)"
      R"("mix":{"maximum":1,"minimum":0,"type":"number"},"on":{"type":"boolean"},)"
      R"("rate":{"maximum":1,"minimum":0,"type":"number"}},"type":"object"})";
  EXPECT_NE(written("fx").find(R"("downsample":)" + unit), std::string::npos);
}

TEST(Schemas, RackUnitsComeInByteOrderWithModBetweenHyperAndMultiband) {
  const std::string rack = written("fx");
  const char* order[] = {"bode",   "chorus",  "comp",  "convolve", "delay",     "dist",   "downsample", "eq",
                         "filter", "flanger", "hyper", "mod",      "multiband", "phaser", "reverb"};
  size_t last = 0;
  for (const char* unit : order) {
    // A unit opens as a member of the top-level "properties" with its own object.
    std::string opening =
        std::string("\"") + unit + "\":{\"" + (std::string(unit) == "mod" ? "items" : "additionalProperties");
    size_t at = rack.find(opening);
    ASSERT_NE(at, std::string::npos) << unit;
    EXPECT_GT(at, last) << unit;
    last = at;
  }
  EXPECT_NE(rack.find(R"("eq":{"additionalProperties":false,"properties":{"high":)"), std::string::npos);
}

TEST(Schemas, RoutesAndBoundsThatAreEasyToGetWrong) {
  const std::string rack = written("fx");
  EXPECT_NE(rack.find(R"("maxItems":6,"type":"array")"), std::string::npos);
  EXPECT_NE(rack.find(R"("required":["src","dst","amt"])"), std::string::npos);
  EXPECT_NE(rack.find(R"("src":{"enum":["lfo1","lfo2","env","rnd"]})"), std::string::npos);
  EXPECT_NE(
      rack.find(
          R"("flanger":{"additionalProperties":false,"properties":{"depth":{"maximum":1,"minimum":0,"type":"number"},"feedback":{"maximum":0.9,"minimum":-0.9,)"),
      std::string::npos);
  EXPECT_NE(rack.find(R"("attack":{"maximum":0.1,"minimum":0.001,"type":"number"})"), std::string::npos);
  // The number field "type" inside convolve and filter sits under "properties".
  EXPECT_NE(
      rack.find(
          R"("tone":{"maximum":1,"minimum":0,"type":"number"},"type":{"maximum":5,"minimum":0,"type":"number"}},"type":"object")"),
      std::string::npos);

  const std::string master = written("master");
  EXPECT_NE(master.find(R"("trim":{"maximum":-2,"minimum":-12,"type":"number"})"), std::string::npos);

  const std::string sound = written("sound");
  EXPECT_NE(
      sound.find(
          R"("mod":{"maximum":9,"minimum":0,"type":"number"},"model":{"enum":["analog","fm","acid","noise","ring"]})"),
      std::string::npos);
  EXPECT_NE(sound.find(R"("cutoff":{"maximum":14000,"minimum":80,"type":"number"})"), std::string::npos);
  EXPECT_NE(sound.find(R"("fmRatio":{"maximum":12,"minimum":0.125,"type":"number"})"), std::string::npos);
  EXPECT_EQ(sound.find("boolean"), std::string::npos);
}

TEST(Schemas, ClosedObjectsAndTheOneRequiredList) {
  const std::string all = written("fx") + written("sound") + written("master");
  EXPECT_EQ(count(all, R"("additionalProperties":false)"), 18u);
  EXPECT_EQ(count(all, R"("additionalProperties")"), 18u);
  EXPECT_EQ(count(all, R"("required")"), 1u);
}

TEST(Schemas, ModeLookupIsExactAndCaseSensitive) {
  EXPECT_EQ(schemaFor("fx"), &fxSchema);
  EXPECT_EQ(schemaFor("sound"), &modeSchemas.at("sound"));
  EXPECT_EQ(schemaFor("master"), &modeSchemas.at("master"));
  for (const char* other : {"", "Sound", " sound", "sound ", "FX", "Master", "mod", "fx\n"}) {
    EXPECT_EQ(schemaFor(other), nullptr) << other;
  }
  EXPECT_EQ(modeSchemas.size(), 2u);
}

}  // namespace
}  // namespace ombrix::generation
