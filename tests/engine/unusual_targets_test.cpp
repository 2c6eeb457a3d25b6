// FIFOs and folders where the engine expects files: a FIFO nobody opens at
// the other end ends at the watchdog or at a stop instead of hanging in
// open(2); a partner that comes gets the whole stream; a reader that stops
// reading ends the run at the write watchdog; an attachment that cannot be
// read is refused.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "output_test_support.h"
#include "transcode_test_support.h"

namespace steadify::testing {
namespace {

using std::chrono::milliseconds;

class UnusualTargetsTest : public InputTest {
 protected:
  std::string Fifo(const std::string& name) {
    const std::string path = dir_ / name;
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
    return path;
  }
  static constexpr const char* kPicture = "testsrc2=s=64x48:r=25:d=1";
};

// Nobody at the other end: the read (write) watchdog ends the wait with a
// message naming the FIFO, and a stop ends it at once without one.
TEST_F(UnusualTargetsTest, NobodyAtTheOtherEndEndsTheOpenInsteadOfHanging) {
  struct Case {
    bool output;
    bool stop;
  };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    SCOPED_TRACE(std::string(c.output ? "output" : "input") + (c.stop ? ", stop" : ", watchdog"));
    TCustomFFmpeg engine;
    log_.Clear();
    // 0: only the stop can end it
    engine.ApplySettings({.ReadTimeout = c.stop ? 0 : 300, .WriteTimeout = c.stop ? 0 : 300});
    const std::string fifo = Fifo(std::string(c.output ? "out" : "in") + (c.stop ? "-stop" : "-watchdog") + ".ts");
    std::thread stopper;
    if (c.stop) {
      stopper = std::thread([&engine] {
        std::this_thread::sleep_for(milliseconds(300));
        engine.Stop(false);
      });
    }
    int ret = 0;
    if (c.output) {
      ASSERT_GE(OpenInput(engine, "-f lavfi", kPicture), 0) << engine.LastError();
      ret = OpenOutput(engine, "-f mpegts", fifo);
    } else {
      ret = OpenInput(engine, "-f mpegts", fifo);
    }
    if (stopper.joinable()) stopper.join();
    EXPECT_LT(ret, 0);
    const char* nobody = c.output ? "Nobody reads the FIFO " : "Nobody writes to the FIFO ";
    EXPECT_EQ(log_.Has(nobody + fifo), !c.stop) << log_.All();
    if (!c.stop) {
      EXPECT_NE(engine.LastError().find("Connection timed out"), std::string::npos) << engine.LastError();
    }
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));  // never removed as an "empty output"
  }
}

// A reader (writer) that comes while the engine waits gets (gives) the
// whole stream, and the run finishes.
TEST_F(UnusualTargetsTest, APartnerThatComesLaterCarriesTheWholeStream) {
  const std::string out_fifo = Fifo("out.ts");
  std::string received;
  std::thread reader([&] {
    std::this_thread::sleep_for(milliseconds(200));
    std::ifstream in(out_fifo, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    received = all.str();
  });
  TCustomFFmpeg writer_engine;
  const ConversionResult written = RunConversion(writer_engine, {{"-f lavfi", kPicture}}, "-c:v mpeg4 -f mpegts", out_fifo);
  reader.join();
  ASSERT_TRUE(written.finished) << written.message;
  const std::string copy = dir_ / "received.ts";
  std::ofstream(copy, std::ios::binary) << received;
  EXPECT_EQ(ReadMedia(copy)[0].frame_hashes.size(), 25u);

  const std::string in_fifo = Fifo("in.ts");
  std::thread writer([&] {
    std::this_thread::sleep_for(milliseconds(200));
    std::ofstream(in_fifo, std::ios::binary) << received;
  });
  TCustomFFmpeg reader_engine;
  const std::string output = dir_ / "out.mkv";
  const ConversionResult read = RunConversion(reader_engine, {{"-f mpegts", in_fifo}}, "-c:v mpeg4", output);
  writer.join();
  ASSERT_TRUE(read.finished) << read.message;
  EXPECT_EQ(ReadMedia(output)[0].frame_hashes.size(), 25u);
}

// A reader that opened the FIFO and then reads nothing: once the pipe is
// full the write watchdog ends the run. A reader that goes away: the write
// fails (the pipe signal held back) and ends it. Either counts as failed.
TEST_F(UnusualTargetsTest, AReaderThatStopsReadingOrLeavesFailsTheRun) {
  for (const bool leaves : {false, true}) {
    SCOPED_TRACE(leaves ? "reader leaves" : "reader idles");
    log_.Clear();
    const std::string fifo = Fifo(leaves ? "left.nut" : "idle.nut");
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::thread leaving;
    if (leaves) {
      leaving = std::thread([reader] {
        pollfd p{reader, POLLIN, 0};
        (void)poll(&p, 1, 20000);
        char some[4096];
        (void)read(reader, some, sizeof some);
        close(reader);
      });
    }
    TCustomFFmpeg engine;
    engine.ApplySettings({.WriteTimeout = 500});
    const ConversionResult result =
        RunConversion(engine, {{"-f lavfi", "testsrc2=s=320x240:r=25:d=60"}}, "-c:v rawvideo -f nut", fifo);
    if (leaving.joinable()) {
      leaving.join();
    } else {
      close(reader);
    }
    EXPECT_TRUE(result.opened) << result.message;
    EXPECT_FALSE(result.finished);
    EXPECT_TRUE(engine.FatalException());
    EXPECT_TRUE(log_.Has(leaves ? "Broken pipe" : "connecting/writing timeout")) << log_.All();
  }
}

// The other files of a run: a -progress FIFO nobody reads ends at the write
// watchdog, a filter script FIFO nobody writes at the read watchdog; stdio
// targets refuse a FIFO outright.
TEST_F(UnusualTargetsTest, OtherFilesOfARunWaitForAFifoPartnerWithinTheWatchdog) {
  struct Case {
    const char* options;  // PATH stands for the FIFO's path less the suffix
    const char* suffix;   // what the engine adds to PATH
    const char* message;
  };
  const Case kCases[] = {
      {"-progress PATH -c:v mpeg4", "", "Nobody reads the FIFO "},
      {"-filter_complex_script PATH -c:v mpeg4", "", "Nobody writes to the FIFO "},
      {"-vstats_file PATH -c:v mpeg4", "", ": it is a FIFO"},
      {"-pass 1 -passlogfile PATH -c:v mpeg4", "-0.log", "for pass-1 encoding: it is a FIFO"},
  };
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.options);
    log_.Clear();
    const std::string path = dir_ / ("target" + std::to_string(n));
    Fifo("target" + std::to_string(n) + c.suffix);
    std::string options = c.options;
    options.replace(options.find("PATH"), 4, path);
    TCustomFFmpeg engine;
    engine.ApplySettings({.ReadTimeout = 300, .WriteTimeout = 300});
    const ConversionResult result =
        RunConversion(engine, {{"-f lavfi", kPicture}}, options, dir_ / ("out" + std::to_string(n++) + ".mkv"));
    EXPECT_FALSE(result.finished);
    EXPECT_TRUE(log_.Has(c.message)) << log_.All();
  }
}

// -attach of something that is not a readable file: refused with the
// reason, and no output left behind.
TEST_F(UnusualTargetsTest, AnAttachmentThatCannotBeReadIsRefused) {
  ASSERT_GE(OpenLavfi(), 0) << engine_.LastError();
  const std::string folder = dir_ / "folder";
  std::filesystem::create_directory(folder);
  struct Case {
    std::string attachment;
    std::string message;
  };
  const Case kCases[] = {
      {folder, "Could not read attachment file " + folder + ": Is a directory"},
      {Fifo("attachment.fifo"), "Could not get size of the attachment " + (dir_ / "attachment.fifo") + "."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.attachment);
    const std::string output = dir_ / "out.mkv";
    EXPECT_LT(OpenOutput(engine_, "-attach " + c.attachment + " -metadata:s:t mimetype=text/plain", output), 0);
    EXPECT_EQ(engine_.LastError(), c.message);
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_EQ(engine_.Fnb_output_files(), 0);
  }
}

}  // namespace
}  // namespace steadify::testing
