// "stabilize", "analyse" and "process": the stabiliser's passes for one or
// many videos, at most --jobs passes at once. Each video runs its passes one
// after the other (analysis, correction, the measurements of --report), the
// next one as soon as the last ended, so its result is in place and
// reported while the rest of the batch still runs.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "component/encoder.h"
#include "motion/motion_file.h"
#include "motion/motion_recorder.h"
#include "options/stream_options.h"
#include "json_line.h"
#include "path_planning.h"
#include "path_plot.h"
#include "picture_notes.h"
#include "progress_board.h"
#include "run_files.h"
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

// Detect: vid.stab's analysis (the classic path). Motion: our own motion
// analysis of the input (the planner's input, and what the report measures
// the input by). Measure: the same analysis of the result.
enum class PassKind { Detect, Motion, Transform, Measure };

// One video of the batch and everything its passes leave.
struct Job {
  std::string input;
  std::string output;   // the final result (analyse: the transforms file)
  std::string partial;  // what the writing pass writes; renamed to output at its end
  std::string transforms;     // vid.stab's transforms file of the input (classic path)
  std::string motion;         // the motion file of the input (planned path, --report)
  std::string result_motion;  // --report: the motion file of the result
  std::string error;          // empty while all is well
  bool done = false;              // the result is in place
  std::vector<std::string> notes;  // what the passes changed in the picture
  std::optional<Shake> before;
  std::optional<Shake> after;
  std::optional<MotionQuality> quality;  // of the input's motion file
  std::string plan_list;  // the planner's transforms list (temporary folder)
  std::optional<pathplan::PlanResult> plan;
  double seconds = 0;  // the passes' wall time
  std::vector<PassKind> passes;  // in order
  size_t next_pass = 0;          // the first that has not begun
  bool interrupted = false;      // a stop signal kept it from its result
  bool completed = false;        // its outcome was printed
};

const char* Verb(PassKind kind) {
  switch (kind) {
    case PassKind::Detect: return "analyse";
    case PassKind::Motion: return "analyse";
    case PassKind::Transform: return "correct";
    case PassKind::Measure: return "measure the result";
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

// One pass of one video, on an encoder of its own: a video's next pass can
// then begin the moment its last one ends, whatever the other videos do.
struct RunningPass {
  Job* job = nullptr;
  PassKind kind = PassKind::Detect;
  std::string label;
  int bar = -1;  // on the board from its start
  Clock::time_point started;
  bool ended = false;     // the task's end came
  bool finished = false;  // and it ran to its end
  bool failed = false;    // an error ended it (not a stop)
  std::string error;
  // An analysis: the transforms or motion file it writes, the picture's
  // size and the size it is measured at.
  std::string transforms;
  std::string motion;
  TPictureSize picture;
  TPictureSize analysed;
  bool scan_columns = false;  // a motion analysis of a picture turned upright from portrait
  std::unique_ptr<motion::MotionRecorder> recorder;  // a motion analysis's estimator
  bool run_ended = false;  // the encoder's last event came; it can go
  TFFEncoder encoder;      // last: it goes first, its handlers with it
};

std::vector<PassKind> PassesOf(const StabArgs& args) {
  const bool planned = args.path == PathMode::Smooth;
  switch (args.mode) {
    case StabMode::Analyse: return {planned ? PassKind::Motion : PassKind::Detect};
    case StabMode::Process: return {PassKind::Transform};
    case StabMode::Stabilize: break;
  }
  std::vector<PassKind> passes = {planned ? PassKind::Motion : PassKind::Detect, PassKind::Transform};
  // The report measures input and result alike, frame to frame, whatever
  // the camera mode; the planned path measured the input already.
  if (args.report && !planned) passes.push_back(PassKind::Motion);
  if (args.report) passes.push_back(PassKind::Measure);
  return passes;
}

class StabCommand {
 public:
  explicit StabCommand(const StabArgs& args)
      : args_(args), board_(stderr, isatty(STDERR_FILENO) != 0), out_(args.json ? stderr : stdout) {}

  int Run(const GlobalOptions& options);

 private:
  void Prepare();
  // Runs every video's passes, at most --jobs passes at once, until all are
  // done or a stop signal ended the run. Main thread; every event of the
  // encoders is served here.
  void RunBatch();
  // Starts the video's next pass, or when none is left (or it cannot start,
  // or the run is being stopped) completes the video.
  void Advance(Job& job);
  // Sets up and starts one pass of `job`; false when the set-up failed
  // (which fails the job).
  bool StartPass(PassKind kind, Job& job);
  // Plans the camera path for the correction set up as `setup` on `encoder`
  // and writes the transforms list it reads. False (the job failed) when it
  // cannot.
  bool Plan(Job& job, const TPassSetupResult& setup, TCustomEncoder& encoder);
  // Hands the motion analysis's pictures to an estimator of its own.
  void RecordMotion(RunningPass& pass);
  // The measured motion of a finished motion analysis, in the picture's
  // units, into its motion file. False (the job failed) when it cannot.
  bool SaveMotion(const RunningPass& pass);
  void OnStart(RunningPass& pass);
  void OnProgress(RunningPass& pass, const TProgressInfo& info);
  void OnTerminate(RunningPass& pass, const TTerminateInfo& info);
  // What an ended pass leaves: the failure of its video, or its result
  // moved into place.
  void ConcludePass(const RunningPass& pass);
  // The video's report and its outcome lines, once.
  void CompleteJob(Job& job);
  void Measure(Job& job);
  void Fail(Job& job, const std::string& cause);
  void PrintOutcome(const Job& job);
  void RemoveLeftovers();

  const StabArgs& args_;
  ProgressBoard board_;
  std::FILE* const out_;  // human-readable results
  std::vector<Job> jobs_;  // fixed after Prepare: passes point into it
  std::unique_ptr<RunFiles> temp_;  // the temporary folder and the partial files
  // The passes that run (or have not yet delivered their last event).
  std::vector<std::unique_ptr<RunningPass>> running_;
  bool interrupted_ = false;
};

void StabCommand::Fail(Job& job, const std::string& cause) {
  if (!job.error.empty()) return;
  const std::string text = InUsersNames(cause, job.input, job.partial, job.output);
  // The engine's messages often start with the file's name already.
  job.error = text.starts_with(job.input + ": ") ? text.substr(job.input.size() + 2) : text;
  board_.Line("steadify-cli: " + ErrorLine(job.input, job.error));
}

void StabCommand::Prepare() {
  temp_ = std::make_unique<RunFiles>();
  const bool planned = args_.path == PathMode::Smooth;
  std::vector<std::string> outputs;
  for (size_t i = 0; i < args_.files.size(); ++i) {
    Job job;
    job.input = args_.files[i];
    job.passes = PassesOf(args_);
    const TStabFileNames names = StabFileNames(job.input);
    const std::string number = std::to_string(i + 1);
    switch (args_.mode) {
      case StabMode::Stabilize:
        job.output = args_.output.empty() ? names.pass2_output : args_.output;
        (planned ? job.motion : job.transforms) = temp_->File(number + (planned ? ".motion" : ".trf"));
        break;
      case StabMode::Analyse:
        job.output = args_.output.empty() ? (planned ? MotionFileName(names) : names.transforms) : args_.output;
        break;
      case StabMode::Process:
        job.output = args_.output.empty() ? names.pass2_output : args_.output;
        (planned ? job.motion : job.transforms) = planned ? MotionFileName(names) : names.transforms;
        break;
    }
    if (args_.mode != StabMode::Analyse && planned) job.plan_list = temp_->File(number + ".plan");
    if (args_.report) {
      if (job.motion.empty()) job.motion = temp_->File(number + ".motion");
      job.result_motion = temp_->File(number + "-result.motion");
    }
    std::string problem = InputProblem(job.input);
    if (problem.empty()) problem = OutputProblem(job.output, args_.overwrite, args_.files, outputs);
    if (problem.empty() && args_.mode == StabMode::Process) {
      problem = planned ? MotionFileProblem(job.motion, names.transforms) : TransformsProblem(job.transforms);
    }
    if (problem.empty() && args_.mode != StabMode::Analyse) problem = ResultContainerProblem(job.output);
    if (problem.empty() && !args_.plot.empty()) problem = PlotProblem(args_.plot, args_.overwrite, args_.files);
    if (problem.empty()) problem = temp_->Partial(job.output, job.partial);
    outputs.push_back(job.output);
    if (!problem.empty()) {
      jobs_.push_back(std::move(job));
      Fail(jobs_.back(), problem);
      continue;
    }
    if (args_.mode == StabMode::Analyse) (planned ? job.motion : job.transforms) = job.partial;
    jobs_.push_back(std::move(job));
  }
}

bool StabCommand::StartPass(PassKind kind, Job& job) {
  auto running = std::make_unique<RunningPass>();
  RunningPass& pass = *running;
  TFFEncoder& encoder = pass.encoder;
  TStabSettings settings = args_.settings;
  TStabFileNames names = StabFileNames(kind == PassKind::Measure ? job.output : job.input);
  TStabPass stab_pass = TStabPass::Analyse;
  settings.motion_analysis = kind == PassKind::Motion || kind == PassKind::Measure;
  switch (kind) {
    case PassKind::Detect: names.transforms = job.transforms; break;
    case PassKind::Motion:
    case PassKind::Measure: names.transforms.clear(); break;
    case PassKind::Transform:
      stab_pass = TStabPass::Process;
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
  const TPassSetupResult result = AddStabPass(encoder, stab_pass, names, settings);
  if (!result) {
    // What the failed set-up may have begun (never the transforms file
    // "process" reads).
    DeleteFileQuietly(stab_pass == TStabPass::Analyse ? names.transforms : job.partial);
    Fail(job, SetupFailureText(result));
    return false;
  }
  if (kind == PassKind::Transform && !job.plan_list.empty() && !Plan(job, result, encoder)) {
    encoder.RemoveTask(result.task);
    return false;
  }
  // The correction's set-up knows the result too; the analysis only its own.
  if (kind == PassKind::Transform || args_.mode == StabMode::Analyse) {
    job.notes = PictureNotes(result.output.picture, args_.mode);
  }
  pass.job = &job;
  pass.kind = kind;
  pass.label = (kind == PassKind::Measure ? job.output : job.input) + " [" + Verb(kind) + "]";
  if (stab_pass == TStabPass::Analyse) {
    pass.transforms = names.transforms;
    pass.picture = result.picture;
    pass.analysed = result.analysed;
  }
  if (settings.motion_analysis) {
    pass.motion = kind == PassKind::Measure ? job.result_motion : job.motion;
    if (const AVFormatContext* ic = encoder.InputFiles(result.task, 0); ic != nullptr) {
      // The picture was turned upright from portrait: the sensor's rows
      // are its columns.
      const double turn = DisplayRotation(StabVideoStream(ic));
      pass.scan_columns = std::fabs(turn - 90) < 1.0 || std::fabs(turn - 270) < 1.0;
    }
    RecordMotion(pass);
  }
  encoder.OnStart.Set([this, &pass](TCustomEncoder*, int) { OnStart(pass); });
  encoder.OnProgress.Set([this, &pass](TCustomEncoder*, PProgressInfo info) { OnProgress(pass, *info); });
  encoder.OnTerminate.Set(
      [this, &pass](TCustomEncoder*, const TTerminateInfo& info) { OnTerminate(pass, info); });
  running_.push_back(std::move(running));
  encoder.Start(1);
  return true;
}

void StabCommand::RecordMotion(RunningPass& pass) {
  motion::EstimatorOptions options;
  options.scan_columns = pass.scan_columns;
  pass.recorder = std::make_unique<motion::MotionRecorder>(options);
  motion::MotionRecorder* recorder = pass.recorder.get();
  // The conversion thread: the picture is copied in, the estimator's own
  // thread measures it.
  pass.encoder.OnFrameOutputHook.Set([recorder](TCustomEncoder*, PFrameHookInfo info) {
    if (info->Picture == nullptr || info->PixFmt != AV_PIX_FMT_GRAY8) return;
    recorder->Feed({info->Picture->data[0], info->Width, info->Height, info->Picture->linesize[0]}, info->PTS);
  });
}

bool StabCommand::SaveMotion(const RunningPass& pass) {
  Job& job = *pass.job;
  try {
    motion::MotionFile file;
    file.frames = pass.recorder->Finish();
    if (file.frames.empty()) {
      Fail(job, std::string(Verb(pass.kind)) + " failed: no picture of the video could be decoded");
      return false;
    }
    file.analysis_width = pass.analysed.width;
    file.analysis_height = pass.analysed.height;
    file.width = pass.analysed.width;
    file.height = pass.analysed.height;
    file.scan_columns = pass.scan_columns;
    file.bands = motion::EstimatorOptions{}.bands;
    motion::WriteMotionFile(motion::ScaledTo(file, pass.picture.width, pass.picture.height), pass.motion);
  } catch (const std::exception& e) {
    Fail(job, std::string(Verb(pass.kind)) + " failed: " + e.what());
    return false;
  }
  return true;
}

bool StabCommand::Plan(Job& job, const TPassSetupResult& setup, TCustomEncoder& encoder) {
  // In "process" the transforms file may be another video's; stabilize
  // made it from this one.
  std::optional<FrameCount> frames;
  if (args_.mode == StabMode::Process) {
    if (const AVFormatContext* ic = encoder.InputFiles(setup.task, 0); ic != nullptr) {
      frames = VideoFrameCount(StabVideoStream(ic));
    }
  }
  try {
    job.plan = PlanCorrection(job.motion, setup.picture.width, setup.picture.height, args_.crop_ratio,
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

void StabCommand::OnStart(RunningPass& pass) {
  // The first task of a run starts on the thread that calls Start: here
  // always the main thread, like every other event of these encoders.
  pass.started = Clock::now();
  int running = 0;
  for (const auto& other : running_) {
    if ((other.get() == &pass || other->bar >= 0) && !other->ended) ++running;
  }
  pass.bar = board_.Begin(pass.label, pass.label + ": started (" + std::to_string(running) + " running)");
}

void StabCommand::OnProgress(RunningPass& pass, const TProgressInfo& info) {
  const std::optional<int> position = ProgressPosition(info);
  if (position && pass.bar >= 0) board_.Update(pass.bar, *position);
}

void StabCommand::OnTerminate(RunningPass& pass, const TTerminateInfo& info) {
  if (info.TaskIndex < 0) {
    pass.run_ended = true;
    return;
  }
  if (pass.ended) return;
  pass.ended = true;
  pass.finished = info.Finished && !info.Exception;
  // Only a stop this tool asked for is a stop; any other early end failed.
  pass.failed = info.Exception || (!pass.finished && !interrupted_);
  const double seconds = pass.bar >= 0 ? std::chrono::duration<double>(Clock::now() - pass.started).count() : 0;
  pass.job->seconds += seconds;
  if (!pass.finished) {
    pass.error = pass.failed ? (info.ExceptionMsg.empty() ? "the conversion ended before the end of the video"
                                                          : info.ExceptionMsg)
                             : "stopped";
  } else if (!pass.transforms.empty() && !TransformsFileComplete(pass.transforms)) {
    pass.finished = false;
    pass.failed = true;
    pass.error = "writing the transforms file " + pass.transforms + " failed: it ends in the middle of a frame";
    if (NoSpaceLeft(pass.transforms)) pass.error += ": " + std::string(std::strerror(ENOSPC));
  }
  if (pass.bar >= 0) {
    board_.End(pass.bar, pass.label + (pass.finished ? ": done in " + Seconds(seconds) : ": " + pass.error));
  }
}

void StabCommand::ConcludePass(const RunningPass& pass) {
  Job& job = *pass.job;
  if (!pass.finished) {
    // A pass the stop cut short is no failure of the video.
    if (interrupted_ && !pass.failed) {
      job.interrupted = true;
      job.error = "interrupted";
      return;
    }
    Fail(job, std::string(Verb(pass.kind)) + " failed: " + (pass.ended ? pass.error : "stopped"));
    return;
  }
  if (pass.recorder && !SaveMotion(pass)) return;
  if (!pass.transforms.empty() && pass.analysed != pass.picture) {
    // Measured on a smaller copy: every reader of the file expects the
    // full picture's units.
    try {
      RescaleTransformsFile(pass.transforms, pass.analysed.width, pass.analysed.height, pass.picture.width,
                            pass.picture.height);
    } catch (const std::exception& e) {
      Fail(job, e.what());
      return;
    }
  }
  const bool writes_result = pass.kind == PassKind::Transform || (pass.kind != PassKind::Measure && args_.mode == StabMode::Analyse);
  if (!writes_result) return;
  if (const std::string problem = MovePartialIntoPlace(job.partial, job.output, args_.overwrite); !problem.empty()) {
    Fail(job, problem);
    return;
  }
  job.done = true;
  // The user made that transforms file with "analyse": it stays unless
  // asked otherwise (the window deletes its own after the correction).
  if (args_.mode == StabMode::Process && args_.remove_transforms) {
    DeleteFileQuietly(args_.path == PathMode::Smooth ? job.motion : job.transforms);
  }
}

void StabCommand::Advance(Job& job) {
  while (job.error.empty() && !interrupted_ && job.next_pass < job.passes.size()) {
    if (StartPass(job.passes[job.next_pass++], job)) return;
  }
  CompleteJob(job);
}

void StabCommand::CompleteJob(Job& job) {
  if (job.completed) return;
  job.completed = true;
  if (job.error.empty() && job.next_pass < job.passes.size()) {
    // Stopped between two passes: a result already in place stays.
    job.interrupted = !job.done;
    if (!job.done) job.error = "interrupted";
  } else if (job.error.empty() && args_.report) {
    Measure(job);
  }
  PrintOutcome(job);
}

void StabCommand::RunBatch() {
  const size_t slots = static_cast<size_t>(args_.jobs);
  size_t next = 0;  // the first video not begun
  bool stopping = false;
  for (;;) {
    if (RunSignals::TakeInterrupt()) interrupted_ = true;
    if (interrupted_ && !stopping) {
      stopping = true;
      board_.Line(std::string("steadify-cli: interrupted by ") + RunSignals::Name(RunSignals::Received()) +
                  "; stopping");
      for (const auto& pass : running_) pass->encoder.Stop(false);
    }
    // A video whose pass ended goes on with its next one in the same slot.
    std::vector<Job*> between;
    for (auto it = running_.begin(); it != running_.end();) {
      if (!(*it)->run_ended) {
        ++it;
        continue;
      }
      ConcludePass(**it);
      between.push_back((*it)->job);
      it = running_.erase(it);
    }
    for (Job* job : between) Advance(*job);
    while (!interrupted_ && running_.size() < slots && next < jobs_.size()) Advance(jobs_[next++]);
    if (running_.empty()) break;
    MainThread().ServeUntil([this, stopping] {
      if (RunSignals::TakeInterrupt()) interrupted_ = true;
      if (interrupted_ && !stopping) return true;
      for (const auto& pass : running_) {
        if (pass->run_ended) return true;
      }
      return false;
    });
  }
  // Videos the stop kept from beginning.
  for (Job& job : jobs_) CompleteJob(job);
}

void StabCommand::Measure(Job& job) {
  try {
    const motion::MotionFile before = motion::ReadMotionFile(job.motion);
    const motion::MotionFile after = motion::ReadMotionFile(job.result_motion);
    job.quality = MeasureMotionQuality(before);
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
    std::string said;
    for (const std::string& note : job.notes) said += (said.empty() ? " (" : "; ") + note;
    if (!said.empty()) said += ')';
    std::fprintf(out_, "%s \u2192 %s%s\n", job.input.c_str(), job.output.c_str(), said.c_str());
    if (job.before && job.after) {
      std::fprintf(out_, "%s\n%s\n", ShakeLine(*job.before, *job.after).c_str(),
                   SwayLine(*job.before, *job.after).c_str());
    }
    if (job.quality) std::fprintf(out_, "%s\n", MotionQualityLine(*job.quality).c_str());
    std::fflush(out_);
  }
  if (!args_.json) return;
  JsonObject json;
  json.AddFileName("input", job.input);
  json.AddFileName("output", job.output);
  json.Add("status", job.error.empty() ? "ok" : job.interrupted ? "interrupted" : "failed");
  if (!job.error.empty()) json.Add("error", job.error);
  json.Add("seconds", job.seconds);
  if (args_.mode != StabMode::Analyse) json.Add("path", args_.path == PathMode::Smooth ? "smooth" : "classic");
  if (job.plan) {
    json.Add("crop_ratio", job.plan->crop_ratio);
    json.Add("relaxed_frames", job.plan->relaxed_frames);
    json.Add("planning_seconds", job.plan->planning_seconds);
  }
  json.Add("notes", job.notes);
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
    if (!args_.plot.empty()) json.AddFileName("plot", args_.plot);
  }
  if (job.quality) {
    std::vector<double> confidence;
    std::vector<int> starts;
    for (const SegmentConfidence& segment : job.quality->segments) {
      starts.push_back(segment.first_frame);
      confidence.push_back(segment.confidence);
    }
    json.Add("segment_starts", starts);
    json.Add("segment_confidence", confidence);
    json.Add("unmeasured_frames", job.quality->unmeasured_frames);
  }
  std::fprintf(stdout, "%s\n", json.Text().c_str());
  std::fflush(stdout);
}

void StabCommand::RemoveLeftovers() {
  // The encoders first: a pass still writing would write on.
  running_.clear();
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
  // Each motion analysis has a thread of its own beside its decoder: the
  // estimator's loops stay on it.
  motion::SetEstimatorThreads(1);
  // From here on a stop signal is noted, not fatal: there will be files to
  // clean up.
  RunSignals signals;
  if (!LoadLibraries(options)) return kExitFailure;
  try {
    Prepare();
    RunBatch();
  } catch (...) {
    RemoveLeftovers();
    throw;
  }
  RemoveLeftovers();
  if (!interrupted_) {
    const bool all_ok = std::all_of(jobs_.begin(), jobs_.end(), [](const Job& job) { return job.error.empty(); });
    return all_ok ? kExitOk : kExitFailure;
  }
  const bool kept = std::any_of(jobs_.begin(), jobs_.end(), [](const Job& job) { return job.done; });
  board_.Line(std::string("steadify-cli: interrupted by ") + RunSignals::Name(RunSignals::Received()) +
              "; partial results and temporary files were removed" +
              (kept ? ", finished results were kept" : ""));
  return InterruptedExitCode(RunSignals::Received());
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

template <StabMode mode>
std::vector<std::string> FilesOf(const GlobalOptions&, std::span<char* const> args) {
  return StabRunFiles(mode, args);
}

}  // namespace

const Command kStabilizeCommand = {
    "stabilize", "[OPTIONS] FILE...", "write a steadied copy of each video (both passes)",
    StabHelp(StabMode::Stabilize), RunStabilize, FilesOf<StabMode::Stabilize>,
};
const Command kAnalyseCommand = {
    "analyse", "[OPTIONS] FILE...", "measure the camera motion of each video into its .motion file",
    StabHelp(StabMode::Analyse), RunAnalyse, FilesOf<StabMode::Analyse>,
};
const Command kProcessCommand = {
    "process", "[OPTIONS] FILE...", "write the steadied copy of each analysed video",
    StabHelp(StabMode::Process), RunProcess, FilesOf<StabMode::Process>,
};

}  // namespace steadify::cli
