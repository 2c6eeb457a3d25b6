/*
 * Starts the command-line tool as a child process for the end-to-end tests, makes their input
 * clips and inspects the files that come out. The clip writers go through RunCli themselves, with
 * filter graphs whose crop window moves over a still texture, so a broken transcode shows up as an
 * exception here. The media readers do not start the tool: they load the libraries into the test
 * process and open the file directly. The remaining helpers turn folders, files and JSON text into
 * plain values that a test can compare.
 */
#include "cli_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "common/decode_stream.h"
#include "component/encoder.h"
#include "runtime/ffapi.h"
#include "runtime/library_setup.h"
#include "workflow/stab_passes.h"

extern char** environ;

namespace steadify::testing {

// Blocks until the child has closed both stdout and stderr, then reaps it. Failing to create the
// pipes or to start the program throws; a tool that starts and then fails is reported through the
// result instead.
CliResult RunCli(const std::vector<std::string>& args, const CliRunOptions& options) {
  const std::string& tmpdir = options.tmpdir;
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps these descriptors out of children started at the same time by other
  // threads. Such a child would hold a write end open and delay the end of file that the read loop
  // waits for. The dup2 copies made below do not carry the flag, so the child keeps its stdout and
  // stderr.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  std::vector<std::string> words;
  // setpriv replaces itself with the tool, so the pid handed to on_err_line is still the tool's.
  if (options.as_nobody) words = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  words.emplace_back(STEADIFY_CLI);
  words.insert(words.end(), args.begin(), args.end());
  // The pointers refer to the strings in words, which must not grow or change from here until the
  // spawn.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_words;
  for (char** e = environ; *e != nullptr; ++e) {
    // The inherited TMPDIR is dropped so that the one added below is the only one the child finds.
    if (!tmpdir.empty() && std::string_view(*e).starts_with("TMPDIR=")) continue;
    env_words.emplace_back(*e);
  }
  if (!tmpdir.empty()) env_words.push_back("TMPDIR=" + tmpdir);
  env_words.insert(env_words.end(), options.env.begin(), options.env.end());
  std::vector<char*> envp;
  for (std::string& word : env_words) envp.push_back(word.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, words[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write ends, or the reads below would never reach end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (spawned != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error("cannot start " STEADIFY_CLI);
  }

  CliResult result;
  std::string pending;  // stderr text after the last complete line
  // Both pipes are polled together: draining one first could leave the child blocked on the other
  // once that is full.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  char buffer[4096];
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) continue;
    for (pollfd& fd : fds) {
      if (fd.fd < 0 || (fd.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = read(fd.fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fd.fd);
        // poll ignores negative descriptors, so the finished pipe drops out while the other is
        // still read.
        fd.fd = -1;
        --open_fds;
        continue;
      }
      if (fd.fd == out_pipe[0]) {
        result.out.append(buffer, static_cast<size_t>(n));
        continue;
      }
      result.err.append(buffer, static_cast<size_t>(n));
      pending.append(buffer, static_cast<size_t>(n));
      // A read may end in the middle of a line. With "one\ntw" the callback gets "one", and "tw"
      // waits for the next chunk. Text after the last newline reaches result.err but not the
      // callback.
      for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        if (options.on_err_line) options.on_err_line(pending.substr(0, end), pid);
      }
    }
  }
  int status = 0;
  // Reaping comes after the loop, so the pid cannot be reused while a callback may still send it a
  // signal.
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

// The texture is 48 px larger than the window each way. The sines keep x within 24 ± 14 and y
// within 24 ± 11, so the window stays inside it.
void WriteShakyClip(const std::string& path, double seconds, bool audio) {
  const std::string d = std::to_string(seconds);
  // A texture without repeats (a quadratic residue pattern) that holds
  // still; the crop window wanders over it with two incommensurate sines.
  std::vector<std::string> args = {
      "transcode", "-v", "error", "-f", "lavfi", "-i",
      "nullsrc=s=368x288:r=25:d=" + d + ",geq=lum='mod(X*X*31+Y*Y*17+X*Y*7\\,251)':cb=128:cr=128,"
      "crop=320:240:x='24+10*sin(n*0.9)+4*sin(n*2.3)':y='24+8*cos(n*0.7)+3*sin(n*3.1)'"};
  // The second input has to precede the output options that follow.
  if (audio) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:d=" + d});
  args.insert(args.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-y", path});
  const CliResult made = RunCli(args);
  if (made.exit_code != 0) throw std::runtime_error("cannot write " + path + ": " + made.err);
}

const char* FilmedPathName(FilmedPath path) {
  switch (path) {
    case FilmedPath::Hold: return "hold";
    case FilmedPath::Pan: return "pan";
    case FilmedPath::Walk: return "walk";
  }
  return "";
}

void WriteFilmedClip(const std::string& path, FilmedPath filmed, double seconds) {
  const int frames = static_cast<int>(std::lround(seconds * 25));
  // At 100 frames the pan's last offset is 40 + 2 * 99 = 238 before jitter, and the texture leaves
  // 1520 - 1280 = 240.
  if (frames > 100) throw std::invalid_argument("WriteFilmedClip: the texture holds a pan of at most 4 s");
  // Noise at three scales (a quadratic residue pattern of pixels, of 8 px
  // and of 40 px blocks): trackable at any analysis size, never black. It
  // is drawn once and shown for every frame.
  const std::string texture =
      "nullsrc=s=1520x800:r=25:d=0.04,"
      "geq=lum='40+0.25*mod(X*X*31+Y*Y*17+X*Y*7\\,251)"
      "+0.35*mod(trunc(X/8)*trunc(X/8)*31+trunc(Y/8)*trunc(Y/8)*17+trunc(X/8)*trunc(Y/8)*7\\,251)"
      "+0.2*mod(trunc(X/40)*trunc(X/40)*13+trunc(Y/40)*trunc(Y/40)*29\\,251)':cb=128:cr=128,"
      "loop=loop=" + std::to_string(frames - 1) + ":size=1,setpts=N/25/TB";
  const std::string jitter_x = "+3*sin(n*1.9)+2*sin(n*3.3)";
  const std::string jitter_y = "+2.5*cos(n*2.1)+1.5*sin(n*4.1)";
  // Centres the window: (1520 - 1280) / 2 and (800 - 720) / 2.
  std::string x = "120";
  std::string y = "40";
  switch (filmed) {
    case FilmedPath::Hold: break;
    // Whole pixels per frame: vid.stab measures whole pixels, so a pan of
    // 2.1 px per frame reads as 2s and 3s, a sway that is not there.
    case FilmedPath::Pan: x = "40+2*n"; break;
    // A sway takes 50 frames and a bob 12.5, so there are four bobs to each sway. With jitter, y
    // stays within 40 ± 11 of the 80 px available.
    case FilmedPath::Walk:
      x = "120+14*sin(n*2*PI/50)";
      y = "40+7*sin(n*2*PI/12.5)";
      break;
  }
  // Without exact=1 the crop filter rounds offsets to the chroma grid, which for 4:2:0 video means
  // even pixels, and the path would move in steps of two.
  const std::string window = "crop=1280:720:x='" + x + jitter_x + "':y='" + y + jitter_y + "':exact=1";
  const std::string d = std::to_string(seconds);
  const CliResult made = RunCli({"transcode", "-v", "error", "-f", "lavfi", "-i", texture + "," + window, "-f",
                                 "lavfi", "-i", "sine=frequency=440:d=" + d, "-c:v", "libx264", "-preset", "veryfast",
                                 "-pix_fmt", "yuv420p", "-shortest", "-y", path});
  if (made.exit_code != 0) throw std::runtime_error("cannot write " + path + ": " + made.err);
}

// Throws when the file cannot be opened. The result is also 0 when no video stream is found, so a
// low share alone does not prove that frames were looked at.
double DarkBorderShare(const std::string& path, int border, int dark) {
  EnsureLibrariesLoaded();
  AVFormatContext* ic = nullptr;
  if (ff::avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) throw std::runtime_error("cannot open " + path);
  double worst = 0;
  if (ff::avformat_find_stream_info(ic, nullptr) >= 0) {
    const int video = ff::av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video >= 0) {
      DecodeStream(ic, video, [&](const AVFrame* f, const AVStream*) {
        // Reads plane 0 as one byte per pixel. Rows are linesize apart, which can be more than the
        // width.
        const auto luma = [&](int x, int y) { return f->data[0][static_cast<ptrdiff_t>(y) * f->linesize[0] + x]; };
        const auto share = [&](int x0, int y0, int w, int h) {
          int count = 0;
          for (int y = y0; y < y0 + h; ++y) {
            for (int x = x0; x < x0 + w; ++x) count += luma(x, y) < dark ? 1 : 0;
          }
          return static_cast<double>(count) / (w * h);
        };
        // Each side is judged alone, so a border on one side is not diluted by three clean ones.
        // With border 2 on a 720 px high frame, one black column on the left gives 720 / 1440 =
        // 0.5.
        worst = std::max({worst, share(0, 0, f->width, border), share(0, f->height - border, f->width, border),
                          share(0, 0, border, f->height), share(f->width - border, 0, border, f->height)});
      });
    }
  }
  ff::avformat_close_input(&ic);
  return worst;
}

// A failed set-up comes back as text rather than an exception, so it appears in the caller's
// failed comparison. The file is read only after the encoder has run and the clean-up is done.
std::string WindowTransforms(const std::string& input, const std::string& transforms) {
  EnsureLibrariesLoaded();
  TFFEncoder encoder;
  TStabFileNames names = StabFileNames(input);
  names.transforms = transforms;
  const TPassSetupResult pass = AddStabPass(encoder, TStabPass::Analyse, names, TStabSettings{});
  if (!pass) return "set-up failed: " + pass.message;
  encoder.Start(0);  // runs here, to the end
  encoder.ClearTasks();
  CleanUpAfterAnalyse(names, false);
  return FileBytes(transforms);
}

// The iterator's order is unspecified, hence the sort, which goes by bytes. Subfolders are listed
// by name but not entered.
std::vector<std::string> FolderNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string FileBytes(const std::filesystem::path& path) {
  std::string bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    std::fclose(f);
  }
  return bytes;
}

void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Counts packets without decoding them. With no video stream the index is negative, no packet
// matches and the count stays 0.
MediaFacts ReadMediaFacts(const std::string& path) {
  EnsureLibrariesLoaded();
  AVFormatContext* ic = nullptr;
  if (ff::avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) throw std::runtime_error("cannot open " + path);
  MediaFacts facts;
  if (ff::avformat_find_stream_info(ic, nullptr) >= 0) {
    facts.duration = static_cast<double>(ic->duration) / AV_TIME_BASE;
    const int video = ff::av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    facts.audio = ff::av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;
    AVPacket* packet = ff::av_packet_alloc();
    while (ff::av_read_frame(ic, packet) >= 0) {
      if (packet->stream_index == video) ++facts.video_frames;
      ff::av_packet_unref(packet);
    }
    ff::av_packet_free(&packet);
  }
  ff::avformat_close_input(&ic);
  return facts;
}

double JsonNumber(const std::string& json, const std::string& key) {
  // The quotes and colon make the match exact: "sway" does not find "sway_after_px". The first
  // occurrence counts.
  const std::string quoted = "\"" + key + "\":";
  const size_t at = json.find(quoted);
  // NaN compares false with everything, so a missing key fails a test's range check.
  if (at == std::string::npos) return NAN;
  std::istringstream in(json.substr(at + quoted.size()));
  double value = NAN;
  in >> value;
  return value;
}

}  // namespace steadify::testing
