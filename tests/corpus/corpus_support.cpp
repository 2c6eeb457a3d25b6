/*
 * Runs the command-line tool as a child process and measures media files by decoding them, so that
 * a test can compare an output with its input. RunCli spawns the child, polls it until it ends or
 * the deadline passes, and hands back its stderr by way of a scratch file. ReadMediaFacts opens
 * the file once for video and again for audio, and leaves the default value in each fact it could
 * not establish. Listing and Bytes capture folders and files for comparison before and after a
 * run.
 */
#include "corpus_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/decode_stream.h"
#include "runtime/av_holders.h"
#include "runtime/ffapi.h"

extern char** environ;

namespace steadify::testing {

namespace fs = std::filesystem;

ChildResult RunCli(const std::vector<std::string>& args, const fs::path& cwd, int timeout_s) {
  // The scratch file sits beside cwd, not in it, so a listing of cwd never shows it: for /tmp/x/in
  // it is /tmp/x/in.stderr.
  const fs::path err_file = cwd / ".." / (cwd.filename().string() + ".stderr");
  std::vector<std::string> words{STEADIFY_CLI};
  words.insert(words.end(), args.begin(), args.end());
  // argv points into the strings of words, so words must not change until the spawn; the closing
  // null ends the list.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The actions run in the order they were added, so a relative err_file is opened from the
  // caller's folder, before the change to cwd.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + words[0]);

  ChildResult result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      // This wait blocks until the killed child is reaped, and fills the status from which the
      // signal is read below.
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.err = Bytes(err_file);
  fs::remove(err_file);
  return result;
}

namespace {

AVInputFormatContextPtr Open(const std::string& path) {
  AVFormatContext* raw = nullptr;
  if (ff::avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return nullptr;
  // The holder takes the context before the next call, so a failure there still closes the input.
  AVInputFormatContextPtr ic(raw);
  if (ff::avformat_find_stream_info(raw, nullptr) < 0) return nullptr;
  return ic;
}

}  // namespace

MediaFacts ReadMediaFacts(const std::string& path) {
  MediaFacts facts;
  // Each stream is decoded from a fresh opening: a seek back to the start
  // is not exact in every container.
  AVInputFormatContextPtr ic = Open(path);
  if (!ic) return facts;
  facts.opened = true;
  const int v = ff::av_find_best_stream(ic.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (v >= 0) {
    facts.video = true;
    AVStream* st = ic->streams[v];
    facts.width = st->codecpar->width;
    facts.height = st->codecpar->height;
    if (const uint8_t* matrix = ff::av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
      facts.rotation = -ff::av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    }
    std::int64_t first = AV_NOPTS_VALUE;
    std::int64_t end = AV_NOPTS_VALUE;
    DecodeStream(ic.get(), v, [&](const AVFrame* f, const AVStream* s) {
      ++facts.frames;
      const std::int64_t ts = f->best_effort_timestamp;
      // A frame without a timestamp still counts in frames but cannot stretch the measured length.
      if (ts == AV_NOPTS_VALUE) return;
      if (first == AV_NOPTS_VALUE) first = ts;
      std::int64_t duration = f->pkt_duration;
      if (duration <= 0 && s->avg_frame_rate.num > 0) {
        // One frame at the average rate, in stream ticks: at 25 fps and a time base of 1/12800
        // this is 512.
        duration = ff::av_rescale_q(1, av_inv_q(s->avg_frame_rate), s->time_base);
      }
      end = std::max(end, ts + duration);
    });
    if (first != AV_NOPTS_VALUE) facts.video_seconds = static_cast<double>(end - first) * av_q2d(st->time_base);
    ic = Open(path);
    if (!ic) return facts;
  }
  const int a = ff::av_find_best_stream(ic.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (a >= 0) {
    facts.audio = true;
    std::int64_t samples = 0;
    int rate = 0;
    DecodeStream(ic.get(), a, [&](const AVFrame* f, const AVStream*) {
      samples += f->nb_samples;
      rate = f->sample_rate;
    });
    // The rate stays 0 when no audio frame was decoded; the length is then left at 0 instead of
    // dividing by zero.
    if (rate > 0) facts.audio_seconds = static_cast<double>(samples) / rate;
  }
  return facts;
}

std::set<std::string> Listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

std::string Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

}  // namespace steadify::testing
