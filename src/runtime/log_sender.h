// What a log line says about the object that reported it.
#pragma once

#include <string>

namespace steadify {

// Anything that reports through the logger. The logger renders it, on the
// reporting thread, as "[Class.Name] " for a component, as its owner for an
// object owned by a component (a task reports as its encoder), and as
// "[Class] " otherwise.
class LogSender {
 public:
  virtual ~LogSender() = default;
  virtual std::string ClassName() const = 0;
  // Components have a name; everything else returns nullptr.
  virtual const std::string* ComponentName() const { return nullptr; }
  // The component this object reports as, if any.
  virtual const LogSender* LogOwner() const { return nullptr; }
};

}  // namespace steadify
