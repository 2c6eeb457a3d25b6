// The base of the system's components (the encoder component and the logger).
#pragma once

#include <string>

#include "runtime/log_sender.h"

namespace steadify {

// Created, configured and destroyed on the main thread; Version, Name and the
// timeouts may be read from any thread once set up.
class TFFBaseComponent : public LogSender {
 public:
  TFFBaseComponent();
  ~TFFBaseComponent() override;
  TFFBaseComponent(const TFFBaseComponent&) = delete;
  TFFBaseComponent& operator=(const TFFBaseComponent&) = delete;

  const std::string& Version() const { return FVersion; }  // "7.7"

  // Milliseconds, 30000 after construction.
  int ReadTimeout() const { return FReadTimeout; }
  int WriteTimeout() const { return FWriteTimeout; }
  // Store the value; the encoder overrides both to pass it on to its tasks.
  virtual void SetReadTimeout(int value);
  virtual void SetWriteTimeout(int value);

  // The component name log lines show after the class name ("[Class.Name] ").
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  std::string ClassName() const override;
  const std::string* ComponentName() const override { return &name_; }

  // The floating-point masking of runtime/fpu.h, for the calling thread.
  static void DisableFPUExceptions();
  static void RestoreFPUExceptions();
  static bool FPUExceptionsDisabled();

 private:
  std::string FVersion;
  int FReadTimeout;
  int FWriteTimeout;
  std::string name_;
};

}  // namespace steadify
