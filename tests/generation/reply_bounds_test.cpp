#include "generation/reply_bounds.h"

#include <gtest/gtest.h>

#include "generation/schemas.h"

namespace ombrix::generation {
namespace {

struct Case {
  const char* mode;
  std::string reply;     // what the model wrote
  std::string returned;  // what the web application receives
};

TEST(ReplyBounds, BoundedNumbersAreBroughtInside) {
  const Case cases[] = {
      // The values a real llama-server produced with these schemas.
      {"sound", R"({"release": 49, "fmRatio": 800000000, "model": "fm"})",
       R"({"fmRatio":12,"model":"fm","release":4})"},
      {"sound", R"({"release": -900000})", R"({"release":0.04})"},
      {"master", R"({"saturation": 59, "trim": 2})", R"({"saturation":0.4,"trim":-2})"},
      {"master", R"({"trim": -698577})", R"({"trim":-12})"},
      {"master", R"({"trim": -5e99999})", R"({"trim":-12})"},
      {"master", R"({"trim": 5e99999, "air": 1e-99999})", R"({"air":0,"trim":-2})"},
      // Within bounds and at the bounds: unchanged values, engine's form (sorted, shortest).
      {"master", R"({"trim": -2.0, "sub": -6, "air": 0.50})", R"({"air":0.5,"sub":-6,"trim":-2})"},
      {"sound", R"({"cutoff": 14000.0000000000001, "pan": -1})", R"({"cutoff":14000,"pan":-1})"},
      // Rack: units, and the routes inside "mod".
      {"fx", R"({"comp":{"on":true,"attack":0.5,"threshold":-99},"eq":{"mid":-16}})",
       R"({"comp":{"attack":0.1,"on":true,"threshold":-60},"eq":{"mid":-15}})"},
      {"fx", R"({"mod":[{"src":"lfo1","dst":"eq.mid","amt":3},{"src":"env","dst":"bode.shift","amt":-1e400}]})",
       R"({"mod":[{"amt":1,"dst":"eq.mid","src":"lfo1"},{"amt":-1,"dst":"bode.shift","src":"env"}]})"},
      {"fx", R"({"flanger":{"feedback":-0.95},"phaser":{"feedback":-0.5},"delay":{"feedback":0.95}})",
       R"({"delay":{"feedback":0.92},"flanger":{"feedback":-0.9},"phaser":{"feedback":0}})"},
      // Numbers the schema does not bound are kept; "mod" is a number only in the sound schema.
      {"sound", R"({"mod": 10, "extra": 99})", R"({"extra":99,"mod":9})"},
      {"fx", R"({"mod": 10})", R"({"mod":10})"},
      {"sound", R"([{"release": 49}])", R"([{"release":49}])"},
      // Text around the object: spacing is fine, anything else leaves the text as it came.
      {"sound", " \n{\"release\": 49}\n ", R"({"release":4})"},
      {"sound", R"({"release": 49} and more)", R"({"release": 49} and more)"},
      {"sound", R"({"release": 49)", R"({"release": 49)"},
      {"sound", "", ""},
      {"sound", "{}", "{}"},
      // A too-large number that no bound covers cannot be written: the text stays.
      {"sound", R"({"release": 2, "extra": 1e999})", R"({"release": 2, "extra": 1e999})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keepWithinBounds(c.reply, *schemaFor(c.mode)), c.returned) << c.mode << " " << c.reply;
  }
}

}  // namespace
}  // namespace ombrix::generation
