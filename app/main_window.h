// The stabiliser's window, TForm1: one fixed-size form with the file picker,
// the three sliders, the thread choice, the two passes with their progress
// bars and cancel buttons. It is the Qt view of TStabWorkflow, which holds
// the two encoders and decides the button states.
//
// Threads: the GUI thread only. The encoders' events reach the form through
// the main-thread queue, which QtMainThreadBinding ties to Qt's event loop;
// bind it before creating the form.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "workflow/stab_view.h"
#include "workflow/stab_workflow.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace steadify {

class PositionSlider;

class TForm1 : public QWidget, public TStabView {
 public:
  // Builds the controls and runs FormCreate (which loads the FFmpeg
  // libraries; a failure is shown in a message box and the window opens
  // anyway).
  explicit TForm1(QWidget* parent = nullptr);
  // Stops a running pass (waiting for it) before the controls go.
  ~TForm1() override;

  // "澄景视频防抖动处理 v2021.5.18.1"
  static const char* const kCaption;

  // The open dialog's filter: the video files, then every file.
  static const char* const kOpenDialogFilter;

  // What "选择视频" asks for a file with: by default OpenDialog1 (a modal
  // file dialog with kOpenDialogFilter). Tests put their own chooser here.
  using FilePicker = std::function<std::optional<std::string>()>;
  void SetFilePicker(FilePicker picker);

  TStabWorkflow& Workflow() { return *workflow_; }

  // The controls (owned by the form, as Qt children).
  QLabel* Image1;
  QLineEdit* Edit1;
  QPushButton* Button1;
  QPushButton* Button3;
  QPushButton* Button2;
  QLabel* Label1;
  PositionSlider* TrackBar1;
  QPushButton* Button7;
  QLabel* Label2;
  PositionSlider* TrackBar2;
  QPushButton* Button8;
  QLabel* Label3;
  PositionSlider* TrackBar3;
  QPushButton* Button6;
  QLabel* Label4;
  QComboBox* ComboBox1;
  QLabel* Label5;
  QProgressBar* ProgressBar1;
  QPushButton* Button4;
  QProgressBar* ProgressBar2;
  QPushButton* Button5;

  // TStabView.
  void SetButtonStates(const TButtonStates& states) override;
  void SetFileName(const std::string& path) override;
  void SetProgress1(int position) override;
  void SetProgress2(int position) override;
  // Through the process's message notifier (a QMessageBox in the program).
  void ShowMessageBox(const std::string& text) override;
  std::optional<std::string> ChooseFile() override;
  TStabSettings ReadSettings() override;
  void SetShakiness(int position) override;
  void SetAccuracy(int position) override;
  void SetSmoothing(int position) override;

 protected:
  void showEvent(QShowEvent* event) override;
  // One local file dropped on the window is a confirmed file choice (taken
  // only while no pass runs, like "选择视频").
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void CreateControls();
  void ConnectHandlers();
  void SetTabOrder();
  void FormCreate();
  std::optional<std::string> OpenDialog1();
  // Runs a handler; what it throws is shown in a message box instead of
  // leaving the Qt slot.
  void Guarded(const std::function<void()>& handler);

  FilePicker file_picker_;
  bool centred_ = false;
  // Goes before the controls (Qt children, freed by ~QWidget) it talks to.
  std::unique_ptr<TStabWorkflow> workflow_;
};

}  // namespace steadify
