// The engine's option table: option strings applied through
// the parser into the engine and the per-file record.
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>

#include "engine/core/ffmpeg.h"
#include "engine_test_support.h"
#include "options/diag.h"
#include "options/option_parser.h"

namespace steadify {
namespace {

using testing::AddLavfiInput;
using testing::LogCapture;
using testing::TempDir;
using testing::WithLibraries;

// An engine and one per-file record, as a file opener uses them.
class EngineOptions : public WithLibraries {
 protected:
  // The record has to be initialised before a parse can write to it, and the destructor's body
  // frees it while the engine member still exists.
  EngineOptions() { engine_.InitOptionsContext(o_); }
  ~EngineOptions() override { engine_.FreeOptionsContext(o_); }

  // Engine exceptions pass through to the caller; other failures come back as a negative code. The
  // ofOutput flag, not the "output file" text, tells the parser which per-file options to allow.
  int ParseOutput(const std::string& options) {
    return engine_.ParseOptions(&o_, options, "", "output file", "out.mkv", ofOutput);
  }
  int ParseInput(const std::string& options) {
    return engine_.ParseOptions(&o_, options, "", "input file", "in.mkv", ofInput);
  }
  // Starts a fresh per-file record (the engine's values stay).
  void NextFile() {
    // Frees the old record before initialising it again, so lists such as codec_names start empty.
    // Log text is kept as well, so tests that need a clean log call Clear themselves.
    engine_.FreeOptionsContext(o_);
    engine_.InitOptionsContext(o_);
  }
  std::string CodecOpt(const char* key) {
    const char* value = o_.g->codec_opts.Value(key);
    return value != nullptr ? value : "<none>";
  }
  // Renders a list in its stored order as "specifier=value" joined by spaces, repeats included. An
  // entry with no specifier starts with "=", and an empty list gives "".
  static std::string Values(const TSpecifierList& list) {
    std::string all;
    for (const TSpecifierValue& v : list) {
      // A non-empty string wins; otherwise the numeric members are added up, which works as long
      // as the ones an option doesn't use are zero. The sum is floating point, so -vframes 5
      // prints as "v=5.000000".
      all += (all.empty() ? "" : " ") + v.specifier + "=" +
             (v.u.str.empty() ? std::to_string(v.u.i + static_cast<long long>(v.u.i64) + v.u.dbl) : v.u.str);
    }
    return all;
  }

  // Declared before the engine, so it is built first and destroyed last and can capture log lines
  // from the engine's whole lifetime.
  LogCapture log_;
  TCustomFFmpeg engine_;
  TOptionsContext o_;
};

TEST_F(EngineOptions, ValuesLandInTheEngineAndTheFileRecord) {
  struct Case {
    const char* options;
    bool output;
    // Runs after the parse and before the record is freed, so it may look at anything the options
    // wrote.
    std::function<void(TCustomFFmpeg&, TOptionsContext&)> check;
  };
  using E = TCustomFFmpeg;
  using O = TOptionsContext;
  // Rows with a repeated option show how it accumulates: -c:v a -c:v b keeps both entries in
  // order, while -b:a 128k -ab 96k ends with one value, the later one, under the shared key b:a.
  const Case kCases[] = {
      {"-y", true, [](E& e, O&) { EXPECT_EQ(e.FOpts.Ffile_overwrite, 1); }},
      {"-copyts -nocopyts", true, [](E& e, O&) { EXPECT_EQ(e.FOpts.Fcopy_ts, 0); }},
      {"-async 1 -adrift_threshold 0.25 -vol 512", true,
       [](E& e, O&) {
         EXPECT_EQ(e.FOpts.Faudio_sync_method, 1);
         EXPECT_FLOAT_EQ(e.FOpts.Faudio_drift_threshold, 0.25f);
         EXPECT_EQ(e.FOpts.Faudio_volume, 512);
       }},
      {"-ss 1:30", false, [](E&, O& o) { EXPECT_EQ(o.start_time, 90000000); }},
      {"-TimeStart 1.5 -TimeLength 2", false,
       [](E&, O& o) {
         // Times are stored in microseconds: 1.5 seconds become 1500000, and 1:30 in the row above
         // is 90 seconds, so 90000000.
         EXPECT_EQ(o.start_time, 1500000);
         EXPECT_EQ(o.recording_time, 2000000);
       }},
      {"-c:v a -c:v b", true, [](E&, O& o) { EXPECT_EQ(Values(o.codec_names), "v=a v=b"); }},
      {"-vcodec libx264", false, [](E&, O& o) { EXPECT_EQ(Values(o.codec_names), "v=libx264"); }},
      {"-acodec aac -scodec mov_text -dcodec copy", true,
       [](E&, O& o) { EXPECT_EQ(Values(o.codec_names), "a=aac s=mov_text d=copy"); }},
      {"-vf scale=32:24", true, [](E&, O& o) { EXPECT_EQ(Values(o.filters), "v=scale=32:24"); }},
      {"-af anull", true, [](E&, O& o) { EXPECT_EQ(Values(o.filters), "a=anull"); }},
      {"-vframes 5 -aframes 7", true, [](E&, O& o) { EXPECT_EQ(Values(o.max_frames), "v=5.000000 a=7.000000"); }},
      {"-vtag avc1 -absf aac_adtstoasc", true,
       [](E&, O& o) {
         EXPECT_EQ(Values(o.codec_tags), "v=avc1");
         EXPECT_EQ(Values(o.bitstream_filters), "a=aac_adtstoasc");
       }},
      {"-qscale:a 4 -aq 5", true, [](E&, O& o) { EXPECT_EQ(Values(o.qscale), "a=4.000000 a=5.000000"); }},
      {"-threads 4", true, [](E&, O& o) { EXPECT_STREQ(o.g->codec_opts.Value("threads"), "4"); }},
      {"-b:a 128k -ab 96k", true, [](E&, O& o) { EXPECT_STREQ(o.g->codec_opts.Value("b:a"), "96k"); }},
      {"-profile:v high", true, [](E&, O& o) { EXPECT_STREQ(o.g->codec_opts.Value("profile:v"), "high"); }},
      {"-channel_layout:a 5.1", true,
       [](E&, O& o) {
         // One option has two effects here: the layout goes to the codec options under ch_layout,
         // and its channel count, six for 5.1, goes to the audio_channels list.
         EXPECT_STREQ(o.g->codec_opts.Value("ch_layout:a"), "5.1");
         EXPECT_EQ(Values(o.audio_channels), "a=6.000000");
       }},
      {"-timecode 01:00:00:00", true,
       [](E&, O& o) {
         // The timecode is written twice, as global metadata and as the codec option gop_timecode.
         EXPECT_EQ(Values(o.metadata), "g=timecode=01:00:00:00");
         EXPECT_STREQ(o.g->codec_opts.Value("gop_timecode"), "01:00:00:00");
       }},
      {"-muxdelay 0.5", true, [](E&, O& o) { EXPECT_FLOAT_EQ(o.mux_max_delay, 0.5f); }},
      {"-vsync cfr -vsync 0", true, [](E& e, O&) { EXPECT_EQ(e.FOpts.Fvideo_sync_method, TVideoSync::Cfr); }},
      {"-vsync 255", true, [](E& e, O&) { EXPECT_EQ(e.FOpts.Fvideo_sync_method, TVideoSync::Drop); }},
      {"-vsync DROP", true, [](E& e, O&) { EXPECT_EQ(e.FOpts.Fvideo_sync_method, TVideoSync::Drop); }},
      {"-stats_period 0.25", true, [](E& e, O&) { EXPECT_EQ(e.Settings().ReportInterval, 250000); }},
      {"-streamid 3:7", true, [](E&, O& o) { EXPECT_EQ(o.streamid_map, (std::vector<int>{0, 0, 0, 7})); }},
      {"-attach a.ttf -attach b.ttf", true,
       [](E&, O& o) { EXPECT_EQ(o.attachments, (std::vector<std::string>{"a.ttf", "b.ttf"})); }},
      {"-map [out]", true,
       [](E&, O& o) {
         // The brackets mark a filter graph output rather than an input stream, and they are
         // stripped from the stored label.
         ASSERT_EQ(o.stream_maps.size(), 1u);
         EXPECT_EQ(o.stream_maps[0].linklabel, "out");
       }},
      {"-filter_complex [0:v]null[out] -lavfi anullsrc", true,
       [](E& e, O&) {
         // Both spellings append to the same engine list, so the second graph gets index 1.
         ASSERT_EQ(e.Fnb_filtergraphs(), 2);
         EXPECT_EQ(e.FRec.Ffiltergraphs[0]->graph_desc, "[0:v]null[out]");
         EXPECT_EQ(e.FRec.Ffiltergraphs[1]->index, 1);
         EXPECT_EQ(e.FOpts.Finput_stream_potentially_available, 1);
       }},
      {"-vstats_file stats.log -sdp_file out.sdp -qsv_device /dev/dri/renderD128", true,
       [](E& e, O&) {
         EXPECT_EQ(e.FOpts.Fvstats_filename, "stats.log");
         EXPECT_EQ(e.FOpts.Fsdp_filename, "out.sdp");
         EXPECT_EQ(e.FOpts.Fqsv_device, "/dev/dri/renderD128");
       }},
      {"-VideoHookBitsPixel 24", true,
       [](E& e, O&) {
         // A single option sets the input hook and the preview's output converter together.
         EXPECT_EQ(e.FHooks.FInputVideoHook.BitsPixel(), 24);
         EXPECT_EQ(e.FPreview.FOutputVideoHook.Converter.BitsPixel(), 24);
       }},
      {"-autoscale 0", true, [](E&, O& o) { EXPECT_EQ(Values(o.autoscale), "=0.000000"); }},
      {"-nofind_stream_info", false, [](E& e, O&) { EXPECT_EQ(e.FOpts.Ffind_stream_info, 0); }},
      {"-target ntsc-dvd", true,
       [](E&, O& o) {
         // The part before the dash picks the norm and the rest picks the format. For ntsc that
         // means 480 lines, 30000/1001 frames per second and a g of 18; the pal prefix gives a
         // different rate below.
         EXPECT_EQ(o.format, "dvd");
         EXPECT_EQ(Values(o.frame_sizes), "=720x480");
         EXPECT_EQ(Values(o.frame_rates), "=30000/1001");
         EXPECT_EQ(Values(o.codec_names), "v=mpeg2video a=ac3");
         EXPECT_STREQ(o.g->codec_opts.Value("g"), "18");
         EXPECT_STREQ(o.g->format_opts.Value("muxrate"), "10080000");
       }},
      {"-target pal-dv50", true,
       [](E&, O& o) {
         EXPECT_EQ(Values(o.frame_pix_fmts), "=yuv422p");
         EXPECT_EQ(Values(o.frame_rates), "=25");
       }},
      {"-target film-vcd", true,
       [](E&, O& o) {
         // The film norm gives 24000/1001, about 23.976 frames per second.
         EXPECT_EQ(Values(o.frame_rates), "=24000/1001");
         EXPECT_FLOAT_EQ(o.mux_preload, 0.44f);
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.options);
    // A new engine per row keeps engine-wide values, such as the overwrite flag or the filter
    // graphs, from reaching the next row's check.
    TCustomFFmpeg engine;
    TOptionsContext o;
    engine.InitOptionsContext(o);
    const int ret = engine.ParseOptions(&o, c.options, "", c.output ? "output file" : "input file", "file.mkv",
                                        c.output ? ofOutput : ofInput);
    // An expectation rather than an assertion, so a failing row still frees its record and the
    // remaining rows run.
    EXPECT_EQ(ret, 0) << engine.LastError();
    c.check(engine, o);
    engine.FreeOptionsContext(o);
  }
}

// The file group's options are taken only in the strings their rows allow
// and write the file's record; global options are taken in any string and
// write the engine.
TEST_F(EngineOptions, PerFileOptionsKeepToTheirStringsGlobalOnesToTheEngine) {
  struct Case {
    const char* options;
    bool output;
    const char* refusal;  // nullptr: accepted
    // Left empty in rows that expect a refusal. Calling an empty std::function throws, so it is
    // used only in the accepted branch.
    std::function<void(TCustomFFmpeg&, TOptionsContext&)> check;
  };
  using E = TCustomFFmpeg;
  using O = TOptionsContext;
  const Case kCases[] = {
      {"-stream_loop 2", false, nullptr, [](E&, O& o) { EXPECT_EQ(o.loop, 2); }},
      {"-stream_loop 2", true, "Option stream_loop (set number of times input stream shall be looped)", {}},
      {"-sseof -1", true, "Option sseof (set the start time offset relative to EOF)", {}},
      {"-map 0", false, "Option map (set input stream mapping)", {}},
      {"-nofind_stream_info", true, "Option nofind_stream_info (read and decode the streams", {}},
      {"-nofind_stream_info", false, nullptr, [](E& e, O&) { EXPECT_EQ(e.FOpts.Ffind_stream_info, 0); }},
      {"-vcodec h264", false, nullptr, [](E&, O& o) { EXPECT_EQ(Values(o.codec_names), "v=h264"); }},
      {"-TimeLength 2", true, nullptr, [](E&, O& o) { EXPECT_EQ(o.recording_time, 2000000); }},
      {"-y -vsync vfr -filter_complex nullsrc", false, nullptr,
       [](E& e, O& o) {
         // These three options come from an input string and still reach the engine, because they
         // are global.
         EXPECT_EQ(e.FOpts.Ffile_overwrite, 1);
         EXPECT_EQ(e.FOpts.Fvideo_sync_method, TVideoSync::Vfr);
         EXPECT_EQ(e.Fnb_filtergraphs(), 1);
         EXPECT_TRUE(o.codec_names.empty());
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.options) + (c.output ? " (output)" : " (input)"));
    TCustomFFmpeg engine;
    TOptionsContext o;
    engine.InitOptionsContext(o);
    // Rows can share parts of their message, so without this a refusal logged by an earlier row
    // could satisfy a later one.
    log_.Clear();
    const int ret = engine.ParseOptions(&o, c.options, "", c.output ? "output file" : "input file", "file.mkv",
                                        c.output ? ofOutput : ofInput);
    if (c.refusal != nullptr) {
      EXPECT_EQ(ret, AVERROR(EINVAL));
      EXPECT_TRUE(log_.Has(std::string(c.refusal))) << log_.All();
      // Only the file kind before the name follows the case; the wording after the dashes is
      // matched unchanged in both directions.
      EXPECT_TRUE(log_.Has(std::string("cannot be applied to ") + (c.output ? "output" : "input") +
                           " file file.mkv -- you are trying to apply an input option to an output file"))
          << log_.All();
    } else {
      EXPECT_EQ(ret, 0) << engine.LastError();
      c.check(engine, o);
    }
    engine.FreeOptionsContext(o);
  }
}

// Every engine applies the same static table; a row writes the engine and
// the record that apply it, and nothing else.
TEST_F(EngineOptions, RowsAreBoundToTheEngineThatAppliesThem) {
  TCustomFFmpeg other;
  TOptionsContext other_o;
  other.InitOptionsContext(other_o);
  // Comparing the data pointers shows that both engines use one table in memory, not two equal
  // copies.
  EXPECT_EQ(engine_.OptionTable().data(), other.OptionTable().data());
  EXPECT_EQ(engine_.OptionTable().size(), static_cast<size_t>(kOptionCount) + 1);

  ASSERT_EQ(ParseOutput("-y -vsync cfr -vf null -streamid 0:5 -b 1M"), 0) << engine_.LastError();
  // The second engine gets the opposite choices, -n against -y and -af against -vf, so a write
  // that landed in the wrong engine or record would show on either side.
  ASSERT_EQ(other.ParseOptions(&other_o, "-n -af anull", "", "output file", "o.mkv", ofOutput), 0)
      << other.LastError();
  EXPECT_EQ(engine_.FOpts.Ffile_overwrite, 1);
  EXPECT_EQ(engine_.FOpts.Fno_file_overwrite, 0);
  EXPECT_EQ(engine_.FOpts.Fvideo_sync_method, TVideoSync::Cfr);
  EXPECT_EQ(Values(o_.filters), "v=null");
  // The map is as long as the highest index needs: 0:5 gives one element, while 3:7 in the test
  // above gives four, with zeros filling the gap.
  EXPECT_EQ(o_.streamid_map, std::vector<int>{5});
  EXPECT_EQ(CodecOpt("b:v"), "1M");
  EXPECT_EQ(other.FOpts.Ffile_overwrite, 0);
  EXPECT_EQ(other.FOpts.Fno_file_overwrite, 1);
  // This engine was given no -vsync, so it must still hold Auto after the first engine was set to
  // Cfr.
  EXPECT_EQ(other.FOpts.Fvideo_sync_method, TVideoSync::Auto);
  EXPECT_EQ(Values(other_o.filters), "a=anull");
  EXPECT_TRUE(other_o.streamid_map.empty());
  EXPECT_EQ(other_o.g->codec_opts.Value("b:v"), nullptr);
  other.FreeOptionsContext(other_o);
}

TEST_F(EngineOptions, AmbiguousNamesWarnAndPickTheVideoStream) {
  // None of the three names a stream type. They are still accepted and stored with the v
  // specifier, and a warning is logged for each.
  ASSERT_EQ(ParseOutput("-b 1M -qscale 3 -profile main"), 0) << engine_.LastError();
  EXPECT_EQ(CodecOpt("b:v"), "1M");
  EXPECT_EQ(CodecOpt("profile:v"), "main");
  EXPECT_EQ(Values(o_.qscale), "v=3.000000");
  EXPECT_TRUE(log_.Has("Please use -b:a or -b:v, -b is ambiguous")) << log_.All();
  EXPECT_TRUE(log_.Has("Please use -q:a or -q:v, -qscale is ambiguous"));
  EXPECT_TRUE(log_.Has("Please use -profile:a or -profile:v, -profile is ambiguous"));

  // The earlier warnings contain "ambiguous" too, so the check below needs an empty log.
  log_.Clear();
  NextFile();
  ASSERT_EQ(ParseOutput("-b:a 128k"), 0);
  EXPECT_EQ(CodecOpt("b:a"), "128k");
  EXPECT_FALSE(log_.Has("ambiguous"));
}

TEST_F(EngineOptions, GlobalValuesHoldForLaterFiles) {
  // Global values are set while parsing an input string and must still be there after an output
  // string has been parsed into a new record.
  ASSERT_EQ(ParseInput("-y -dts_delta_threshold 3"), 0);
  NextFile();
  ASSERT_EQ(ParseOutput("-vf null"), 0);
  EXPECT_EQ(engine_.FOpts.Ffile_overwrite, 1);
  EXPECT_FLOAT_EQ(engine_.FOpts.Fdts_delta_threshold, 3.0f);
}

TEST_F(EngineOptions, TimestampBecomesCreationTimeInLocalTime) {
  const char* saved = std::getenv("TZ");
  // The text is copied because setenv may invalidate the pointer from getenv. Afterwards the
  // pointer is only tested for null, which tells an unset variable from an empty one.
  const std::string saved_tz = saved != nullptr ? saved : "";
  struct Case {
    const char* tz;
    const char* expected;
  };
  // POSIX zone strings count hours west of UTC, so the sign is reversed: CST-8 is eight hours
  // ahead and turns 03:04:05 into 11:04:05. NST+3:30 is behind, which moves the time back to
  // 23:34:05 on the day before.
  const Case kCases[] = {
      {"UTC", "=creation_time=2020-01-02 03:04:05 UTC"},
      {"CST-8", "=creation_time=2020-01-02 11:04:05 UTC+08:00"},
      {"NST+3:30", "=creation_time=2020-01-01 23:34:05 UTC-03:30"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.tz);
    setenv("TZ", c.tz, 1);
    // Makes the C library read the changed variable before the option formats a local time.
    tzset();
    NextFile();
    ASSERT_EQ(ParseOutput("-timestamp 2020-01-02T03:04:05Z"), 0) << engine_.LastError();
    EXPECT_EQ(Values(o_.metadata), c.expected);
  }
  EXPECT_TRUE(log_.Has("timestamp is deprecated, set the \"creation_time\" metadata tag instead."));
  // The zone belongs to the whole process, so it is put back, or removed if it wasn't set, for the
  // tests that run later.
  if (saved != nullptr) setenv("TZ", saved_tz.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST_F(EngineOptions, ProgressTargetIsNamedNowAndOpenedForTheRun) {
  TempDir dir;
  ASSERT_EQ(ParseOutput("-progress " + (dir / "first.txt")), 0) << engine_.LastError();
  EXPECT_EQ(engine_.FOpts.Fprogress_url, dir / "first.txt");
  EXPECT_FALSE(std::filesystem::exists(dir / "first.txt")) << "nothing is created before the run";
  // Opening is a separate step after the parse; it creates the file and fills Fprogress_avio.
  ASSERT_EQ(engine_.OpenProgressTarget(), 0) << engine_.LastError();
  ASSERT_NE(engine_.FOpts.Fprogress_avio.get(), nullptr);
  EXPECT_TRUE(std::filesystem::exists(dir / "first.txt"));

  // A second target closes the first (shown not leaked under the sanitizers).
  NextFile();
  ASSERT_EQ(ParseOutput("-progress " + (dir / "second.txt")), 0);
  // Naming a new target drops the open handle at once, and the new file isn't opened until
  // OpenProgressTarget is called again.
  EXPECT_EQ(engine_.FOpts.Fprogress_avio.get(), nullptr);
  EXPECT_EQ(engine_.FOpts.Fprogress_url, dir / "second.txt");

  // What would make the opening fail is reported at once; the target stays.
  struct Case {
    std::string arg;
    std::string reason;
  };
  const Case kCases[] = {
      {dir / "missing/third.txt", "No such file or directory"},
      {dir.path().string(), "Is a directory"},
      {"\"\"", "No such file or directory"},
      {"nosuchprotocol:x", "Protocol not found"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.arg);
    NextFile();
    EXPECT_LT(ParseOutput("-progress " + c.arg), 0);
    // The quotes only carry an empty argument through the parser, so the message shows an empty
    // URL.
    const std::string shown = c.arg == "\"\"" ? "" : c.arg;
    EXPECT_TRUE(engine_.LastError().starts_with("Failed to open progress URL \"" + shown + "\": " + c.reason))
        << engine_.LastError();
    // A refused target leaves the earlier name in place, so this holds after each of the failing
    // cases.
    EXPECT_EQ(engine_.FOpts.Fprogress_url, dir / "second.txt");
  }
  NextFile();
  ASSERT_EQ(ParseOutput("-progress -"), 0);
  // A lone dash is stored as the pipe protocol's URL, which for output means standard output.
  EXPECT_EQ(engine_.FOpts.Fprogress_url, "pipe:");
}

TEST_F(EngineOptions, FilterComplexScriptIsReadWhole) {
  TempDir dir;
  const std::string script = dir / "graph.txt";
  std::string text = "[0:v]null[out];\n";
  text += std::string(3000, ' ');  // more than one read block
  text += "[0:a]anull";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the parser reads it.
  std::ofstream(script) << text;
  ASSERT_EQ(ParseOutput("-filter_complex_script " + script), 0) << engine_.LastError();
  ASSERT_EQ(engine_.Fnb_filtergraphs(), 1);
  EXPECT_EQ(engine_.FRec.Ffiltergraphs[0]->graph_desc, text);

  NextFile();
  EXPECT_EQ(ParseOutput("-filter_complex_script " + (dir / "none.txt")), AVERROR(EINVAL));
  EXPECT_TRUE(log_.Has("Error opening file " + (dir / "none.txt") + "."));
  // Still the one graph from the first script: it lives in the engine and so survives NextFile,
  // and the failed read added none.
  EXPECT_EQ(engine_.Fnb_filtergraphs(), 1);
}

// The texts a failing option leaves: the handler's own text, the parser's
// "Failed to set value" line and the code's description.
TEST_F(EngineOptions, FailuresReportTheirTexts) {
  struct Case {
    const char* options;
    bool output;
    const char* message;  // the start of the last error
  };
  const Case kCases[] = {
      {"-report", true, "options \"report\" not supported\r\n"},
      {"-benchmark", true, "options \"benchmark\" not supported\r\n"},
      {"-hwaccels", false, "options \"hwaccels\" not supported\r\n"},
      {"-sameq", true,
       "Option \"sameq\" was removed. If you are looking for an option to preserve the quality (which is not "
       "what -sameq was for), use -qscale 0 or an equivalent quality factor option.\r\n"},
      {"-vsync 3", true, "The value for \"vsync\" was \"3\" which is invalid\r\n"},
      {"-vsync fast", true, "The value for \"vsync\" was \"fast\" which is invalid\r\n"},
      {"-streamid 1024:5", true, "The value for \"streamid\" was \"1024\" which is not within 0 - 1023\r\n"},
      {"-streamid 1:-5", true, "The value for \"streamid\" was \"-5\" which is not within 0 - 2147483647\r\n"},
      {"-streamid 7", true,
       "Invalid value \"7\" for option \"streamid\", required syntax is \"index:value\"\r\n"},
      {"-stats_period 0", true, "stats_period 0 must be positive.\r\n"},
      {"-VideoHookBitsPixel 12", true, "Invalid BitsPixel 12\r\n"},
      {"-VideoHookBitsPixel many", true, "\"many\" is not a valid integer value\r\n"},
      {"-TimeStart 1,5", false, "\"1,5\" is not a valid floating point value\r\n"},
      {"-channel_layout sideways", true, "Unknown channel layout: sideways\r\n"},
      {"-max_alloc 12k", true, "Invalid max_alloc \"12k\".\r\n"},
      {"-max_alloc \"\"", true, "Invalid max_alloc \"\".\r\n"},  // not a limit of 0
      // Empty names are given names that no run could open.
      {"-vstats_file \"\"", true, "fopen() failed: \r\n"},
      {"-sdp_file \"\"", true, "Failed to open sdp file \"\"\r\n"},
      {"-target dvd7", true, "Could not determine norm"},
      {"-target pal-cd", true, "Unknown target: cd\r\n"},
      {"-filter_hw_device gpu", true, "Failed to set value \"gpu\" for option \"filter_hw_device\""},
      {"-init_hw_device list", true, "Failed to set value \"list\" for option \"init_hw_device\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.options);
    // Only the record is renewed; all rows share one engine, so each failure has to replace the
    // text left by the one before.
    NextFile();
    int ret = 0;
    // Failures arrive in two ways, as a negative return or as an exception. Both are turned into a
    // negative code so that one check fits all rows.
    try {
      ret = c.output ? ParseOutput(c.options) : ParseInput(c.options);
    } catch (const FFmpegException&) {
      ret = -1;  // the engine error of -target leaves its text as the last error too
    }
    EXPECT_LT(ret, 0);
    EXPECT_TRUE(engine_.LastError().starts_with(c.message)) << engine_.LastError();
  }
  // The log isn't cleared between rows, so texts logged by the two hardware device rows can be
  // checked after the loop.
  EXPECT_TRUE(log_.Has("Supported hardware device types:"));
  EXPECT_TRUE(log_.Has("Invalid filter device gpu."));

  // A warning left by an option that succeeded explains no later failure.
  NextFile();
  // Here -version only logs a warning and the parse goes on; the failure comes from -stream_loop,
  // an input option in an output string.
  EXPECT_EQ(ParseOutput("-version -stream_loop 2"), AVERROR(EINVAL));
  EXPECT_EQ(engine_.LastError().find("version"), std::string::npos) << engine_.LastError();

  NextFile();
  EXPECT_EQ(ParseInput("-autoscale 0"), AVERROR(EINVAL)) << "an output option in an input string";
  EXPECT_TRUE(log_.Has("Option autoscale (automatically insert a scale filter at the end of the filter graph) "
                       "cannot be applied to input file in.mkv"))
      << log_.All();
}

TEST_F(EngineOptions, UnsupportedInformationalOptionsAreAcceptedWithAWarning) {
  // With --help only the first dash is taken as the option mark, so the warning names "-help". The
  // ignored options that have a value must consume it too, or the parse wouldn't get as far as -y.
  ASSERT_EQ(ParseOutput("--help -version -hide_banner -max_error_rate 0.5 -abort_on empty_output -VideoInputHook -y"),
            0)
      << engine_.LastError();
  EXPECT_EQ(engine_.FOpts.Ffile_overwrite, 1) << "the parse goes on";
  EXPECT_TRUE(log_.Has("options \"-help\" not supported, ignore")) << log_.All();
  EXPECT_TRUE(log_.Has("options \"version\" not supported, ignore"));
  EXPECT_TRUE(log_.Has("options \"max_error_rate\" not supported, ignore"));
}

TEST_F(EngineOptions, MapWithoutInputsIsAnEngineError) {
  // The map forms that need inputs are covered with opened files; without
  // any, each index is out of range and the sync part never reads past the
  // end of the text.
  for (const char* map : {"0", "-0:v", "0:a?", "0,0", "0,"}) {
    SCOPED_TRACE(map);
    NextFile();
    // A bad file index raises an exception instead of returning a code. The trailing "?" in 0:a?
    // doesn't excuse it, since it covers only a map that matches no streams.
    EXPECT_THROW(ParseOutput(std::string("-map ") + map), FFmpegException);
    EXPECT_TRUE(engine_.LastError().starts_with("Invalid ")) << engine_.LastError();
  }
  NextFile();
  EXPECT_THROW(ParseOutput("-map []"), FFmpegException);
  EXPECT_EQ(engine_.LastError(), "Invalid output link label: [].");
}

// The handlers that look at opened inputs, on a two-stream input: a 25 fps
// video (stream 0) and a mono sine (stream 1).
class InputOptions : public EngineOptions {
 protected:
  // The base constructor has already run, so the engine is ready. The pad labels out0 and out1 fix
  // the stream order that the maps below rely on.
  InputOptions() { AddLavfiInput(engine_, "testsrc=size=64x48:rate=25[out0];sine=sample_rate=8000[out1]"); }

  std::string Maps() const {
    std::string all;
    for (const TStreamMap& m : o_.stream_maps) {
      all += FormatMap(m);
    }
    return all;
  }
  // Writes a map as "[file:stream sync file:stream]", with " off" for a disabled one, for example
  // "[0:1 sync 0:1 off]".
  static std::string FormatMap(const TStreamMap& m) {
    return "[" + std::to_string(m.file_index) + ":" + std::to_string(m.stream_index) + " sync " +
           std::to_string(m.sync_file_index) + ":" + std::to_string(m.sync_stream_index) +
           (m.disabled ? " off" : "") + "]";
  }
  // The parse's result, or the text of the engine error it raised.
  std::string Outcome(const std::string& options) {
    // Starts from an empty record so that maps from an earlier call don't show up in the result.
    NextFile();
    try {
      const int ret = ParseOutput(options);
      // An empty result therefore means success without maps, as for -map 0:s?, and can't be
      // mistaken for a failure.
      return ret < 0 ? "failed: " + engine_.LastError() : Maps();
    } catch (const FFmpegException& e) {
      return std::string("error: ") + e.what();
    }
  }
};

TEST_F(InputOptions, MapSelectsStreamsAndSyncStreams) {
  struct Case {
    const char* options;
    const char* outcome;
  };
  // Without a sync part a stream syncs to itself; with one, every mapped stream takes the first
  // match, so 0,0:a syncs both to 0:1. A leading minus disables maps already made, so -0:v with
  // none before it matches nothing and is an error.
  const Case kCases[] = {
      {"-map 0", "[0:0 sync 0:0][0:1 sync 0:1]"},
      {"-map 0:a", "[0:1 sync 0:1]"},
      {"-map 0,0:a", "[0:0 sync 0:1][0:1 sync 0:1]"},
      {"-map 0:v,0", "[0:0 sync 0:0]"},  // the sync part ends after its index
      {"-map 0 -map -0:a", "[0:0 sync 0:0][0:1 sync 0:1 off]"},
      {"-map 0:s?", ""},
      {"-map 0:s", "error: Stream map \"0:s\" matches no streams.\r\nTo ignore this, add a trailing \"?\" to the map."},
      {"-map -0:v", "error: Stream map \"0:v\" matches no streams.\r\nTo ignore this, add a trailing \"?\" to the map."},
      {"-map 1", "error: Invalid input file index: 1."},
      {"-map 0,1", "error: Invalid sync file index: 1."},
      {"-map 0,0:s", "error: Sync stream specification in map 0,0:s does not match any streams."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.options);
    EXPECT_EQ(Outcome(c.options), c.outcome);
  }
  EXPECT_TRUE(log_.Has("Stream map \"0:s?\" matches no streams; ignoring.")) << log_.All();

  // Comes after the table because the engine is shared: with the sine disabled, the audio rows
  // above would fail. The stream still matches the specifier, so the message speaks of disabled
  // streams instead of no streams.
  engine_.FRec.Finput_streams[1]->user_set_discard = AVDISCARD_ALL;
  EXPECT_EQ(Outcome("-map 0:a"),
            "error: Stream map \"0:a\" matches disabled streams.\r\nTo ignore this, add a trailing \"?\" to the map.");
  EXPECT_EQ(Outcome("-map 0,0:a"), "error: Sync stream specification in map 0,0:a matches a disabled input stream.");
}

TEST_F(InputOptions, MapChannelChecksTheChannel) {
  struct Case {
    const char* options;
    const char* outcome;  // the maps as file.stream.channel:ofile.ostream, or the error
  };
  // The input has streams 0 and 1, and the sine is mono, so 0.1.0 is the only valid source
  // channel. A plain -1 leaves all three source fields at -1, and an omitted output part is stored
  // as -1.-1.
  const Case kCases[] = {
      {"-map_channel 0.1.0", "0.1.0:-1.-1"},
      {"-map_channel 0.1.0:0.1", "0.1.0:0.1"},
      {"-map_channel -1", "-1.-1.-1:-1.-1"},
      {"-map_channel -1:0.1", "-1.-1.-1:0.1"},
      {"-map_channel 0.1.3?", ""},
      {"-map_channel 0.1.3", "error: mapchan: invalid audio channel #0.1.3"},
      {"-map_channel 0.0.0", "error: mapchan: stream #0.0 is not an audio stream."},
      {"-map_channel 0.2.0", "error: mapchan: invalid input file stream index #0.2"},
      {"-map_channel 2.0.0", "error: mapchan: invalid input file index: 2"},
      {"-map_channel 0.1", "error: Syntax error, mapchan usage: [file.stream.channel|-1][:syncfile:syncstream]"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.options);
    NextFile();
    std::string outcome;
    try {
      EXPECT_EQ(ParseOutput(c.options), 0);
      for (const TAudioChannelMap& m : o_.audio_channel_maps) {
        // No separator is needed, since no row expects more than one map.
        outcome += FormatText("%d.%d.%d:%d.%d", m.file_idx, m.stream_idx, m.channel_idx, m.ofile_idx, m.ostream_idx);
      }
    } catch (const FFmpegException& e) {
      outcome = std::string("error: ") + e.what();
    }
    EXPECT_EQ(outcome, c.outcome);
  }
}

TEST_F(InputOptions, TargetTakesTheNormFromTheFirstVideoInput) {
  NextFile();
  // No norm is given, so it comes from the opened video: 25 frames per second selects PAL, with
  // 576 lines and a g of 15.
  ASSERT_EQ(ParseOutput("-target dvd"), 0) << engine_.LastError();
  EXPECT_TRUE(log_.Has("Assuming PAL for target."));
  EXPECT_EQ(Values(o_.frame_sizes), "=720x576");
  EXPECT_STREQ(o_.g->codec_opts.Value("g"), "15");

  // A video stream whose rate is unknown decides nothing.
  AVStream* st = engine_.FRec.Finput_files[0]->ctx->streams[0];
  // Changes the opened stream in place. The frame rate gets a zero denominator and the time base a
  // zero numerator, so neither can yield a rate by division and the norm stays undecided.
  st->r_frame_rate = AVRational{25, 0};
  st->time_base = AVRational{0, 25};
  NextFile();
  EXPECT_THROW(ParseOutput("-target dvd"), FFmpegException);
  // Only the beginning is compared, because the message goes on after this line.
  EXPECT_TRUE(engine_.LastError().starts_with("Could not determine norm (PAL/NTSC/NTSC-Film) for target.\r\n"))
      << engine_.LastError();
}

}  // namespace
}  // namespace steadify
