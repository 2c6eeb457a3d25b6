// The window on Qt's offscreen platform: its layout, first states and the
// "默认" buttons, a screenshot, and both passes run through its buttons.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QThread>
#include <QToolTip>
#include <QMouseEvent>
#include <QUrl>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "component/encoder.h"
#include "gui_app.h"
#include "main_window.h"
#include "position_slider.h"
#include "qt_glue.h"
#include "runtime/library_setup.h"
#include "runtime/notifier.h"

namespace fs = std::filesystem;

namespace steadify {
namespace {

// Each test gets a new window and an empty message list, while the QApplication is shared by the
// suite.
class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { GuiTestApp::Start(); }
  static void TearDownTestSuite() { GuiTestApp::Stop(); }

  void SetUp() override {
    // The notifier is set before the form is built, so a message raised during construction is
    // collected too.
    SetMessageNotifier([this](const std::string&, const std::string& text) { messages_.push_back(text); });
    form_ = std::make_unique<TForm1>();
    form_->show();
  }
  void TearDown() override {
    // The form goes first, while the notifier can still take a message from its destruction. The
    // notifier is then cleared because it holds a pointer to this fixture.
    form_.reset();
    SetMessageNotifier({});
  }

  // A fresh folder for this test's files.
  static fs::path TestDir() {
    // The folder is named after the running test and emptied on every call. A test must therefore
    // call this once and keep the result, since a second call would delete the files it has made.
    const char* root = std::getenv("STEADIFY_TEST_TMP");
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    fs::path dir = fs::path(root ? root : fs::temp_directory_path().string()) / "gui" / info->name();
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
  }

  // Runs Qt's loop (which drains the main-thread queue) until done().
  static bool WaitFor(const std::function<bool()>& done, int timeout_ms) {
    // The condition is tested before the clock, so one that already holds returns true without
    // processing events. The timeout is looked at only between rounds, so a slow event handler can
    // stretch the wait beyond it.
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
      if (timer.elapsed() > timeout_ms) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(5);
    }
    return true;
  }

  // Declared before form_, so it is destroyed after it.
  std::vector<std::string> messages_;
  std::unique_ptr<TForm1> form_;
};

TEST_F(WindowTest, LayoutCaptionsAndLook) {
  TForm1& form = *form_;
  EXPECT_EQ(form.size(), QSize(608, 277));
  EXPECT_EQ(form.minimumSize(), form.maximumSize()) << "fixed border";
  EXPECT_TRUE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
  // 200 / 255 is about 0.784; the tolerance leaves room for rounding when the opacity is stored.
  EXPECT_NEAR(form.windowOpacity(), 200.0 / 255.0, 0.01);
  EXPECT_EQ(form.windowTitle(), QString::fromUtf8("澄景视频防抖动处理 v2021.5.18.1"));
  EXPECT_EQ(form.font().pointSize(), 8);
  EXPECT_EQ(QApplication::style()->name(), QStringLiteral("fusion"));
  EXPECT_EQ(form.palette().color(form.backgroundRole()), form.palette().color(QPalette::Button));
  EXPECT_FALSE(QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty())
      << "no font for the Chinese captions (fonts-noto-cjk)";
  EXPECT_FALSE(form.windowIcon().isNull());
  // Two points of the picture are compared with each other, not with fixed colours. A blank pixmap
  // gives the same value at both and fails.
  ASSERT_NE(form.Image1->pixmap().toImage().pixel(40, 59), form.Image1->pixmap().toImage().pixel(0, 0))
      << "the logo is drawn";

  struct Row {
    const char* name;
    QRect geometry;
    const char* text;  // nullptr: no caption to check
  };
  // Geometry is x, y, width and height inside the window. An empty text is still compared, so
  // Edit1 must start out empty, whereas nullptr skips the check.
  const Row rows[] = {
      {"Image1", {14, 5, 81, 59}, nullptr},          {"Edit1", {104, 8, 493, 21}, ""},
      {"Button1", {104, 35, 75, 25}, "选择视频"},    {"Button3", {420, 35, 75, 25}, "分析抖动"},
      {"Button2", {522, 35, 75, 25}, "开始处理"},    {"Label1", {24, 88, 48, 13}, "抖动幅度"},
      {"TrackBar1", {82, 83, 150, 33}, nullptr},     {"Button7", {229, 83, 57, 25}, "默认"},
      {"Label2", {331, 88, 48, 13}, "检测精度"},     {"TrackBar2", {389, 83, 150, 33}, nullptr},
      {"Button8", {540, 83, 57, 25}, "默认"},        {"Label3", {24, 136, 48, 13}, "平滑用帧"},
      {"TrackBar3", {82, 131, 457, 33}, nullptr},    {"Button6", {540, 131, 57, 25}, "默认"},
      {"Label4", {24, 176, 48, 13}, "线程个数"},     {"ComboBox1", {89, 173, 145, 21}, "1"},
      {"Label5", {248, 176, 216, 13}, "线程越多处理速度越快，但资源占用越多"},
      {"ProgressBar1", {16, 203, 501, 17}, nullptr}, {"Button4", {522, 201, 75, 21}, "取消"},
      {"ProgressBar2", {16, 226, 501, 17}, nullptr}, {"Button5", {522, 224, 75, 21}, "取消"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto* widget = form.findChild<QWidget*>(QString::fromLatin1(row.name));
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->geometry(), row.geometry);
    if (row.text == nullptr) continue;
    QString text;
    // At most one of these casts succeeds for a widget, so their order does not matter. A class
    // that none of them matches leaves the text empty.
    if (auto* button = qobject_cast<QPushButton*>(widget)) text = button->text();
    if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) text = edit->text();
    if (auto* combo = qobject_cast<QComboBox*>(widget)) text = combo->currentText();
    EXPECT_EQ(text, QString::fromUtf8(row.text));
  }

  const QImage image = form.grab().toImage();
  EXPECT_EQ(image.size(), QSize(608, 277));
  EXPECT_TRUE(image.save(QString::fromStdString((TestDir() / "window.png").string())));
}

TEST_F(WindowTest, TabOrderFirstStatesAndSliders) {
  TForm1& form = *form_;
  // Only the edit line, the buttons and the list take focus, in the form's order.
  const std::vector<QWidget*> expected = {form.Edit1,   form.Button1, form.Button2, form.Button3, form.Button4,
                                          form.Button5, form.Button6, form.Button7, form.Button8, form.ComboBox1};
  std::vector<QWidget*> chain;
  QWidget* widget = form.Edit1;
  // The focus chain is a ring that also runs through widgets Tab does not stop at, so these are
  // filtered out by their policy. The walk ends on coming back to Edit1, and the cap of 32
  // collected widgets stops it if the ring never does.
  do {
    if (widget->focusPolicy() & Qt::TabFocus) chain.push_back(widget);
    widget = widget->nextInFocusChain();
  } while (widget != form.Edit1 && chain.size() < 32);
  EXPECT_EQ(chain, expected);

  EXPECT_TRUE(form.Edit1->isReadOnly());
  EXPECT_TRUE(form.Button1->isEnabled());
  // These wait for a chosen file or a running pass, so a new window offers only Button1 of the
  // file and pass buttons.
  for (QPushButton* button : {form.Button3, form.Button2, form.Button4, form.Button5}) {
    SCOPED_TRACE(button->objectName().toStdString());
    EXPECT_FALSE(button->isEnabled());
  }
  struct SliderCase {
    QSlider* slider;
    int minimum, maximum, position;
    const char* hint_start;
  };
  for (const SliderCase& c : {SliderCase{form.TrackBar1, 1, 10, 5, "设置视频的抖动程度"},
                              SliderCase{form.TrackBar2, 1, 15, 15, "设置检测过程的准确性"},
                              SliderCase{form.TrackBar3, 0, 100, 10, "比如10表示使用21帧"}}) {
    SCOPED_TRACE(c.slider->objectName().toStdString());
    EXPECT_EQ(c.slider->minimum(), c.minimum);
    EXPECT_EQ(c.slider->maximum(), c.maximum);
    EXPECT_EQ(c.slider->value(), c.position);
    // This matches the tab order above, from which the sliders are absent.
    EXPECT_EQ(c.slider->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(c.slider->toolTip().startsWith(QString::fromUtf8(c.hint_start)));
  }
  // Dragging a thumb shows its position in a tip above it.
  {
    PositionSlider& slider = *form.TrackBar3;
    // The point has to hit the thumb, or the press would not start a drag. TrackBar3 is 457 wide
    // and 33 high and stands at 10 of 100, so the grip is x = 45 + 6 = 51 and y = 11.
    const QPoint grip(slider.width() * 10 / 100 + 6, slider.height() / 3);
    QMouseEvent press(QEvent::MouseButtonPress, grip, slider.mapToGlobal(grip), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // sendEvent delivers the event before it returns, so the checks below need no turn of the
    // event loop.
    QCoreApplication::sendEvent(&slider, &press);
    // 120 pixels to the right must raise the position above 10. The exact value depends on the
    // style's thumb size, so it is not checked.
    const QPoint to = grip + QPoint(120, 0);
    // A move has no button that caused it, hence NoButton, but the left one must be listed as held
    // for the drag to go on.
    QMouseEvent move(QEvent::MouseMove, to, slider.mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&slider, &move);
    EXPECT_TRUE(slider.isSliderDown());
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), QString::number(slider.sliderPosition()));
    EXPECT_GT(slider.sliderPosition(), 10);
    int tips = 0;
    // QTipLabel is Qt's internal tooltip widget, so it is found by its class name. Counting the
    // visible ones shows that the drag leaves a single tip and not one for each position.
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (!top->inherits("QTipLabel") || !top->isVisible()) continue;
      ++tips;
      EXPECT_LT(top->geometry().bottom(), slider.mapToGlobal(QPoint(0, 0)).y() + 4) << "above the thumb";
    }
    EXPECT_EQ(tips, 1);
    // Ends the drag, so that the slider is no longer held when its value is set further down.
    QMouseEvent release(QEvent::MouseButtonRelease, to, slider.mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(&slider, &release);
  }
  EXPECT_FALSE(form.ComboBox1->isEditable());
  // Fatal, because the next line reads the tenth entry.
  ASSERT_EQ(form.ComboBox1->count(), 10);
  EXPECT_EQ(form.ComboBox1->itemText(9), QStringLiteral("10"));
  EXPECT_EQ(form.ComboBox1->currentIndex(), 0);
  for (QProgressBar* bar : {form.ProgressBar1, form.ProgressBar2}) {
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 100);
  }

  // "默认" puts each slider back, whatever it holds.
  form.TrackBar1->setValue(9);
  form.TrackBar2->setValue(1);
  form.TrackBar3->setValue(0);
  // Index 9 is the entry "10". None of the three buttons clicked next belongs to this list, so the
  // choice must survive them and appear as 10 threads in the settings.
  form.ComboBox1->setCurrentIndex(9);
  form.Button7->click();
  form.Button8->click();
  form.Button6->click();
  EXPECT_EQ(form.TrackBar1->value(), 5);
  EXPECT_EQ(form.TrackBar2->value(), 15);
  EXPECT_EQ(form.TrackBar3->value(), 10);
  const TStabSettings settings = form.ReadSettings();
  EXPECT_EQ(settings.threads, 10);
  EXPECT_EQ(settings.shakiness, 5);

}

TEST_F(WindowTest, DroppedFileIsAChoiceAndAMissingOneIsReported) {
  TForm1& form = *form_;
  const fs::path dir = TestDir();
  {
    // The events keep only a pointer to the mime data, so it has to outlive them.
    QMimeData folder;
    folder.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir.string()))});
    QDragEnterEvent enter(QPoint(300, 150), Qt::CopyAction, &folder, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &enter);
    EXPECT_FALSE(enter.isAccepted()) << "a folder is no file choice";
  }
  // The test's folder was just emptied, so this path cannot exist. The drag and the drop are
  // accepted all the same; existence is checked when Button3 is clicked.
  const fs::path missing = dir / "gone.mp4";
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(missing.string()))});
  QDragEnterEvent enter(QPoint(300, 150), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&form, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(300, 150), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&form, &drop);
  EXPECT_EQ(form.Edit1->text().toStdString(), missing.string());
  EXPECT_TRUE(form.Button3->isEnabled());

  form.Button3->click();
  // Comparing the whole list demands exactly one message. It can be read straight after the click
  // because the check runs within it.
  EXPECT_EQ(messages_, std::vector<std::string>{"输入的文件不存在"});
  EXPECT_TRUE(form.Button3->isEnabled()) << "the buttons stay as they were";
}

// The window's pass states are followed through its buttons: Button4 and Button5 are enabled while
// their pass runs, Button2 when analysis has ended, and Button1 when processing has.
TEST_F(WindowTest, BothPassesThroughTheButtons) {
  const fs::path dir = TestDir();
  const fs::path clip = dir / "clip.mp4";
  {
    EnsureLibrariesLoaded();
    TFFEncoder maker;
    // "-f lavfi" makes the input a generated test picture instead of a file: 2 seconds at 25
    // frames a second, so about 50 frames of 320x240.
    const int task = maker.AddTask("testsrc2=s=320x240:r=25:d=2", "-f lavfi");
    ASSERT_EQ(task, 0) << maker.LastErrMsg();
    ASSERT_GE(maker.SetOutput(task, clip.string(), "-pix_fmt yuv420p"), 0) << maker.LastErrMsg();
    // The file size is read on the next line, so Start must have finished the clip by the time it
    // returns.
    maker.Start(0);
    ASSERT_GT(fs::file_size(clip), 0u);
  }

  TForm1& form = *form_;
  // Stands in for the open dialog, which would wait for a user.
  form.SetFilePicker([&clip] { return std::optional<std::string>(clip.string()); });
  form.Button1->click();
  ASSERT_EQ(form.Edit1->text().toStdString(), clip.string());

  form.Button3->click();
  EXPECT_TRUE(form.Button4->isEnabled()) << "analysing";
  // The pass ends through events in the main-thread queue, so the test has to keep Qt's loop
  // running. Blocking here would keep the button from ever changing.
  ASSERT_TRUE(WaitFor([&] { return form.Button2->isEnabled(); }, 120000)) << "analysis did not end";
  // Choosing a file stays locked between the passes, which is why Button1 can signal the end of
  // the second one below.
  EXPECT_FALSE(form.Button1->isEnabled());
  EXPECT_GT(form.ProgressBar1->value(), 0);
  // Saved one level up, because the contents of the test's own folder are compared exactly at the
  // end.
  form.grab().save(QString::fromStdString((dir.parent_path() / "analysed.png").string()));

  form.Button2->click();
  EXPECT_TRUE(form.Button5->isEnabled()) << "processing";
  ASSERT_TRUE(WaitFor([&] { return form.Button1->isEnabled(); }, 120000)) << "processing did not end";
  EXPECT_FALSE(form.Button2->isEnabled());
  EXPECT_GT(form.ProgressBar2->value(), 0);
  // The events of the run's end may still be queued behind the one that
  // switched the buttons; let them all through before looking at the files.
  WaitFor([] { return false; }, 300);

  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(messages_.empty()) << messages_.front();
  std::set<std::string> files;
  // A set makes the unspecified order of the directory listing irrelevant. Any other file left
  // behind by the passes fails the comparison.
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) files.insert(entry.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{"clip.mp4", "clip_steadify.mp4"}));
  EXPECT_GT(fs::file_size(dir / "clip_steadify.mp4"), 0u);
}

}  // namespace
}  // namespace steadify
