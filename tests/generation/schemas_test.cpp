#include "generation/schemas.h"

#include <gtest/gtest.h>

#include <string>

namespace ombrix::generation {
namespace {

size_t count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

std::string written(std::string_view mode) { return json::writeJson(*schemaFor(mode)); }

TEST(Schemas, WrittenFormsHaveTheirExactSizes) {
  EXPECT_EQ(written("fx").size(), 4910u);
  EXPECT_EQ(written("sound").size(), 820u);
  EXPECT_EQ(written("master").size(), 479u);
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
