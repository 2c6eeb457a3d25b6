#include "runtime/logger.h"

namespace steadify {

void TFFLogger::Log(const LogSender*, TLogLevel, std::string_view) {}
void TFFLogger::LogFmt(const LogSender*, TLogLevel, const char*, ...) {}

void AVLogCallback(void*, int, const char*, va_list) {}

TFFLogger& FFLogger() {
  static TFFLogger logger;
  return logger;
}

}  // namespace steadify
