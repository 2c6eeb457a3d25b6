#include "runtime/notifier.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace steadify {

namespace {

std::mutex& NotifierLock() {
  static std::mutex mu;
  return mu;
}

std::shared_ptr<const MessageNotifier>& Notifier() {
  static std::shared_ptr<const MessageNotifier> notifier;
  return notifier;
}

}  // namespace

void SetMessageNotifier(MessageNotifier notifier) {
  auto next = notifier ? std::make_shared<const MessageNotifier>(std::move(notifier)) : nullptr;
  std::lock_guard<std::mutex> lock(NotifierLock());
  Notifier() = std::move(next);
}

void ShowMessage(const std::string& caption, const std::string& text) {
  std::shared_ptr<const MessageNotifier> notifier;
  {
    std::lock_guard<std::mutex> lock(NotifierLock());
    notifier = Notifier();
  }
  if (!notifier) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return;
  }
  try {
    (*notifier)(caption, text);
  } catch (...) {
    // A message box that fails has nobody left to tell.
  }
}

void ShowInformation(const std::string& text) { ShowMessage("Information", text); }

}  // namespace steadify
