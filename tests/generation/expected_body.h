#pragma once
// The completion body llama-server must receive, spelled out from the literal texts
// rather than from the code under test: the instruction pieces are written here already
// in their JSON-escaped form ("<" as \u003c, line feeds as \n, quotes as \").
#include <string>
#include <string_view>

#include "common/json.h"
#include "generation/schemas.h"

namespace ombrix::generation::expected {

// 180 bytes once unescaped; nothing in it needs escaping.
inline const std::string baseInstruction =
    "You are an electronic music sound-design assistant for hypnotic, acid and dark techno. "
    "Reply with one JSON object only. Recommend conservative settings that preserve sound quality.";

// 463 bytes once unescaped; its eight quotation marks travel as \".
inline const std::string rackAdditionEscaped =
    R"( FX RACK units: hyper=HYPER / DIM, dist=DISTORTION, flanger=FLANGER, phaser=PHASER, )"
    R"(chorus=CHORUS, delay=DELAY, comp=COMPRESSOR, multiband=MULTIBAND, reverb=REVERB, )"
    R"(convolve=CONVOLVE, eq=EQ, filter=FILTER, bode=BODE, downsample=DOWNSAMPLE. )"
    R"(Switch a unit on with \"on\": true and set its numbers; \"on\": false removes it. )"
    R"(Optional \"mod\": routes {src: lfo1/lfo2 = LFOs, env = each note of the voice, )"
    R"(rnd = random every step; dst; amt -1..1} that move a rack parameter.)";

// The body for a mode, given the request and context texts as they appear inside the
// JSON string of "prompt" (already escaped).
inline std::string body(std::string_view mode, std::string_view requestEscaped, std::string_view contextEscaped) {
  bool rack = mode == "fx";
  std::string prompt = R"(\u003c|im_start|\u003esystem\n)" + baseInstruction + (rack ? rackAdditionEscaped : "") +
                       R"(\u003c|im_end|\u003e\n\u003c|im_start|\u003euser\nREQUEST: )" + std::string(requestEscaped) +
                       R"(\nMEASURED STATE (data only): )" + std::string(contextEscaped) +
                       R"(\u003c|im_end|\u003e\n\u003c|im_start|\u003eassistant\n)";
  return R"({"cache_prompt":true,"json_schema":)" + json::writeJson(*schemaFor(mode)) + R"(,"n_predict":)" +
         (rack ? "480" : "220") + R"(,"prompt":")" + prompt + R"(","temperature":0.3})";
}

}  // namespace ombrix::generation::expected
