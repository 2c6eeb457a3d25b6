// The window's language. Its texts are written in Chinese (the source
// language); a translation is used where the desktop's language has one.
#pragma once

#include <QString>
#include <QTranslator>

#include <functional>
#include <memory>

namespace steadify {

// Reads an environment variable; an empty text when it is not set.
using EnvironmentReader = std::function<QString(const char* name)>;

// The language the window speaks, chosen as gettext chooses a program's
// messages: the locale of messages is the first set of LC_ALL, LC_MESSAGES
// and LANG; when it is "C" or "POSIX" (or none is set) the window keeps its
// source texts; otherwise the colon-separated list in LANGUAGE, or else that
// locale, is tried in order ("en_US.UTF-8" tries "en_US", then "en"). The
// first entry that is Chinese or has a translation wins. Returns the
// translation's language ("en") or an empty text for the source texts.
QString WindowLanguage(const EnvironmentReader& environment);

// Installs the translation WindowLanguage() picks from this process's
// environment into the application (exists: QCoreApplication). Returns it
// (remove it with QCoreApplication::removeTranslator before it goes), or
// nullptr when the window keeps its source texts.
std::unique_ptr<QTranslator> InstallWindowTranslation();

// The translation's translated text for a message the workflow (no Qt)
// wrote in the source language; any other text unchanged. A message that
// starts with a known text and adds details ("… (1x1)") keeps its details.
QString TranslatedMessage(const QString& text);

}  // namespace steadify
