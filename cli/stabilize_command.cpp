// "stabilize", "analyse" and "process": the stabiliser's passes for one or
// many videos, run as tasks of one encoder (at most --jobs at once). A batch
// runs phase by phase (all analyses, then all corrections, then the
// measurements of --report), since a task list cannot grow while it runs.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "component/encoder.h"
#include "json_line.h"
#include "path_planning.h"
#include "path_plot.h"
#include "progress_board.h"
#include "run_signals.h"
#include "runtime/main_thread.h"
#include "shake.h"
#include "stabilize_args.h"
#include "stabilize_files.h"
#include "trf_scale.h"
#include "workflow/stab_names.h"
#include "workflow/stab_passes.h"

namespace steadify::cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One video of the batch and everything its passes leave.
struct Job {
  std::string input;
  std::string output;   // the final result (analyse: the transforms file)
  std::string partial;  // what the writing pass writes; renamed to output at its end
  std::string transforms;         // the transforms file of the input
  std::string result_transforms;  // --report: the transforms file of the result
  std::string input_measure;      // --report with --tripod: a frame-to-frame analysis of the input
  std::string error;              // empty while all is well
  bool done = false;              // the result is in place
  std::optional<Shake> before;
  std::optional<Shake> after;
  std::string plan_list;  // the planner's transforms list (temporary folder)
  std::optional<pathplan::PlanResult> plan;
  double seconds = 0;  // the passes' wall time
};

// One pass of one job as a task of the encoder.
struct PassTask {
  Job* job = nullptr;
  std::string label;
  int bar = -1;
  Clock::time_point started;
  bool ended = false;
  bool finished = false;
  std::string error;
  // An analysis: the transforms file it writes, the picture's size and the
  // size it is measured at.
  std::string transforms;
  TPictureSize picture;
  TPictureSize analysed;
};

enum class PassKind { Detect, Transform, Measure, MeasureInput };

const char* Verb(PassKind kind) {
  switch (kind) {
    case PassKind::Detect: return "analyse";
    case PassKind::Transform: return "correct";
    case PassKind::Measure: return "measure the result";
    case PassKind::MeasureInput: return "measure";
  }
  return "";
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

// The error as the user reads it: the file first, a multi-line cause
// indented below.
std::string ErrorLine(const std::string& file, const std::string& cause) {
  std::string text = file + ": ";
  for (char c : cause) {
    text += c;
    if (c == '\n') text += "  ";
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The workflow's reasons in this tool's language; the engine's own texts
// (opening the input or the output) as they are.
std::string SetupFailureText(const TPassSetupResult& result) {
  switch (result.failure) {
    case TPassFailure::InputMissing: return "no such file";
    case TPassFailure::NoVideo: return "has no video stream to stabilise";
    case TPassFailure::PictureTooSmall:
      return "the picture (" + std::to_string(result.width) + "x" + std::to_string(result.height) +
             ") is too small to stabilise; the smallest is " + std::to_string(kMinStabWidth) + "x" +
             std::to_string(kMinStabHeight);
    default: return result.message;
  }
}

// The planner's x and y of each frame.
std::vector<Vec2> PlotPath(const std::vector<pathplan::PathPoint>& path) {
  std::vector<Vec2> points;
  points.reserve(path.size());
  for (const pathplan::PathPoint& p : path) points.push_back({p.x, p.y});
  return points;
}

class StabCommand {
 public:
  explicit StabCommand(const StabArgs& args)
      : args_(args), board_(stderr, isatty(STDERR_FILENO) != 0), out_(args.json ? stderr : stdout) {}

  int Run(const GlobalOptions& options);

 private:
  void Prepare();
  // Runs one kind of pass for every job still in the race. False when the
  // run was interrupted.
  bool RunPhase(PassKind kind);
  // Sets up the pass of `job` on the encoder; the failure fails the job.
  void AddPass(PassKind kind, Job& job);
  // Plans the camera path for the correction set up as `setup` and writes
  // the transforms list it reads. False (the job failed) when it cannot.
  bool Plan(Job& job, const TPassSetupResult& setup);
  void OnStart(int task);
  void OnProgress(const TProgressInfo& info);
  void OnTerminate(const TTerminateInfo& info);
  void FinishPhase(PassKind kind);
  void Measure(Job& job);
  void Fail(Job& job, const std::string& cause);
  void PrintOutcome(const Job& job);
  void RemoveLeftovers();
  // Pass 1 measures against the first frame (vid.stab's tripod); the
  // planner holds the camera from frame-to-frame motion instead.
  bool TripodAnalysis() const { return args_.settings.tripod && args_.path == PathMode::Classic; }

  const StabArgs& args_;
  ProgressBoard board_;
  std::FILE* const out_;  // human-readable results
  std::vector<Job> jobs_;
  std::unique_ptr<TempFolder> temp_;
  TFFEncoder encoder_;
  bool interrupted_ = false;
  bool run_ended_ = false;  // main thread

  // The tasks of the running phase, by task index. The vector is filled
  // before Start; its entries are written on conversion threads (OnStart)
  // and on the main thread, under mu_.
  std::mutex mu_;
  std::vector<PassTask> tasks_;
};

void StabCommand::Fail(Job& job, const std::string& cause) {
  if (!job.error.empty()) return;
  // The engine's messages often start with the file's name already.
  job.error = cause.starts_with(job.input + ": ") ? cause.substr(job.input.size() + 2) : cause;
  board_.Line("steadify-cli: " + ErrorLine(job.input, job.error));
}

void StabCommand::Prepare() {
  temp_ = std::make_unique<TempFolder>();
  std::vector<std::string> outputs;
  for (size_t i = 0; i < args_.files.size(); ++i) {
    Job job;
    job.input = args_.files[i];
    const TStabFileNames names = StabFileNames(job.input);
    const std::string number = std::to_string(i + 1);
    switch (args_.mode) {
      case StabMode::Stabilize:
        job.output = args_.output.empty() ? names.pass2_output : args_.output;
        job.transforms = temp_->File(number + ".trf");
        break;
      case StabMode::Analyse:
        job.output = args_.output.empty() ? names.transforms : args_.output;
        break;
      case StabMode::Process:
        job.output = args_.output.empty() ? names.pass2_output : args_.output;
        job.transforms = names.transforms;
        break;
    }
    if (args_.mode != StabMode::Analyse && args_.path == PathMode::Smooth) {
      job.plan_list = temp_->File(number + ".plan");
    }
    if (args_.report) {
      job.result_transforms = temp_->File(number + "-result.trf");
      if (TripodAnalysis()) job.input_measure = temp_->File(number + "-input.trf");
    }
    std::string problem = InputProblem(job.input);
    if (problem.empty()) problem = OutputProblem(job.output, args_.overwrite, args_.files, outputs);
    if (problem.empty() && args_.mode == StabMode::Process) problem = TransformsProblem(job.transforms);
    outputs.push_back(job.output);
    if (!problem.empty()) {
      jobs_.push_back(std::move(job));
      Fail(jobs_.back(), problem);
      continue;
    }
    job.partial = PartialName(job.output);
    if (args_.mode == StabMode::Analyse) job.transforms = job.partial;
    jobs_.push_back(std::move(job));
  }
}

void StabCommand::AddPass(PassKind kind, Job& job) {
  TStabSettings settings = args_.settings;
  TStabFileNames names = StabFileNames(kind == PassKind::Measure ? job.output : job.input);
  TStabPass pass = TStabPass::Analyse;
  // Measurements compare frame to frame, whatever the camera mode.
  if (kind == PassKind::Measure || kind == PassKind::MeasureInput) settings.tripod = false;
  if (kind == PassKind::Detect) settings.tripod = TripodAnalysis();
  switch (kind) {
    case PassKind::Detect: names.transforms = job.transforms; break;
    case PassKind::Measure: names.transforms = job.result_transforms; break;
    case PassKind::MeasureInput: names.transforms = job.input_measure; break;
    case PassKind::Transform:
      pass = TStabPass::Process;
      names.transforms = job.transforms;
      names.pass2_output = job.partial;
      if (!job.plan_list.empty()) {
        names.transforms = job.plan_list;
        settings.planned_zoom = PlannedZoomPercent(args_.crop_ratio);
      }
      break;
  }
  settings.analyse_only_null_output = true;
  // Pass 2 deletes a pass 1 video first: never one of the user's files.
  names.pass1_output = temp_->File("unused_dfix" + names.ext);
  const TPassSetupResult result = AddStabPass(encoder_, pass, names, settings);
  if (!result) {
    // What the failed set-up may have begun (never the transforms file
    // "process" reads).
    DeleteFileQuietly(pass == TStabPass::Analyse ? names.transforms : job.partial);
    return Fail(job, SetupFailureText(result));
  }
  if (kind == PassKind::Transform && !job.plan_list.empty() && !Plan(job, result)) {
    // The last task added: removing it renumbers no other.
    encoder_.RemoveTask(result.task);
    return;
  }
  std::lock_guard lock(mu_);
  if (tasks_.size() <= static_cast<size_t>(result.task)) tasks_.resize(static_cast<size_t>(result.task) + 1);
  const std::string& file = kind == PassKind::Measure ? job.output : job.input;
  PassTask& task = tasks_[static_cast<size_t>(result.task)];
  task = PassTask{&job, file + " [" + Verb(kind) + "]", -1, {}, false, false, {}, {}, {}, {}};
  if (pass == TStabPass::Analyse) {
    task.transforms = names.transforms;
    task.picture = result.picture;
    task.analysed = result.analysed;
  }
}

bool StabCommand::Plan(Job& job, const TPassSetupResult& setup) {
  // In "process" the transforms file may be another video's; stabilize
  // made it from this one.
  std::optional<FrameCount> frames;
  if (args_.mode == StabMode::Process) {
    if (const AVFormatContext* ic = encoder_.InputFiles(setup.task, 0); ic != nullptr) {
      frames = VideoFrameCount(StabVideoStream(ic));
    }
  }
  try {
    job.plan = PlanCorrection(job.transforms, setup.picture.width, setup.picture.height, args_.crop_ratio,
                              args_.settings.tripod, job.plan_list, frames);
  } catch (const std::exception& e) {
    Fail(job, e.what());
    return false;
  }
  // The correction was set up with the zoom of this crop ratio.
  if (std::abs(job.plan->zoom_percent - PlannedZoomPercent(args_.crop_ratio)) > 1e-6) {
    Fail(job, "the planner chose a zoom of " + std::to_string(job.plan->zoom_percent) + " %, not the crop ratio's");
    return false;
  }
  if (!job.plan->relaxed_message.empty()) board_.Line("steadify-cli: " + job.input + ": " + job.plan->relaxed_message);
  return true;
}

void StabCommand::OnStart(int task) {
  // A conversion thread may call this while it holds the encoder's run lock:
  // no waiting for the main thread here.
  std::lock_guard lock(mu_);
  if (task < 0 || static_cast<size_t>(task) >= tasks_.size() || tasks_[static_cast<size_t>(task)].job == nullptr) {
    return;
  }
  PassTask& pass = tasks_[static_cast<size_t>(task)];
  pass.started = Clock::now();
  // Running: the tasks started in this phase whose run has not ended. The
  // component marks a run's end before it starts the next task.
  int running = 0;
  for (size_t i = 0; i < tasks_.size(); ++i) {
    if (tasks_[i].bar < 0 && i != static_cast<size_t>(task)) continue;
    if (TFFmpeg* engine = encoder_.FFmpegs(static_cast<int>(i)); engine != nullptr && !engine->FRunDone) ++running;
  }
  pass.bar = board_.Begin(pass.label, pass.label + ": started (" + std::to_string(running) + " running)");
}

void StabCommand::OnProgress(const TProgressInfo& info) {
  const std::optional<int> position = ProgressPosition(info);
  if (!position) return;
  int bar = -1;
  {
    std::lock_guard lock(mu_);
    if (info.TaskIndex >= 0 && static_cast<size_t>(info.TaskIndex) < tasks_.size()) {
      bar = tasks_[static_cast<size_t>(info.TaskIndex)].bar;
    }
  }
  if (bar >= 0) board_.Update(bar, *position);
}

void StabCommand::OnTerminate(const TTerminateInfo& info) {
  if (info.TaskIndex < 0) {
    run_ended_ = true;
    return;
  }
  std::lock_guard lock(mu_);
  if (static_cast<size_t>(info.TaskIndex) >= tasks_.size()) return;
  PassTask& pass = tasks_[static_cast<size_t>(info.TaskIndex)];
  if (pass.job == nullptr || pass.ended) return;
  pass.ended = true;
  pass.finished = info.Finished && !info.Exception;
  const double seconds = pass.bar >= 0 ? std::chrono::duration<double>(Clock::now() - pass.started).count() : 0;
  pass.job->seconds += seconds;
  if (!pass.finished) {
    pass.error = info.Exception ? (info.ExceptionMsg.empty() ? "the conversion failed" : info.ExceptionMsg)
                                : "stopped";
  }
  if (pass.bar >= 0) {
    board_.End(pass.bar, pass.label + (pass.finished ? ": done in " + Seconds(seconds) : ": " + pass.error));
  }
}

bool StabCommand::RunPhase(PassKind kind) {
  {
    std::lock_guard lock(mu_);
    tasks_.clear();
  }
  for (Job& job : jobs_) {
    if (!job.error.empty()) continue;
    if (kind == PassKind::MeasureInput && job.input_measure.empty()) continue;
    AddPass(kind, job);
  }
  if (RunSignals::TakeInterrupt()) interrupted_ = true;
  if (encoder_.TasksCount() == 0 || interrupted_) {
    encoder_.ClearTasks();
    return !interrupted_;
  }
  run_ended_ = false;
  encoder_.Start(args_.jobs);
  // Ctrl-C is only noted by its handler; the wait looks at it.
  MainThread().ServeUntil([this] {
    if (RunSignals::TakeInterrupt()) interrupted_ = true;
    return run_ended_ || interrupted_;
  });
  if (!run_ended_) {
    board_.Line("steadify-cli: interrupted; stopping");
    encoder_.Stop(true);
    MainThread().ServeUntil([this] { return run_ended_; });
  }
  FinishPhase(kind);
  encoder_.ClearTasks();
  return !interrupted_;
}

void StabCommand::FinishPhase(PassKind kind) {
  std::vector<PassTask> tasks;
  {
    std::lock_guard lock(mu_);
    tasks = tasks_;
  }
  for (const PassTask& pass : tasks) {
    if (pass.job == nullptr) continue;
    Job& job = *pass.job;
    if (!pass.finished) {
      Fail(job, std::string(Verb(kind)) + " failed: " + (pass.ended ? pass.error : "stopped"));
      continue;
    }
    if (!pass.transforms.empty() && pass.analysed != pass.picture) {
      // Measured on a smaller copy: every reader of the file expects the
      // full picture's units.
      try {
        RescaleTransformsFile(pass.transforms, pass.analysed.width, pass.analysed.height, pass.picture.width,
                              pass.picture.height);
      } catch (const std::exception& e) {
        Fail(job, e.what());
        continue;
      }
    }
    const bool writes_result = kind == PassKind::Transform || (kind == PassKind::Detect && args_.mode == StabMode::Analyse);
    if (!writes_result) continue;
    if (const std::string problem = MovePartialIntoPlace(job.partial, job.output, args_.overwrite); !problem.empty()) {
      Fail(job, problem);
      continue;
    }
    job.done = true;
    // The analysis was for this one correction, as in the window.
    if (args_.mode == StabMode::Process) DeleteFileQuietly(job.transforms);
  }
}

void StabCommand::Measure(Job& job) {
  try {
    const TrfFile before = ReadTrf(job.input_measure.empty() ? job.transforms : job.input_measure);
    const TrfFile after = ReadTrf(job.result_transforms);
    const auto motion_before = CameraMotion(before);
    const auto motion_after = CameraMotion(after);
    job.before = MeasureShake(motion_before);
    job.after = MeasureShake(motion_after);
    if (!args_.plot.empty()) {
      const std::string title = "camera path: " + fs::path(job.input).filename().string();
      if (job.plan) {
        WritePlot(PathPlot(PlotPath(job.plan->raw_path), PlotPath(job.plan->planned_path), title, "filmed", "planned"),
                  args_.plot);
      } else {
        WritePlot(PathPlot(CameraPath(motion_before), CameraPath(motion_after), title), args_.plot);
      }
    }
  } catch (const std::exception& e) {
    Fail(job, std::string("the report failed: ") + e.what());
  }
}

void StabCommand::PrintOutcome(const Job& job) {
  if (job.error.empty()) {
    std::fprintf(out_, "%s \u2192 %s\n", job.input.c_str(), job.output.c_str());
    if (job.before && job.after) {
      std::fprintf(out_, "%s\n%s\n", ShakeLine(*job.before, *job.after).c_str(),
                   SwayLine(*job.before, *job.after).c_str());
    }
  }
  if (!args_.json) return;
  JsonObject json;
  json.Add("input", job.input);
  json.Add("output", job.output);
  json.Add("status", job.error.empty() ? "ok" : interrupted_ ? "interrupted" : "failed");
  if (!job.error.empty()) json.Add("error", job.error);
  json.Add("seconds", job.seconds);
  if (args_.mode != StabMode::Analyse) json.Add("path", args_.path == PathMode::Smooth ? "smooth" : "classic");
  if (job.plan) {
    json.Add("crop_ratio", job.plan->crop_ratio);
    json.Add("relaxed_frames", job.plan->relaxed_frames);
    json.Add("planning_seconds", job.plan->planning_seconds);
  }
  if (job.before && job.after) {
    json.Add("frames_before", job.before->frames);
    json.Add("frames_after", job.after->frames);
    json.Add("shake_before_px", job.before->mean_px);
    json.Add("shake_after_px", job.after->mean_px);
    if (const std::optional<double> change = ShakeChangePercent(*job.before, *job.after)) {
      json.Add("shake_change_percent", *change);
    }
    json.Add("sway_before_px", job.before->sway_px);
    json.Add("sway_after_px", job.after->sway_px);
    if (const std::optional<double> change = SwayChangePercent(*job.before, *job.after)) {
      json.Add("sway_change_percent", *change);
    }
    if (!args_.plot.empty()) json.Add("plot", args_.plot);
  }
  std::fprintf(stdout, "%s\n", json.Text().c_str());
  std::fflush(stdout);
}

void StabCommand::RemoveLeftovers() {
  for (const Job& job : jobs_) {
    if (!job.done && !job.partial.empty()) DeleteFileQuietly(job.partial);
  }
  temp_.reset();
}

int StabCommand::Run(const GlobalOptions& options) {
  if (!args_.plot.empty()) {
    if (const std::string problem = PlotFormatProblem(args_.plot); !problem.empty()) {
      throw StabUsageError("--plot " + args_.plot + ": " + problem);
    }
  }
  GiveAnalysisTheCores(std::min<size_t>(static_cast<size_t>(args_.jobs), args_.files.size()));
  if (!LoadLibraries(options)) return kExitFailure;
  Prepare();
  encoder_.OnStart.Set([this](TCustomEncoder*, int task) { OnStart(task); });
  encoder_.OnProgress.Set([this](TCustomEncoder*, PProgressInfo info) { OnProgress(*info); });
  encoder_.OnTerminate.Set([this](TCustomEncoder*, const TTerminateInfo& info) { OnTerminate(info); });
  {
    RunSignals signals;
    try {
      const bool ran = [&] {
        switch (args_.mode) {
          case StabMode::Analyse: return RunPhase(PassKind::Detect);
          case StabMode::Process: return RunPhase(PassKind::Transform);
          case StabMode::Stabilize:
            return RunPhase(PassKind::Detect) && RunPhase(PassKind::Transform) &&
                   (!args_.report || (RunPhase(PassKind::MeasureInput) && RunPhase(PassKind::Measure)));
        }
        return false;
      }();
      if (ran && args_.report) {
        for (Job& job : jobs_) {
          if (job.error.empty()) Measure(job);
        }
      }
    } catch (...) {
      RemoveLeftovers();
      throw;
    }
  }
  encoder_.OnStart.Set(nullptr);
  encoder_.OnProgress.Set(nullptr);
  encoder_.OnTerminate.Set(nullptr);
  RemoveLeftovers();
  if (interrupted_) {
    board_.Line("steadify-cli: interrupted; partial results and temporary files were removed");
  }
  bool all_ok = !interrupted_;
  for (Job& job : jobs_) {
    if (interrupted_ && job.error.empty() && !job.done) job.error = "interrupted";
    PrintOutcome(job);
    all_ok = all_ok && job.error.empty();
  }
  std::fflush(out_);
  return all_ok ? kExitOk : kExitFailure;
}

int RunMode(StabMode mode, const Command& command, const GlobalOptions& options, std::span<char* const> args) {
  StabArgs parsed;
  try {
    parsed = ParseStabArgs(mode, args);
    StabCommand run(parsed);
    return run.Run(options);
  } catch (const StabUsageError& e) {
    return UsageError(command, e.what());
  }
}

int RunStabilize(const GlobalOptions& options, std::span<char* const> args) {
  return RunMode(StabMode::Stabilize, kStabilizeCommand, options, args);
}
int RunAnalyse(const GlobalOptions& options, std::span<char* const> args) {
  return RunMode(StabMode::Analyse, kAnalyseCommand, options, args);
}
int RunProcess(const GlobalOptions& options, std::span<char* const> args) {
  return RunMode(StabMode::Process, kProcessCommand, options, args);
}

}  // namespace

const Command kStabilizeCommand = {
    "stabilize", "[OPTIONS] FILE...", "write a steadied copy of each video (both passes)",
    StabHelp(StabMode::Stabilize), RunStabilize,
};
const Command kAnalyseCommand = {
    "analyse", "[OPTIONS] FILE...", "analyse the camera shake of each video into its .trf file",
    StabHelp(StabMode::Analyse), RunAnalyse,
};
const Command kProcessCommand = {
    "process", "[OPTIONS] FILE...", "write the steadied copy of each analysed video",
    StabHelp(StabMode::Process), RunProcess,
};

}  // namespace steadify::cli
