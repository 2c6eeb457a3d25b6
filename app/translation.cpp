/*
 * Picks the window's language from environment variables, loads the matching translation from the
 * program's resources and translates workflow messages when they are shown. WindowLanguage takes
 * its environment as a function, so its choice depends on nothing else. An empty language means
 * the source texts, and InstallWindowTranslation then installs nothing.
 */
#include "translation.h"

#include <QCoreApplication>
#include <QStringList>

#include <string_view>

#include "workflow/stab_passes.h"

namespace steadify {
namespace {

// The languages with a translation (":/i18n/steadify_LANG.qm").
const char* const kTranslations[] = {"en"};

// Must equal the context in the QT_TRANSLATE_NOOP marks below, or lookups find no translation.
constexpr const char* kMessageContext = "TStabWorkflow";

// The workflow's messages, marked for lupdate; each must stay the same text
// as the workflow's constant, which the asserts check.
constexpr const char* kWorkflowMessages[] = {
    QT_TRANSLATE_NOOP("TStabWorkflow", "输入的文件不存在"),
    QT_TRANSLATE_NOOP("TStabWorkflow", "输入的文件没有视频，无法防抖处理"),
    QT_TRANSLATE_NOOP("TStabWorkflow", "视频画面太小，无法防抖处理"),
};
static_assert(std::string_view(kWorkflowMessages[0]) == kMsgInputMissing);
static_assert(std::string_view(kWorkflowMessages[1]) == kMsgNoVideo);
static_assert(std::string_view(kWorkflowMessages[2]) == kMsgPictureTooSmall);

// "en_US.UTF-8@euro" -> {"en_US", "en"}.
QStringList Candidates(QString locale) {
  // section() returns the whole text when the separator is absent, so a plain "en" passes through
  // and yields a single candidate.
  locale = locale.section(u'@', 0, 0).section(u'.', 0, 0);
  QStringList names;
  if (locale.isEmpty()) return names;
  names << locale;
  const QString language = locale.section(u'_', 0, 0);
  if (language != locale) names << language;
  return names;
}

}  // namespace

QString WindowLanguage(const EnvironmentReader& environment) {
  QString locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    locale = environment(name);
    // A variable that is set but empty counts as unset, and the next one is tried.
    if (!locale.isEmpty()) break;
  }
  // This returns before LANGUAGE is read, so a "C.UTF-8" locale keeps the source texts even with
  // LANGUAGE=en.
  if (locale.isEmpty() || locale == u"C" || locale.startsWith(u"C.") || locale == u"POSIX") return {};
  QStringList wanted = environment("LANGUAGE").split(u':', Qt::SkipEmptyParts);
  if (wanted.isEmpty()) wanted << locale;
  // With LANGUAGE "de:en_GB", "de" and "en_GB" match nothing and "en" is returned. With "zh_CN:en"
  // the first entry ends the search in favour of the source texts.
  for (const QString& entry : wanted) {
    for (const QString& name : Candidates(entry)) {
      if (name == u"zh" || name.startsWith(u"zh_")) return {};
      for (const char* translation : kTranslations) {
        if (name == QLatin1String(translation)) return name;
      }
    }
  }
  return {};
}

std::unique_ptr<QTranslator> InstallWindowTranslation() {
  const QString language =
      WindowLanguage([](const char* name) { return QString::fromLocal8Bit(qgetenv(name)); });
  if (language.isEmpty()) return nullptr;
  auto translator = std::make_unique<QTranslator>();
  // installTranslator does not take ownership, so the translator works only while the caller keeps
  // the returned pointer. On failure it is freed here.
  if (!translator->load(QStringLiteral(":/i18n/steadify_") + language + QStringLiteral(".qm")) ||
      !QCoreApplication::installTranslator(translator.get())) {
    return nullptr;  // the source texts, rather than no window
  }
  return translator;
}

QString TranslatedMessage(const QString& text) {
  for (const char* message : kWorkflowMessages) {
    const QString source = QString::fromUtf8(message);
    if (text.startsWith(source)) {
      // The size counts UTF-16 units of the converted text, not UTF-8 bytes, so mid() cuts exactly
      // after the message. With no translator installed, translate() returns the source and the
      // text comes out unchanged.
      return QCoreApplication::translate(kMessageContext, message) + text.mid(source.size());
    }
  }
  return text;
}

}  // namespace steadify
