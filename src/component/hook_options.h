// The hook options of an output's option string. The engine's hook options
// (-AudioInputHook ... -FrameOutputHook) are case-sensitive; applications
// write them in any case.
#pragma once

#include <string>

#include "component/encoder_records.h"

namespace steadify {

// Every hook option written in another case, as a whole word, is rewritten
// in the engine's spelling; the result is trimmed of blanks at both ends.
std::string NormalizeHookOptions(const std::string& options);

// Sets each hook switch of record exactly when its option (any case, as a
// whole word) occurs in options; the other fields stay.
void HookSwitchesFromOptions(const std::string& options, TOutputOptions& record);

}  // namespace steadify
