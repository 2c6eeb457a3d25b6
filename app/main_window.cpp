/*
 * Builds a fixed-size form in code and carries data between its widgets and a TStabWorkflow.
 * Clicks and file drops call workflow methods through Guarded, which turns exceptions into message
 * boxes. The workflow answers through the TStabView overrides, which set the widgets or read them.
 * The texts are translated while the widgets are being made, so a translator has to be installed
 * before the form is constructed.
 */
#include "main_window.h"

#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QUrl>

#include <exception>

#include "logo.h"
#include "position_slider.h"
#include "translation.h"
#include "runtime/notifier.h"

namespace steadify {

const char* const TForm1::kCaption = QT_TRANSLATE_NOOP("TForm1", "澄景视频防抖动处理 v2021.5.18.1");
const char* const TForm1::kOpenDialogFilter = QT_TRANSLATE_NOOP(
    "TForm1", "常见视频文件(mp4,avi,wmv,flv) (*.mp4 *.avi *.wmv *.flv);;全部文件类型 (*)");

namespace {

constexpr int kClientWidth = 608;
constexpr int kClientHeight = 277;
// About 0.78, so the desktop shows faintly through the whole window, controls included.
constexpr double kOpacity = 200.0 / 255.0;

// The window's texts are its source language; the translation installed for
// the desktop's language (translation.h) replaces them where it has them.
// Callers mark their literals with QT_TRANSLATE_NOOP("TForm1", ...).
QString Tr(const char* text) { return QCoreApplication::translate("TForm1", text); }

// Returns the pointer it was given, so creation and placement fit in one expression. Ownership
// stays with the parent passed to the widget's constructor.
template <typename Widget>
Widget* Place(Widget* widget, const char* name, int left, int top, int width, int height) {
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(left, top, width, height);
  return widget;
}

QPushButton* MakeButton(QWidget* form, const char* name, const char* caption, int left, int top, int width,
                        int height, bool enabled) {
  auto* button = Place(new QPushButton(Tr(caption), form), name, left, top, width, height);
  button->setEnabled(enabled);
  button->setAutoDefault(false);
  return button;
}

QLabel* MakeLabel(QWidget* form, const char* name, const char* caption, int left, int top, int width, int height) {
  return Place(new QLabel(Tr(caption), form), name, left, top, width, height);
}

PositionSlider* MakeSlider(QWidget* form, const char* name, const TStabRange& range, const char* hint, int left,
                           int top, int width, int height) {
  return Place(new PositionSlider(range.Min, range.Max, range.Default, Tr(hint), form), name, left,
               top, width, height);
}

QProgressBar* MakeProgressBar(QWidget* form, const char* name, int left, int top, int width, int height) {
  auto* bar = Place(new QProgressBar(form), name, left, top, width, height);
  // Positions given to SetProgress1 and SetProgress2 are therefore percentages. QProgressBar
  // ignores a value outside its range and keeps the old one.
  bar->setRange(0, 100);
  bar->setValue(0);
  bar->setTextVisible(false);
  return bar;
}

}  // namespace

// The order matters. The workflow gets the form as its view, so the widgets must exist first; the
// click handlers use the workflow; FormCreate comes last because it calls into the workflow and
// may open a message box.
TForm1::TForm1(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Form1"));
  // CustomizeWindowHint drops the default title bar hints, so just the ones listed apply. There is
  // no maximise button, which suits the fixed size set below.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setWindowTitle(Tr(kCaption));
  setWindowIcon(LogoIcon());
  setFixedSize(kClientWidth, kClientHeight);
  setWindowOpacity(kOpacity);
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);
  setAcceptDrops(true);

  CreateControls();
  SetTabOrder();
  // Set before the workflow exists, so ChooseFile has a picker from the start. SetFilePicker can
  // replace it later.
  file_picker_ = [this] { return OpenDialog1(); };
  workflow_ = std::make_unique<TStabWorkflow>(*this);
  ConnectHandlers();
  FormCreate();
}

// Resetting in the body ends the workflow while the form's overrides, members and widgets are all
// still usable, whatever the order in which the members are declared.
TForm1::~TForm1() { workflow_.reset(); }

void TForm1::CreateControls() {
  Image1 = Place(new QLabel(this), "Image1", 14, 5, 81, 59);
  // Drawn at twice the label's 81x59 and scaled down by setScaledContents, which leaves spare
  // detail for high-density screens.
  Image1->setPixmap(QPixmap::fromImage(LogoImage(QSize(162, 118))));
  Image1->setScaledContents(true);

  Edit1 = Place(new QLineEdit(this), "Edit1", 104, 8, 493, 21);
  Edit1->setReadOnly(true);
  Button1 = MakeButton(this, "Button1", QT_TRANSLATE_NOOP("TForm1", "选择视频"), 104, 35, 75, 25, true);
  Button3 = MakeButton(this, "Button3", QT_TRANSLATE_NOOP("TForm1", "分析抖动"), 420, 35, 75, 25, false);
  Button2 = MakeButton(this, "Button2", QT_TRANSLATE_NOOP("TForm1", "开始处理"), 522, 35, 75, 25, false);

  Label1 = MakeLabel(this, "Label1", QT_TRANSLATE_NOOP("TForm1", "抖动幅度"), 24, 88, 48, 13);
  // Limits and default come from the shared range constant, but the hint spells its numbers out in
  // words; a change to the range needs a new hint and a new translation too.
  TrackBar1 = MakeSlider(this, "TrackBar1", kShakinessRange,
                         QT_TRANSLATE_NOOP("TForm1",
                                           "设置视频的抖动程度以及相机的速度。它接受1-10范围内的整数，值1表示少量抖动，"
                                           "值10表示强烈颤抖。默认值为5。"),
                         82, 83, 150, 33);
  Button7 = MakeButton(this, "Button7", QT_TRANSLATE_NOOP("TForm1", "默认"), 229, 83, 57, 25, true);
  Label2 = MakeLabel(this, "Label2", QT_TRANSLATE_NOOP("TForm1", "检测精度"), 331, 88, 48, 13);
  TrackBar2 = MakeSlider(this, "TrackBar2", kAccuracyRange,
                         QT_TRANSLATE_NOOP("TForm1",
                                           "设置检测过程的准确性。它必须是1-15范围内的值。值1表示精度低，值15表示高精度。"
                                           "默认值为15。"),
                         389, 83, 150, 33);
  Button8 = MakeButton(this, "Button8", QT_TRANSLATE_NOOP("TForm1", "默认"), 540, 83, 57, 25, true);
  Label3 = MakeLabel(this, "Label3", QT_TRANSLATE_NOOP("TForm1", "平滑用帧"), 24, 136, 48, 13);
  TrackBar3 = MakeSlider(this, "TrackBar3", kSmoothingRange,
                         QT_TRANSLATE_NOOP("TForm1",
                                           "比如10表示使用21帧（过去10帧，将来10帧）来平滑视频中的运动。 "
                                           "值越大，视频越平滑，但会限制摄像机的加速度（摇摄/俯仰运动）。 "
                                           "0是模拟静态相机的特殊情况。 默认值为10"),
                         82, 131, 457, 33);
  Button6 = MakeButton(this, "Button6", QT_TRANSLATE_NOOP("TForm1", "默认"), 540, 131, 57, 25, true);

  Label4 = MakeLabel(this, "Label4", QT_TRANSLATE_NOOP("TForm1", "线程个数"), 24, 176, 48, 13);
  ComboBox1 = Place(new QComboBox(this), "ComboBox1", 89, 173, 145, 21);
  ComboBox1->setEditable(false);
  // One entry per thread count, in rising order. ReadSettings recovers the count as index + 1,
  // which holds only while kThreadsRange.Min is 1.
  for (int n = kThreadsRange.Min; n <= kThreadsRange.Max; ++n) ComboBox1->addItem(QString::number(n));
  ComboBox1->setCurrentIndex(0);
  Label5 = MakeLabel(this, "Label5", QT_TRANSLATE_NOOP("TForm1", "线程越多处理速度越快，但资源占用越多"), 248, 176,
                     216, 13);

  ProgressBar1 = MakeProgressBar(this, "ProgressBar1", 16, 203, 501, 17);
  Button4 = MakeButton(this, "Button4", QT_TRANSLATE_NOOP("TForm1", "取消"), 522, 201, 75, 21, false);
  ProgressBar2 = MakeProgressBar(this, "ProgressBar2", 16, 226, 501, 17);
  Button5 = MakeButton(this, "Button5", QT_TRANSLATE_NOOP("TForm1", "取消"), 522, 224, 75, 21, false);
}

void TForm1::SetTabOrder() {
  // The form's tab order; the sliders and progress bars hold their places
  // but take no focus.
  QWidget* const order[] = {Edit1,   Button1,   Button2,   ProgressBar1, ProgressBar2, Button3, Button4,  Button5,
                            TrackBar1, TrackBar2, TrackBar3, Button6,      Button7,      Button8, ComboBox1};
  // Each call puts one widget directly after its predecessor, so the chain has to be built from
  // the front: 15 widgets take 14 calls.
  for (std::size_t i = 1; i < std::size(order); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

void TForm1::ConnectHandlers() {
  // The outer lambda copies the member pointer, since it outlives this function, and looks
  // workflow_ up at click time. Passing `this` as the context ends the connection with the form.
  // The inner lambda may capture by reference because Guarded runs it before returning.
  const auto on_click = [this](QPushButton* button, void (TStabWorkflow::*handler)()) {
    connect(button, &QPushButton::clicked, this, [this, handler] { Guarded([&] { (workflow_.get()->*handler)(); }); });
  };
  on_click(Button1, &TStabWorkflow::Button1Click);
  on_click(Button3, &TStabWorkflow::Button3Click);
  on_click(Button2, &TStabWorkflow::Button2Click);
  on_click(Button4, &TStabWorkflow::Button4Click);
  on_click(Button5, &TStabWorkflow::Button5Click);
  // The default buttons follow the layout, not their numbers: Button7 sits beside TrackBar1,
  // Button8 beside TrackBar2 and Button6 beside TrackBar3.
  on_click(Button7, &TStabWorkflow::Button7Click);
  on_click(Button8, &TStabWorkflow::Button8Click);
  on_click(Button6, &TStabWorkflow::Button6Click);
}

void TForm1::FormCreate() {
  Guarded([this] { workflow_->InstallLib(); });
}

// Runs the handler at once on the calling thread, so callers may capture locals by reference, as
// dropEvent does. The exception's text goes through ShowMessageBox and so gets translated when it
// starts with a known workflow message.
void TForm1::Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    ShowMessageBox(error.what());
  } catch (...) {
    ShowMessageBox("Unknown error.");
  }
}

std::optional<std::string> TForm1::OpenDialog1() {
  // Passing the form as parent makes the dialog modal to it. A cancelled dialog gives an empty
  // path, which becomes nullopt below.
  const QString path = QFileDialog::getOpenFileName(this, QString(), QString(), Tr(kOpenDialogFilter));
  if (path.isEmpty()) return std::nullopt;
  return path.toStdString();
}

void TForm1::SetFilePicker(FilePicker picker) { file_picker_ = std::move(picker); }

// Covers the buttons whose state depends on the workflow; the three default buttons stay enabled
// as created.
void TForm1::SetButtonStates(const TButtonStates& states) {
  Button1->setEnabled(states.Button1);
  Button3->setEnabled(states.Button3);
  Button2->setEnabled(states.Button2);
  Button4->setEnabled(states.Button4);
  Button5->setEnabled(states.Button5);
}

void TForm1::SetFileName(const std::string& path) { Edit1->setText(QString::fromStdString(path)); }

void TForm1::SetProgress1(int position) { ProgressBar1->setValue(position); }

void TForm1::SetProgress2(int position) { ProgressBar2->setValue(position); }

void TForm1::ShowMessageBox(const std::string& text) {
  // The caption is the application name set in main. If it is empty, the notifier installed by
  // InstallMessageBoxNotifier uses the active window's title.
  ShowMessage(QCoreApplication::applicationName().toStdString(),
              TranslatedMessage(QString::fromStdString(text)).toStdString());
}

std::optional<std::string> TForm1::ChooseFile() {
  // Calling an empty std::function would throw, so a cleared picker counts as no file chosen.
  if (!file_picker_) return std::nullopt;
  return file_picker_();
}

TStabSettings TForm1::ReadSettings() {
  TStabSettings settings;
  settings.shakiness = TrackBar1->value();
  settings.accuracy = TrackBar2->value();
  settings.smoothing = TrackBar3->value();
  // The list starts at one thread, so index 0 means 1 and index 3 means 4. CreateControls selects
  // index 0, which keeps the result from being 0 (no selection is index -1).
  settings.threads = ComboBox1->currentIndex() + 1;
  return settings;
}

void TForm1::SetShakiness(int position) { TrackBar1->setValue(position); }

void TForm1::SetAccuracy(int position) { TrackBar2->setValue(position); }

void TForm1::SetSmoothing(int position) { TrackBar3->setValue(position); }

void TForm1::showEvent(QShowEvent* event) {
  // Spontaneous show events come from the window system, for instance on restoring a minimised
  // window. The flag limits centring to the first show, so a window hidden and shown again stays
  // where the user moved it.
  if (!centred_ && !event->spontaneous()) {
    centred_ = true;
    if (QScreen* screen = this->screen()) {
      // The frame includes the title bar and move() places the frame's corner, so the whole window
      // is centred. The available geometry leaves out panels and docks.
      QRect frame = frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
  }
  QWidget::showEvent(event);
}

namespace {

// The one local file a drag carries, or an empty string (a folder is no
// file the open dialog would have given).
QString DroppedFile(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls()) return {};
  const QList<QUrl> urls = data->urls();
  // Several files at once are refused rather than one being picked, and so is a URL with no local
  // path.
  if (urls.size() != 1 || !urls.front().isLocalFile()) return {};
  QString path = urls.front().toLocalFile();
  if (QFileInfo(path).isDir()) return {};
  return path;
}

}  // namespace

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  // Qt delivers no drop unless the drag was accepted here, so an unsuitable payload already shows
  // as refused while it hovers.
  if (!DroppedFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
  // The payload is checked again, since the path is needed now and the file system may have
  // changed since the drag entered. The path goes straight to FileChosen, past the file picker.
  const QString path = DroppedFile(event->mimeData());
  if (path.isEmpty()) return;
  event->acceptProposedAction();
  Guarded([this, &path] { workflow_->FileChosen(path.toStdString()); });
}

}  // namespace steadify
