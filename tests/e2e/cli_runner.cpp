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

#include "runtime/ffapi.h"
#include "runtime/library_setup.h"

extern char** environ;

namespace steadify::testing {

CliResult RunCli(const std::vector<std::string>& args, const CliRunOptions& options) {
  const std::string& tmpdir = options.tmpdir;
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  std::vector<std::string> words;
  if (options.as_nobody) words = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  words.emplace_back(STEADIFY_CLI);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_words;
  for (char** e = environ; *e != nullptr; ++e) {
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
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (spawned != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error("cannot start " STEADIFY_CLI);
  }

  CliResult result;
  std::string pending;  // stderr text after the last complete line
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
      for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        if (options.on_err_line) options.on_err_line(pending.substr(0, end), pid);
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

void WriteShakyClip(const std::string& path, double seconds, bool audio) {
  const std::string d = std::to_string(seconds);
  // A texture without repeats (a quadratic residue pattern) that holds
  // still; the crop window wanders over it with two incommensurate sines.
  std::vector<std::string> args = {
      "transcode", "-v", "error", "-f", "lavfi", "-i",
      "nullsrc=s=368x288:r=25:d=" + d + ",geq=lum='mod(X*X*31+Y*Y*17+X*Y*7\\,251)':cb=128:cr=128,"
      "crop=320:240:x='24+10*sin(n*0.9)+4*sin(n*2.3)':y='24+8*cos(n*0.7)+3*sin(n*3.1)'"};
  if (audio) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:d=" + d});
  args.insert(args.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-y", path});
  const CliResult made = RunCli(args);
  if (made.exit_code != 0) throw std::runtime_error("cannot write " + path + ": " + made.err);
}

std::vector<std::string> FolderNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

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
  const std::string quoted = "\"" + key + "\":";
  const size_t at = json.find(quoted);
  if (at == std::string::npos) return NAN;
  std::istringstream in(json.substr(at + quoted.size()));
  double value = NAN;
  in >> value;
  return value;
}

}  // namespace steadify::testing
