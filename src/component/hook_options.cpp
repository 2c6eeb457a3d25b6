/*
 * Finds the engine's hook options in an output's option string whatever their case, and either
 * rewrites them in the engine's spelling or turns them into switches of a record. Both functions
 * pad the text with a blank at each end and search a lower-case copy, so an option at the very
 * start or end still matches as a whole word. One table ties each spelling to its switch.
 */
#include "component/hook_options.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace steadify {

namespace {

struct HookOption {
  const char* spelling;  // the engine's option, with its dash
  bool TOutputOptions::*on;
};

constexpr std::array<HookOption, 6> kHookOptions{{
    {"-AudioInputHook", &TOutputOptions::AudioInputHook},
    {"-AudioOutputHook", &TOutputOptions::AudioOutputHook},
    {"-VideoInputHook", &TOutputOptions::VideoInputHook},
    {"-VideoOutputHook", &TOutputOptions::VideoOutputHook},
    {"-FrameInputHook", &TOutputOptions::FrameInputHook},
    {"-FrameOutputHook", &TOutputOptions::FrameOutputHook},
}};

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// " -name " in lower case: the option as a whole word of a blank-padded text.
std::string Word(const HookOption& option) { return Lower(std::string(" ") + option.spelling + " "); }

// Without the cast, bytes above 127, as in UTF-8 file names, could be negative and count as
// blanks.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

}  // namespace

std::string NormalizeHookOptions(const std::string& options) {
  std::string text = " " + options + " ";
  std::string lower = Lower(text);
  for (const HookOption& option : kHookOptions) {
    const std::string word = Word(option);
    const std::string replacement = std::string(" ") + option.spelling + " ";
    for (auto pos = lower.find(word); pos != std::string::npos; pos = lower.find(word, pos + word.size())) {
      // Lowering and this replacement keep the length, so positions found in lower stay right for
      // text.
      text.replace(pos, word.size(), replacement);
    }
  }
  const auto first = std::find_if_not(text.begin(), text.end(), IsBlank);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), IsBlank).base();
  // For a text of blanks only, first is the end and last the beginning, so the result is empty.
  return first < last ? std::string(first, last) : std::string();
}

void HookSwitchesFromOptions(const std::string& options, TOutputOptions& record) {
  const std::string lower = Lower(" " + options + " ");
  for (const HookOption& option : kHookOptions) {
    record.*option.on = lower.find(Word(option)) != std::string::npos;
  }
}

}  // namespace steadify
