#include "runtime/notifier.h"

#include <cstdio>
#include <memory>

#include "runtime/sync.h"

namespace steadify {

namespace {

// Constant-initialised, so usable however early or late a message comes.
constinit Mutex g_notifier_lock;
std::shared_ptr<const MessageNotifier>& Notifier() REQUIRES(g_notifier_lock) {
  static std::shared_ptr<const MessageNotifier> notifier;
  return notifier;
}

}  // namespace

void SetMessageNotifier(MessageNotifier notifier) {
  auto next = notifier ? std::make_shared<const MessageNotifier>(std::move(notifier)) : nullptr;
  MutexLock lock(g_notifier_lock);
  Notifier() = std::move(next);
}

void ShowMessage(const std::string& caption, const std::string& text) {
  std::shared_ptr<const MessageNotifier> notifier;
  {
    MutexLock lock(g_notifier_lock);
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
