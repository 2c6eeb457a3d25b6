// The window's language: chosen from the locale variables as gettext does,
// English captions that fit their controls, Chinese ones (the source texts)
// where no translation matches, and a screenshot of each.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "gui_app.h"
#include "main_window.h"
#include "position_slider.h"
#include "qt_glue.h"
#include "runtime/notifier.h"
#include "translation.h"
#include "workflow/stab_passes.h"

namespace fs = std::filesystem;

namespace steadify {
namespace {

// Each row is one environment, handed to WindowLanguage through a lookup function, so no row has
// to change the variables of the test process or put them back. An empty result stands for the
// source texts, which covers the Chinese locales, the C locale and languages without a translation
// alike.
TEST(WindowLanguageTest, FollowsTheLocaleVariablesAsGettextDoes) {
  struct Case {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    const char* language;
    const char* expected;  // "" for the source texts
  };
  const Case cases[] = {
      {"", "", "en_US.UTF-8", "", "en"},
      {"", "", "en_GB.UTF-8", "", "en"},
      {"", "", "en", "", "en"},
      {"", "", "zh_CN.UTF-8", "", ""},
      {"", "", "zh_TW.UTF-8", "", ""},
      {"", "", "C", "", ""},
      {"", "", "C.UTF-8", "", ""},
      {"", "", "POSIX", "", ""},
      {"", "", "", "", ""},
      {"", "", "de_DE.UTF-8", "", ""},  // no translation: the source texts
      {"zh_CN.UTF-8", "", "en_US.UTF-8", "", ""},  // LC_ALL comes first
      {"", "en_US.UTF-8", "zh_CN.UTF-8", "", "en"},
      {"", "", "zh_CN.UTF-8", "en_US:zh_CN", "en"},  // LANGUAGE orders the choice
      {"", "", "en_US.UTF-8", "zh_CN:en", ""},
      {"", "", "de_DE.UTF-8", "de:en", "en"},  // the first with a translation
      {"", "", "C", "en", ""},  // LANGUAGE counts only outside the C locale
      {"", "", "en_US.UTF-8@euro", "", "en"},
  };
  for (const Case& c : cases) {
    // All four variables go into the trace, because every row fails on the same EXPECT_EQ and only
    // the trace tells them apart.
    SCOPED_TRACE(std::string("LC_ALL=") + c.lc_all + " LC_MESSAGES=" + c.lc_messages + " LANG=" + c.lang +
                 " LANGUAGE=" + c.language);
    // A variable given as "" is in the map with an empty value, so it reads as set but empty. Only
    // a name other than these four would get the null QString of the lookup below.
    const std::map<std::string, QString> environment = {{"LC_ALL", c.lc_all},
                                                        {"LC_MESSAGES", c.lc_messages},
                                                        {"LANG", c.lang},
                                                        {"LANGUAGE", c.language}};
    // With LANG=de_DE.UTF-8 and LANGUAGE=de:en, "de" has no translation and is passed over, so the
    // result is "en". With LANG=C the LANGUAGE list is not consulted and the result stays empty.
    const QString language = WindowLanguage([&](const char* name) {
      const auto it = environment.find(name);
      return it == environment.end() ? QString() : it->second;
    });
    EXPECT_EQ(language.toStdString(), c.expected);
  }
}

// The QApplication is shared by the suite, while each test sets the locale and installs its own
// translator, which it must remove again before the next window is built.
class WindowLanguageWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { GuiTestApp::Start(); }
  static void TearDownTestSuite() { GuiTestApp::Stop(); }

  // The notifier set by a test refers to a vector local to that test. Clearing it here also covers
  // a test that left early through a failed ASSERT.
  void TearDown() override { SetMessageNotifier({}); }

  // The folder is created if needed but not emptied, so the screenshots of successive desktops
  // gather in it.
  static fs::path TestDir() {
    const char* root = std::getenv("STEADIFY_TEST_TMP");
    fs::path dir = fs::path(root ? root : fs::temp_directory_path().string()) / "gui" / "languages";
    fs::create_directories(dir);
    return dir;
  }

  // The locale of a desktop session: LANG only.
  static void SetLocale(const char* lang) {
    // These three take precedence over LANG, so a value inherited from the machine running the
    // tests would otherwise decide the language.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) qunsetenv(name);
    qputenv("LANG", lang);
  }

};

// The width a push button's style gives its caption.
int CaptionRoom(const QPushButton& button) {
  // The style works out the caption's rectangle from an option, which initFrom fills with the
  // general widget state only, so the text is added by hand. The result is narrower than the
  // button where the style reserves a frame and margins.
  QStyleOptionButton option;
  option.initFrom(&button);
  option.text = button.text();
  return button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button).width();
}

// For each desktop the order is locale, translator, then window, so that the window is built with
// its language already in place.
TEST_F(WindowLanguageWindowTest, CaptionsInTheDesktopsLanguageFitTheirControls) {
  struct Caption {
    const char* control;
    const char* chinese;  // the source texts, as the window always had them
    const char* english;
  };
  const Caption captions[] = {
      {"Button1", "选择视频", "Open video"},
      {"Button3", "分析抖动", "Analyse"},
      {"Button2", "开始处理", "Stabilise"},
      {"Label1", "抖动幅度", "Shaky"},
      {"Button7", "默认", "Default"},
      {"Label2", "检测精度", "Precise"},
      {"Button8", "默认", "Default"},
      {"Label3", "平滑用帧", "Smooth"},
      {"Button6", "默认", "Default"},
      {"Label4", "线程个数", "Threads"},
      {"Label5", "线程越多处理速度越快，但资源占用越多", "More threads: faster, but more load"},
      {"Button4", "取消", "Cancel"},
      {"Button5", "取消", "Cancel"},
  };
  struct Desktop {
    const char* lang;
    bool english;
    const char* screenshot;
  };
  // "C" expects the same source texts as zh_CN, since neither has a translation to install.
  const Desktop desktops[] = {
      {"en_US.UTF-8", true, "window_en.png"},
      {"zh_CN.UTF-8", false, "window_zh_CN.png"},
      {"C", false, "window_C.png"},
  };
  for (const Desktop& desktop : desktops) {
    SCOPED_TRACE(std::string("LANG=") + desktop.lang);
    SetLocale(desktop.lang);
    // A null pointer means that no translation matched. Otherwise the test owns the translator and
    // must keep it alive while the window uses it.
    const std::unique_ptr<QTranslator> translation = InstallWindowTranslation();
    EXPECT_EQ(translation != nullptr, desktop.english);
    std::vector<std::string> messages;
    SetMessageNotifier([&](const std::string&, const std::string& text) { messages.push_back(text); });
    {
      // The form lives in an inner block, so it is destroyed before the translator is removed and
      // the next round builds a new window.
      TForm1 form;
      form.show();
      for (const Caption& caption : captions) {
        SCOPED_TRACE(caption.control);
        auto* widget = form.findChild<QWidget*>(QString::fromLatin1(caption.control));
        ASSERT_NE(widget, nullptr);
        const QFontMetrics metrics(widget->font());
        QString text;
        int room = 0;
        // A widget that is neither a button nor a label leaves the text empty and the room at 0.
        // The comparison below then fails, as no caption in the table is empty.
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
          text = button->text();
          room = CaptionRoom(*button);
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
          text = label->text();
          room = label->contentsRect().width();
        }
        EXPECT_EQ(text, QString::fromUtf8(desktop.english ? caption.english : caption.chinese));
        // The width is measured with the widget's own font, so a translation that is correct but
        // too long for the fixed layout fails here.
        EXPECT_LE(metrics.horizontalAdvance(text), room) << text.toStdString() << " is clipped";
      }
      // The window's title, the sliders' hints and a message of the workflow.
      EXPECT_EQ(form.windowTitle().startsWith(QStringLiteral("Steadify video stabiliser ")), desktop.english);
      EXPECT_EQ(form.TrackBar2->toolTip().startsWith(QStringLiteral("How accurate")), desktop.english);
      EXPECT_EQ(form.TrackBar3->toolTip().startsWith(QString::fromUtf8("比如10表示")), !desktop.english);
      // The appended size is not part of the message constant. The text must be translated while "
      // (1x1)" comes through unchanged.
      form.ShowMessageBox(std::string(kMsgPictureTooSmall) + " (1x1)");
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0], desktop.english ? "The video's picture is too small to be stabilised (1x1)"
                                             : std::string(kMsgPictureTooSmall) + " (1x1)");
      EXPECT_TRUE(form.grab().toImage().save(QString::fromStdString((TestDir() / desktop.screenshot).string())));
    }
    // Without this the next desktop would still find the English texts, although its own locale
    // asks for the source ones.
    if (translation) QCoreApplication::removeTranslator(translation.get());
  }
}

// The dialog itself is not opened; its filter is looked up in the same "TForm1" context. Once the
// translator is gone, translate() gives back its source argument, which shows that the English
// text came from the translator.
TEST_F(WindowLanguageWindowTest, OpenDialogFilterIsTranslated) {
  SetLocale("en_US.UTF-8");
  const std::unique_ptr<QTranslator> translation = InstallWindowTranslation();
  ASSERT_NE(translation, nullptr);
  EXPECT_EQ(QCoreApplication::translate("TForm1", TForm1::kOpenDialogFilter),
            QStringLiteral("Common video files (mp4,avi,wmv,flv) (*.mp4 *.avi *.wmv *.flv);;All files (*)"));
  QCoreApplication::removeTranslator(translation.get());
  EXPECT_EQ(QCoreApplication::translate("TForm1", TForm1::kOpenDialogFilter), QString::fromUtf8(TForm1::kOpenDialogFilter));
}

}  // namespace
}  // namespace steadify
