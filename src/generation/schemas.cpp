#include "generation/schemas.h"

#include <vector>

namespace ombrix::generation {
namespace {

// A number field and its inclusive bounds. The bounds are what the web application
// can rely on: the reply's numbers are brought back inside them (see reply_bounds.h).
struct Bounded {
  const char* name;
  double minimum;
  double maximum;
};

// A field whose value is one of a fixed list of texts, offered in this order.
struct Choice {
  const char* name;
  std::vector<const char*> values;
};

// A unit of the effects rack: a switch "on" and these numbers.
struct RackUnit {
  const char* name;
  std::vector<Bounded> numbers;
};

// The table of the effects rack. The writer sorts keys, so the order here is the order
// in which the web application lists its units.
const std::vector<RackUnit> rackUnits = {
    {"hyper", {{"rate", 0.05, 6}, {"detune", 0, 1}, {"size", 0, 1}, {"mix", 0, 1}}},
    {"dist", {{"mode", 0, 8}, {"drive", 0, 1}, {"tone", 0, 1}, {"mix", 0, 1}}},
    {"flanger", {{"rate", 0.02, 4}, {"depth", 0, 1}, {"feedback", -0.9, 0.9}, {"mix", 0, 1}}},
    {"phaser", {{"rate", 0.02, 4}, {"depth", 0, 1}, {"freq", 0, 1}, {"feedback", 0, 0.85}, {"mix", 0, 1}}},
    {"chorus", {{"rate", 0.05, 4}, {"depth", 0, 1}, {"delay", 0, 1}, {"mix", 0, 1}}},
    {"delay", {{"div", 0, 7}, {"feedback", 0, 0.92}, {"ping", 0, 1}, {"tone", 0, 1}, {"mix", 0, 1}}},
    {"comp",
     {{"threshold", -60, 0},
      {"ratio", 1, 20},
      {"attack", 0.001, 0.1},
      {"release", 0.02, 1},
      {"gain", 0, 24},
      {"mix", 0, 1}}},
    {"multiband",
     {{"depth", 0, 1}, {"time", 0, 1}, {"low", -12, 12}, {"mid", -12, 12}, {"high", -12, 12}, {"mix", 0, 1}}},
    {"reverb", {{"size", 0, 1}, {"predelay", 0, 0.15}, {"damp", 0, 1}, {"width", 0, 1}, {"mix", 0, 1}}},
    {"convolve", {{"type", 0, 5}, {"size", 0, 1}, {"tone", 0, 1}, {"mix", 0, 1}}},
    {"eq", {{"low", -15, 15}, {"mid", -15, 15}, {"midFreq", 0, 1}, {"high", -15, 15}}},
    {"filter", {{"type", 0, 4}, {"cutoff", 0, 1}, {"res", 0, 1}, {"drive", 0, 1}, {"mix", 0, 1}}},
    {"bode", {{"shift", -1, 1}, {"spread", 0, 1}, {"feedback", 0, 0.85}, {"mix", 0, 1}}},
    {"downsample", {{"rate", 0, 1}, {"bits", 1, 16}, {"mix", 0, 1}}},
};

// A modulation route moves the rack parameter named by dst ("unit.field") by amt.
const Choice routeSource = {"src", {"lfo1", "lfo2", "env", "rnd"}};
const Choice routeTarget = {
    "dst", {"filter.cutoff", "bode.shift", "downsample.rate", "delay.mix", "reverb.mix", "convolve.mix", "eq.mid"}};
const Bounded routeAmount = {"amt", -1, 1};
constexpr int maxRoutes = 6;

const std::vector<Choice> soundChoices = {
    {"model", {"analog", "fm", "acid", "noise", "ring"}},
    {"wave", {"sine", "sawtooth", "square", "triangle", "pulse"}},
};
const std::vector<Bounded> soundNumbers = {
    {"cutoff", 80, 14000}, {"resonance", 0.1, 15}, {"attack", 0.002, 2}, {"decay", 0.04, 3},
    {"release", 0.04, 4},  {"drive", 0, 0.9},      {"delay", 0, 0.65},   {"mod", 0, 9},
    {"subLevel", 0, 1},    {"detune", 0, 40},      {"pan", -1, 1},       {"fmRatio", 0.125, 12},
};

const std::vector<Bounded> masterNumbers = {
    {"sub", -6, 6},        {"punch", -6, 6}, {"body", -6, 6},        {"presence", -6, 6},
    {"definition", -6, 6}, {"air", -6, 6},   {"saturation", 0, 0.4}, {"trim", -12, -2},
};

json::Value numberField(const Bounded& b) {
  return json::Map{{"maximum", b.maximum}, {"minimum", b.minimum}, {"type", "number"}};
}

json::Value choiceField(const Choice& c) {
  json::Array values(c.values.begin(), c.values.end());
  return json::Map{{"enum", std::move(values)}};
}

// An object that allows only its listed fields.
json::Map closedObject(json::Map properties) {
  return json::Map{{"additionalProperties", false}, {"properties", std::move(properties)}, {"type", "object"}};
}

void addNumbers(json::Map& properties, const std::vector<Bounded>& numbers) {
  for (const auto& b : numbers) properties[b.name] = numberField(b);
}

json::Value routeList() {
  json::Map route = closedObject({{routeSource.name, choiceField(routeSource)},
                                  {routeTarget.name, choiceField(routeTarget)},
                                  {routeAmount.name, numberField(routeAmount)}});
  route["required"] = json::Array{routeSource.name, routeTarget.name, routeAmount.name};
  return json::Map{{"items", std::move(route)}, {"maxItems", maxRoutes}, {"type", "array"}};
}

json::Value buildRackSchema() {
  json::Map units;
  for (const auto& unit : rackUnits) {
    json::Map fields{{"on", json::Map{{"type", "boolean"}}}};
    addNumbers(fields, unit.numbers);
    units[unit.name] = closedObject(std::move(fields));
  }
  units["mod"] = routeList();
  return closedObject(std::move(units));
}

json::Value buildSoundSchema() {
  json::Map fields;
  for (const auto& c : soundChoices) fields[c.name] = choiceField(c);
  addNumbers(fields, soundNumbers);
  return closedObject(std::move(fields));
}

json::Value buildMasterSchema() {
  json::Map fields;
  addNumbers(fields, masterNumbers);
  return closedObject(std::move(fields));
}

}  // namespace

// Defined after the tables above: in one file, initialisation follows the order of
// definition.
const json::Value fxSchema = buildRackSchema();
const std::map<std::string, json::Value, std::less<>> modeSchemas = {
    {"sound", buildSoundSchema()},
    {"master", buildMasterSchema()},
};

const json::Value* schemaFor(std::string_view mode) {
  auto it = modeSchemas.find(mode);
  if (it != modeSchemas.end()) return &it->second;
  if (mode == "fx") return &fxSchema;
  return nullptr;
}

}  // namespace ombrix::generation
