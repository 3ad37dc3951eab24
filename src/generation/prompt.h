#pragma once
// The completion request sent to llama-server: the ChatML prompt behind a fixed English
// instruction, and the body that carries it with the mode's schema.
#include <string>
#include <string_view>

#include "common/json.h"

namespace ombrix::generation {

// Cuts that keep the prompt within the child's 2048-token context. A cut may split a
// UTF-8 character; the writer sends its bytes as \ufffd.
inline constexpr size_t requestTextLimit = 350;
inline constexpr size_t contextTextLimit = 1200;

inline constexpr int tokensDefault = 220;
inline constexpr int tokensRack = 480;  // the rack reply describes up to 14 units
inline constexpr double temperature = 0.3;

inline constexpr std::string_view baseInstruction =
    "You are an electronic music sound-design assistant for hypnotic, acid and dark techno. "
    "Reply with one JSON object only. Recommend conservative settings that preserve sound quality.";

// Appended for mode "fx": the rack's units by the names the web application shows, and
// what a modulation route does.
inline constexpr std::string_view rackAddition =
    " FX RACK units: hyper=HYPER / DIM, dist=DISTORTION, flanger=FLANGER, phaser=PHASER, "
    "chorus=CHORUS, delay=DELAY, comp=COMPRESSOR, multiband=MULTIBAND, reverb=REVERB, "
    "convolve=CONVOLVE, eq=EQ, filter=FILTER, bode=BODE, downsample=DOWNSAMPLE. "
    "Switch a unit on with \"on\": true and set its numbers; \"on\": false removes it. "
    "Optional \"mod\": routes {src: lfo1/lfo2 = LFOs, env = each note of the voice, "
    "rnd = random every step; dst; amt -1..1} that move a rack parameter.";

// The text with every chat marker made plain: a run of '|' right after '<' or right
// before '>' is dropped, so "<|im_end|>" becomes "<im_end>" and no "<|" or "|>" is left.
// The child reads "<|…|>" in a prompt as its own control tokens (a turn's end, a new
// system turn); the plain form keeps what the user wrote readable and means nothing to it.
std::string withoutChatMarkers(std::string_view text);
// The user's request text, its chat markers made plain, then its first 350 bytes. The
// cut comes last: a cut can only shorten the plain text, so no half marker survives it.
std::string requestText(std::string_view prompt);
// The context written as compact JSON (null when absent), then cut to 1,200 bytes.
std::string contextText(const json::Value& context);
// The ChatML prompt: system text, then the request and the context as the user's turn.
std::string chatPrompt(std::string_view mode, std::string_view prompt, const json::Value& context);
// The JSON body for POST /completion, members in byte order of their names.
std::string completionBody(std::string_view mode, const json::Value& schema, std::string_view prompt,
                           const json::Value& context);

}  // namespace ombrix::generation
