// The engine object, its records and their teardown.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "engine/core/ffmpeg.h"
#include "engine_test_support.h"
#include "output_test_support.h"

namespace steadify {
namespace {

// A preview window that shows everything.
struct ShowingPreviewer : TPreviewer {
  bool Paint(const TBitmap&, std::int64_t, int) override { return true; }
};

using testing::LogCapture;
using testing::OpenLavfi;
using testing::TempDir;
using testing::WithLibraries;

// Adds nothing to its base; TEST_F takes the suite's name from the class.
class EngineModel : public WithLibraries {};

// The second round must find the same initial values, so an engine may not leave changed state
// behind for the next one. The cleanup is called twice in a row and runs once more from the
// destructor, so it has to cope with having nothing left to do.
TEST_F(EngineModel, CreatedAndTornDownTwice) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    TCustomFFmpeg engine;
    // A sample of the values construction gives, those the conversion
    // relies on without setting them.
    EXPECT_EQ(engine.FOpts.Fvideo_sync_method, TVideoSync::Auto);
    EXPECT_EQ(engine.FOpts.Fcopy_tb, -1);
    EXPECT_EQ(engine.FOpts.Fprint_stats, -1);
    EXPECT_EQ(engine.FOpts.Faudio_volume, 256);
    EXPECT_FLOAT_EQ(engine.FOpts.Fdts_error_threshold, 108000.0f);
    EXPECT_EQ(engine.FOpts.Ffind_stream_info, 1);
    EXPECT_EQ(engine.FControl.FLastRead, INT64_MAX);
    EXPECT_EQ(engine.Settings().ReportInterval, 500000);
    EXPECT_EQ(engine.FCount.Fcopy_ts_first_pts, AV_NOPTS_VALUE);
    EXPECT_EQ(engine.FControl.FSuspended, -1);
    EXPECT_EQ(engine.FControl.FStep, -1);
    // Both events start signalled, so a wait on either returns at once before a run has begun.
    EXPECT_TRUE(engine.FStatus.FStopEvent.IsSet());
    EXPECT_TRUE(engine.FStatus.FSuspender.IsSet());
    // A void pointer must be cast back to the type it was made from. The address is therefore
    // compared as that of the base class, which may differ from the address of the whole object.
    EXPECT_EQ(engine.FReadCallback.opaque, static_cast<TCustomFFmpegOpt*>(&engine));
    EXPECT_EQ(engine.FPreview.FOutputVideoHook.Converter.BitsPixel(), 32);
    EXPECT_EQ(engine.Fnb_input_files(), 0);
    engine.CleanupEngine();
    engine.CleanupEngine();
  }
}

// The handler runs inside the destructor, so the engine lives in an inner scope and the counter is
// read after it has ended.
TEST_F(EngineModel, DestroyReportsToOnDestroy) {
  int destroyed = 0;
  {
    TCustomFFmpeg engine;
    engine.FEvents.FOnDestroy = [&](TCustomFFmpeg* sender) {
      EXPECT_EQ(sender, &engine);
      ++destroyed;
    };
  }
  EXPECT_EQ(destroyed, 1);
}

// The list allows duplicates. After a, b, a the removal drops the last a and leaves a, b; with c
// added, closing from the end gives 3, 2, 1. Had the first a been removed, the order would be 3,
// 1, 2. Removing an absent item changes nothing.
TEST(OpenCodecList, RemovesOnlyWhatIsListedAndClosesNewestFirst) {
  TOpenCodecList<int> list;
  int a = 1, b = 2, c = 3;
  list.Remove(&a);  // absent from an empty list
  list.Add(&a);
  list.Add(&b);
  list.Add(&a);
  list.Remove(&c);  // absent
  EXPECT_EQ(list.Size(), 3u);
  list.Remove(&a);  // the newest occurrence only
  EXPECT_EQ(list.Size(), 2u);
  EXPECT_TRUE(list.Contains(&a));
  list.Add(&c);
  std::vector<int> closed;
  list.CloseAll([&](int* item) { closed.push_back(*item); });
  EXPECT_EQ(closed, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(list.Size(), 0u);
}

// Format and size must be set before av_frame_get_buffer, which computes the planes from them. The
// check is a non-fatal one because a fatal assertion cannot leave a function that returns a value.
AVFramePtr VideoFrame() {
  AVFramePtr frame(ff::av_frame_alloc());
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = 64;
  frame->height = 48;
  EXPECT_GE(ff::av_frame_get_buffer(frame.get(), 0), 0);
  return frame;
}

// The packet owns a real buffer of the given size, so a leak or a double free would show under the
// sanitizers. Its contents are not set and no test reads them.
AVPacketPtr Packet(int size) {
  AVPacketPtr pkt(ff::av_packet_alloc());
  EXPECT_GE(ff::av_new_packet(pkt.get(), size), 0);
  return pkt;
}

// The rectangle array, the rectangle and its text come from the library's allocator because
// avsubtitle_free releases them with the matching free. num_rects has to agree with the array
// length, as it bounds that release.
AVSubtitlePtr TextSubtitle(const char* text) {
  AVSubtitlePtr sub(new AVSubtitle{});
  sub->rects = static_cast<AVSubtitleRect**>(ff::av_mallocz(sizeof(AVSubtitleRect*)));
  sub->rects[0] = static_cast<AVSubtitleRect*>(ff::av_mallocz(sizeof(AVSubtitleRect)));
  sub->rects[0]->text = ff::av_strdup(text);
  sub->num_rects = 1;
  return sub;
}

// Fills an engine as far as a failed transcode initialisation gets: an
// opened input with decoders open, an output whose file is open but empty,
// an output stream with its queued packets and encoder state, a complex
// graph with queued frames and subtitles, the vstats file.
struct HalfBuiltEngine {
  // Non-fatal checks are used throughout because a constructor cannot hold fatal ones. The folder
  // must outlive the engine, which still closes files in it during its teardown.
  explicit HalfBuiltEngine(const TempDir& dir) {
    auto file = std::make_unique<TInputFile>();
    file->ctx = OpenLavfi("testsrc=size=64x48:rate=10[out0];sine=sample_rate=8000[out1]");
    file->pkt.reset(ff::av_packet_alloc());
    file->nb_streams = static_cast<int>(file->ctx->nb_streams);
    for (unsigned i = 0; i < file->ctx->nb_streams; ++i) {
      auto ist = std::make_unique<TInputStream>();
      // Borrowed from the format context, which owns its streams; the input file record therefore
      // has to outlive any use of this pointer.
      ist->st = file->ctx->streams[i];
      ist->avdec = ff::avcodec_find_decoder(ist->st->codecpar->codec_id);
      ist->dec_ctx.reset(ff::avcodec_alloc_context3(ist->avdec));
      // The parameters have to be in the context before the codec is opened, since opening relies
      // on them.
      EXPECT_GE(ff::avcodec_parameters_to_context(ist->dec_ctx.get(), ist->st->codecpar), 0);
      EXPECT_GE(ff::avcodec_open2(ist->dec_ctx.get(), ist->avdec, nullptr), 0);
      ist->decoding_needed = kDecodingForOst;
      ist->decoded_frame.reset(ff::av_frame_alloc());
      ist->pkt = Packet(16);
      // addr() hands over the address of the held pointer, because av_dict_set allocates the
      // dictionary on the first entry and may replace the pointer.
      ff::av_dict_set(ist->decoder_opts.addr(), "threads", "1", 0);
      ist->dts_buffer = {1, 2, 3};
      ist->sub2video.frame = VideoFrame();
      ist->hw_device_ctx = &engine.FOpts.Fhw_device_ctx;
      // The decoder list gets a plain pointer while ownership moves to the engine's stream list on
      // the next line. Moving a unique_ptr leaves the object where it is, so the entry stays
      // valid.
      engine.FCodecs.FDecoderList.Add(ist.get());
      engine.FRec.Finput_streams.push_back(std::move(ist));
    }
    engine.FRec.Finput_files.push_back(std::move(file));

    output_path = dir / "half.mkv";
    auto of = std::make_unique<TOutputFile>();
    AVFormatContext* oc = nullptr;
    EXPECT_GE(ff::avformat_alloc_output_context2(&oc, nullptr, "matroska", output_path.c_str()), 0);
    of->ctx.reset(oc);
    // Opening creates the file at once with zero bytes. No header is written, which gives the
    // teardown an empty output to decide on.
    EXPECT_GE(ff::avio_open(&oc->pb, output_path.c_str(), AVIO_FLAG_WRITE), 0);
    // The teardown deletes an empty output only if the run created it, so the flag is set by hand,
    // as this helper bypasses the engine's own opening.
    of->created = true;  // nothing was there before
    ff::av_dict_set(of->opts.addr(), "live", "1", 0);

    auto ost = std::make_unique<TOutputStream>();
    ost->st = ff::avformat_new_stream(oc, nullptr);
    ost->source_index = 0;
    ost->encoding_needed = true;
    ost->enc_ctx.reset(ff::avcodec_alloc_context3(nullptr));
    // The statistics string belongs to the user of libavcodec and must be freed apart from the
    // context, with the library's allocator on both sides.
    ost->enc_ctx->stats_in = ff::av_strdup("two-pass statistics");
    ost->ref_par.reset(ff::avcodec_parameters_alloc());
    ost->filtered_frame.reset(ff::av_frame_alloc());
    ost->last_frame = VideoFrame();
    ost->pkt = Packet(8);
    // Three packets that never reached the muxer; the queue is their only owner.
    for (int i = 0; i < 3; ++i) ost->muxing_queue.push_back(Packet(100));
    AVBSFContext* bsf = nullptr;
    EXPECT_GE(ff::av_bsf_get_null_filter(&bsf), 0);
    ost->bsf_ctx.reset(bsf);
    // av_expr_parse reads the names up to a null pointer, so the list needs one at its end.
    static const char* const kNames[] = {"t", nullptr};
    AVExpr* expr = nullptr;
    EXPECT_GE(ff::av_expr_parse(&expr, "gte(t,1)", kNames, nullptr, nullptr, nullptr, nullptr, 0, nullptr), 0);
    ost->forced_keyframes_pexpr.reset(expr);
    ost->forced_kf_pts = {0, 1000};
    ost->logfile.reset(std::fopen((dir / "pass-0.log").c_str(), "w"));
    ff::av_dict_set(ost->encoder_opts.addr(), "b", "1M", 0);
    ff::av_dict_set(ost->sws_dict.addr(), "flags", "bicubic", 0);
    ff::av_dict_set(ost->swr_opts.addr(), "dither_method", "none", 0);
    ost->is_filter_codec_opts = true;
    // Again only a plain pointer; the stream itself is handed to the engine at the end of the
    // constructor.
    engine.FCodecs.FEncoderList.Add(ost.get());

    auto graph = std::make_unique<TFilterGraph>();
    graph->graph_desc = "[0:v]null[out]";
    graph->graph.reset(ff::avfilter_graph_alloc());
    auto ifilter = std::make_unique<TInputFilter>();
    // The graph owns its filters, and the links from a filter back to its graph and across to the
    // streams are plain pointers. Owning links would form a cycle and free objects twice or not at
    // all.
    ifilter->graph = graph.get();
    ifilter->ist = engine.FRec.Finput_streams[0].get();
    ifilter->name = "null";
    ifilter->frame_queue.push_back(VideoFrame());
    ifilter->frame_queue.push_back(VideoFrame());
    // The input stream now points to a filter that the graph owns, so after the graph is released
    // this entry must not be followed.
    ifilter->ist->filters.push_back(ifilter.get());
    // Queued on the stream, not on the filter, so this subtitle is released by a different path
    // than the two frames above.
    ifilter->ist->sub2video.sub_queue.push_back(TextSubtitle("queued"));
    auto ofilter = std::make_unique<TOutputFilter>();
    ofilter->graph = graph.get();
    ofilter->ost = ost.get();
    ofilter->out_tmp.reset(ff::avfilter_inout_alloc());
    // avfilter_inout_free also frees the name, so it has to be a copy from the library's allocator
    // and not a literal.
    ofilter->out_tmp->name = ff::av_strdup("out");
    ofilter->formats = {AV_PIX_FMT_YUV420P, -1};
    ff::av_channel_layout_default(&ofilter->ch_layout, 2);
    // Closes the pair of links: stream and output filter each point to the other, and neither owns
    // the other.
    ost->filter = ofilter.get();
    graph->inputs.push_back(std::move(ifilter));
    graph->outputs.push_back(std::move(ofilter));
    engine.FRec.Ffiltergraphs.push_back(std::move(graph));

    engine.FRec.Foutput_streams.push_back(std::move(ost));
    engine.FRec.Foutput_files.push_back(std::move(of));

    engine.FOpts.Fvstats_filename = dir / "vstats.log";
    engine.FCount.Fvstats_file.reset(std::fopen(engine.FOpts.Fvstats_filename.c_str(), "w"));
    // One mebibyte, large enough that a buffer merely cleared and not released shows up in the
    // capacity check.
    engine.FCount.Fsubtitle_out.resize(1 << 20);
    engine.FHooks.FOutputHookFrame.reset(ff::av_frame_alloc());
    engine.FPreview.FOutputVideoHook.Previewer = std::make_unique<ShowingPreviewer>();
  }

  TCustomFFmpeg engine;
  std::string output_path;
};

// Run under the sanitizers, these show that every object is freed exactly
// once, whether or not the run got as far as a transcode initialisation.
TEST_F(EngineModel, TeardownOfAHalfBuiltEngineFreesEverythingOnce) {
  for (const bool initialized : {true, false}) {
    SCOPED_TRACE(initialized ? "after transcode_init" : "before transcode_init");
    // Declared before the engine and so destroyed after it; the files are still in place while the
    // engine's destructor runs.
    TempDir dir;
    HalfBuiltEngine built(dir);
    TCustomFFmpeg& engine = built.engine;
    engine.FResults.FTranscodeInitialized = initialized;
    ASSERT_TRUE(std::filesystem::exists(built.output_path));

    engine.CleanupEngine();

    // The stream resources are released, and this flag set, only for a run that got through its
    // initialisation. The records must be gone in both cases.
    EXPECT_EQ(engine.FResults.FTranscodeCleanuped, initialized);
    EXPECT_EQ(engine.Fnb_filtergraphs(), 0);
    EXPECT_EQ(engine.Fnb_output_files(), 0);
    EXPECT_EQ(engine.Fnb_output_streams(), 0);
    EXPECT_EQ(engine.Fnb_input_files(), 0);
    EXPECT_EQ(engine.Fnb_input_streams(), 0);
    EXPECT_EQ(engine.FCodecs.FEncoderList.Size(), 0u);
    EXPECT_EQ(engine.FCodecs.FDecoderList.Size(), 0u);
    EXPECT_FALSE(engine.FCount.Fvstats_file);
    EXPECT_TRUE(engine.FOpts.Fvstats_filename.empty());
    // The memory goes back, not only the contents.
    EXPECT_FALSE(engine.FHooks.FOutputHookFrame);
    // Clearing a vector sets its size to zero but keeps the memory, so the capacity is checked.
    EXPECT_EQ(engine.FCount.Fsubtitle_out.capacity(), 0u);
    EXPECT_FALSE(engine.FPreview.FOutputVideoHook.Previewer);
    EXPECT_FALSE(std::filesystem::exists(built.output_path)) << "the empty output is deleted";
    EXPECT_TRUE(std::filesystem::exists(dir / "vstats.log")) << "the statistics file is kept";

    engine.CleanupEngine();  // the second run (from the destructor) finds nothing
    EXPECT_EQ(engine.Fnb_input_streams(), 0);
  }
}

// Nothing leaves the destructor: neither the OnDestroy handler's exception
// nor one the log handler raises while the teardown reports a failed close;
// the teardown still finishes.
TEST_F(EngineModel, DestructionLetsNoHandlerExceptionOut) {
  TempDir dir;
  bool close_failure_logged = false;
  LogCapture log;  // synchronous delivery: the handler's exception reaches the logging code
  // The handler throws for this one message only and lets the others pass, so the exception comes
  // from the middle of the teardown.
  FFLogger().SetOnLog([&](const LogSender*, std::uint32_t, TLogLevel, const std::string& line) {
    if (line.find("Error closing logfile") == std::string::npos) return;
    close_failure_logged = true;
    throw std::runtime_error("log handler failed");
  });
  // On the heap, so that the destruction can be started by hand inside the check below.
  auto built = std::make_unique<HalfBuiltEngine>(dir);
  // Copied because the object that holds the path is gone by the time the file is looked up.
  const std::string output_path = built->output_path;
  TCustomFFmpeg& engine = built->engine;
  engine.FResults.FTranscodeInitialized = true;  // the teardown releases the stream resources first
  // Each write to this Linux device fails as if the disk were full. The short text waits in the
  // stdio buffer, so the error first appears when the file is closed.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  std::fputs("statistics", full);  // buffered: closing cannot write it
  // Replacing the pointer also closes the pass log that the helper had opened.
  engine.FRec.Foutput_streams[0]->logfile.reset(full);
  engine.FEvents.FOnDestroy = [](TCustomFFmpeg*) { throw std::runtime_error("OnDestroy failed"); };

  // Destructors are noexcept by default, so an exception that got out would end the whole process
  // through std::terminate rather than fail this check.
  EXPECT_NO_THROW(built.reset());
  // Without this the test would also pass if the close had never failed and the log handler had
  // never thrown.
  EXPECT_TRUE(close_failure_logged);
  EXPECT_FALSE(std::filesystem::exists(output_path)) << "the teardown went on after the failed close";
}

TEST_F(EngineModel, ReleaseStreamResourcesClosesCodecsAndPassLogs) {
  TempDir dir;
  HalfBuiltEngine built(dir);
  TCustomFFmpeg& engine = built.engine;
  TInputStream& ist = *engine.FRec.Finput_streams[0];
  TOutputStream& ost = *engine.FRec.Foutput_streams[0];

  // Called directly here, then once more on the way through the engine's destructor, which must
  // accept that the work is done.
  engine.ReleaseStreamResources();

  EXPECT_TRUE(engine.FResults.FTranscodeCleanuped);
  EXPECT_EQ(engine.FCodecs.FDecoderList.Size(), 0u);
  EXPECT_EQ(engine.FCodecs.FEncoderList.Size(), 0u);
  EXPECT_FALSE(ost.logfile);
  EXPECT_TRUE(ost.forced_kf_pts.empty());
  EXPECT_EQ(ost.encoder_opts.get(), nullptr);
  EXPECT_EQ(ost.sws_dict.get(), nullptr);
  EXPECT_EQ(ost.swr_opts.get(), nullptr);
  // The records themselves stay until the teardown.
  EXPECT_EQ(engine.Fnb_output_streams(), 1);
  // The decoder has left the open list, yet the context is still held by its record, as code that
  // runs before the teardown may look at it.
  EXPECT_TRUE(ist.dec_ctx);
}

// What the teardown (and the rollback of a failed opening) does with an
// output's file, by kind of target and by whether the opening created it:
// only a regular file the run created and left empty is deleted; an existing
// file the opening truncated stays, empty, as the run replaced it.
TEST_F(EngineModel, TeardownDeletesOnlyEmptyRegularFilesItCreated) {
  enum class Opening { kEngine, kFailsLater, kNever };
  struct Case {
    const char* name;
    const char* options;  // of the output; all give -y
    // Prepares the target in dir; returns the URL the muxer writes to.
    std::function<std::string(const TempDir&)> prepare;
    const char* written;  // bytes written before the teardown
    Opening opening;
    const char* left;  // the regular file's contents afterwards; nullptr: deleted
  };
  // Gives only a path and creates nothing, so the file comes into being when the engine opens it.
  const auto fresh = [](const char* name) {
    return [name](const TempDir& dir) { return dir / name; };
  };
  // The temporary stream is closed within its statement, so the file is complete before the engine
  // sees it. Empty contents still create the file.
  const auto existing = [](const char* name, const char* contents) {
    return [name, contents](const TempDir& dir) {
      std::ofstream(dir / name) << contents;
      return dir / name;
    };
  };
  const char* const kMkv = "-y -f matroska";
  // The metadata map names an input that does not exist. That is noticed only after the output
  // file was opened, which leaves the file to the rollback.
  const char* const kFailsAfterOpening = "-y -f matroska -map_metadata 5";  // no input #5
  const Case kCases[] = {
      {"created, left empty", kMkv, fresh("empty.mkv"), "", Opening::kEngine, nullptr},
      {"created, with data", kMkv, fresh("data.mkv"), "data", Opening::kEngine, "data"},
      {"file: URL, created, left empty", kMkv,
       [](const TempDir& dir) { return "file:" + (dir / "url.mkv"); }, "", Opening::kEngine, nullptr},
      {"existing file truncated by -y, left empty", kMkv, existing("old.mkv", "old contents"), "",
       Opening::kEngine, ""},
      {"existing empty file opened without truncating", "-y -f matroska -truncate 0", existing("kept.mkv", ""), "",
       Opening::kEngine, ""},
      {"created, opening failed after it", kFailsAfterOpening, fresh("failed.mkv"), "", Opening::kFailsLater,
       nullptr},
      {"existing file, opening failed after truncating it", kFailsAfterOpening,
       existing("old-failed.mkv", "old contents"), "", Opening::kFailsLater, ""},
      {"FIFO", kMkv,
       [](const TempDir& dir) {
         const std::string fifo = dir / "fifo";
         EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
         return fifo;
       },
       "", Opening::kEngine, ""},
      {"symbolic link to an empty file", kMkv,
       [](const TempDir& dir) {
         // Opening alone creates the empty target. The link is what the muxer gets as its URL, and
         // the link has to survive even though the file behind it is empty.
         std::ofstream(dir / "target.mkv").flush();
         std::filesystem::create_symlink(dir / "target.mkv", dir / "link.mkv");
         return dir / "link.mkv";
       },
       "", Opening::kEngine, ""},
      {"empty file the engine never opened", kMkv, existing("untouched.mkv", ""), "", Opening::kNever, ""},
      {"muxer without a file of its own", "-y -f null", existing("null.out", ""), "", Opening::kEngine, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    TempDir dir;
    const std::string url = c.prepare(dir);
    // Drops the five characters of "file:", since the filesystem calls below need a plain path.
    const std::string file = url.starts_with("file:") ? url.substr(5) : url;
    const bool fifo = std::filesystem::is_fifo(file);
    // A reader keeps the FIFO's writer from blocking.
    const int reader = fifo ? open(file.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    {
      TCustomFFmpeg engine;
      // The record is built by hand with a context but no open file and no mark of creation. An
      // empty file that merely has the same name must then be left alone.
      if (c.opening == Opening::kNever) {
        auto of = std::make_unique<TOutputFile>();
        AVFormatContext* oc = nullptr;
        ASSERT_GE(ff::avformat_alloc_output_context2(&oc, nullptr, "matroska", url.c_str()), 0);
        of->ctx.reset(oc);
        engine.FRec.Foutput_files.push_back(std::move(of));
      } else {
        ASSERT_GE(testing::OpenInput(engine, "-f lavfi", testing::kLavfiTwoStreams), 0) << engine.LastError();
        const int ret = testing::OpenOutput(engine, c.options, url);
        // Here the file has been dealt with before OpenOutput returns, and the cleanup that
        // follows must not change the outcome.
        if (c.opening == Opening::kFailsLater) {
          ASSERT_LT(ret, 0);
          EXPECT_EQ(engine.LastError(), "Invalid input file index 5 while processing metadata maps");
        } else {
          ASSERT_GE(ret, 0) << engine.LastError();
          AVIOContext* pb = engine.FRec.Foutput_files[0]->ctx->pb;
          // The null muxer writes no file and has no I/O context, so there is nothing to write to.
          if (pb != nullptr) {
            // The bytes may sit in the I/O buffer until the teardown closes the file, so the
            // teardown has to count them before it takes the file for empty.
            ff::avio_write(pb, reinterpret_cast<const unsigned char*>(c.written), static_cast<int>(strlen(c.written)));
          }
        }
      }
      engine.CleanupEngine();
    }
    // Closed only after the engine has let go of the writing end, so that the FIFO has a reader
    // for as long as the engine uses it.
    if (reader >= 0) close(reader);
    if (fifo) {
      EXPECT_TRUE(std::filesystem::is_fifo(file));
    } else if (c.left == nullptr) {
      // symlink_status looks at the name itself and does not follow a link, so a dangling link
      // would still count as existing.
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file)));
    } else {
      EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(file)));
      // Reads through a link, so for the link case this shows that the target is still there and
      // empty.
      EXPECT_EQ(testing::FileBytes(file), c.left);
    }
  }
}

TEST_F(EngineModel, GetSourceStreamFollowsTheSourceIndex) {
  TCustomFFmpeg engine;
  engine.FRec.Finput_streams.push_back(std::make_unique<TInputStream>());
  engine.FRec.Finput_streams.push_back(std::make_unique<TInputStream>());
  TOutputStream ost;
  ost.source_index = 1;
  EXPECT_EQ(engine.GetSourceStream(ost), engine.FRec.Finput_streams[1].get());
  // A negative index marks an output stream without a source. It must give null and not be used as
  // a position in the list.
  ost.source_index = -1;
  EXPECT_EQ(engine.GetSourceStream(ost), nullptr);
}

// One call has three effects, each checked here: the formatted text is thrown, kept as the last
// error and logged as fatal under the class name.
TEST_F(EngineModel, EngineErrorStoresLogsAndThrows) {
  LogCapture log;
  TCustomFFmpeg engine;
  try {
    engine.EngineErrorFmt("Invalid input file index: %d.", 3);
    // FAIL returns from the test and throws nothing, so the handler below cannot swallow it.
    FAIL() << "no exception";
  } catch (const FFmpegException& e) {
    EXPECT_STREQ(e.what(), "Invalid input file index: 3.");
  }
  EXPECT_EQ(engine.LastError(), "Invalid input file index: 3.");
  EXPECT_TRUE(log.Has("[TCustomFFmpeg] [Fatal] Invalid input file index: 3.")) << log.All();
}

}  // namespace
}  // namespace steadify
