// How the core shows a message box. A host installs a notifier (the window
// shows a dialog through the main-thread queue); without one the message goes
// to stderr as "caption: text".
#pragma once

#include <functional>
#include <string>

namespace steadify {

using MessageNotifier = std::function<void(const std::string& caption, const std::string& text)>;

// Any thread; an empty function brings back the default.
void SetMessageNotifier(MessageNotifier notifier);

// Calls the notifier on the calling thread. Never throws: a notifier that
// throws is ignored for that message.
void ShowMessage(const std::string& caption, const std::string& text);
// ShowMessage with the caption "Information".
void ShowInformation(const std::string& text);

}  // namespace steadify
