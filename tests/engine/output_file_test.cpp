// Output files: the stabiliser's road, the automatic choice of streams,
// maps, attachments, metadata, chapters and programs, the output's I/O and
// the rollback of a failed opening.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "output_test_support.h"

namespace steadify {
namespace {

using testing::CombinedExtras;
using testing::CombinedStream;
using testing::MediaFixture;
using testing::OutputTest;

// Gives "(none)" for a missing key or a null dictionary, so absence can be compared like a value
// and no caller handles a null pointer.
std::string Tag(const AVDictionary* d, const char* key) {
  const AVDictionaryEntry* e = ff::av_dict_get(d, key, nullptr, 0);
  return e != nullptr ? e->value : "(none)";
}

// Rescales a timestamp to milliseconds, rounding to nearest: 1500000 in a 1/1000000 time base
// gives 1500.
std::int64_t Ms(std::int64_t t, AVRational tb) { return ff::av_rescale_q(t, tb, AVRational{1, 1000}); }

class OutputFiles : public OutputTest {
 protected:
  // A short fixture: video and audio, 1 s.
  std::string Clip(const std::string& name, MediaFixture fixture = testing::SampleVideo()) {
    // The length is overwritten even when the caller passes a fixture of its own; the parameter is
    // a copy, so the caller's object keeps its value.
    fixture.seconds = 1;
    return Fixture(name, fixture);
  }
};

// Opens an output for the detection pass and then for the transform pass, and checks the wiring
// alone: no frame is run through either graph before the engine is cleaned up. The point is that a
// plain -vf yields two independent simple graphs, one for video and one for audio.
TEST_F(OutputFiles, StabiliserPassesGetOneGraphPerStream) {
  const std::string clip = Clip("clip.mp4");
  const std::string trf = dir_ / "clip.trf";
  const std::string kPasses[] = {
      "-vf vidstabdetect=shakiness=5:accuracy=15:result=" + trf,
      "-vf vidstabtransform=smoothing=30:input=" + trf + ",unsharp=5:5:0.8:3:3:0.4",
  };
  // Both rounds use the same output name. That works because the first round's cleanup removes the
  // file and the second round has an engine of its own, whose file, stream and graph numbers start
  // at 0 again.
  for (const std::string& options : kPasses) {
    SCOPED_TRACE(options);
    const std::string out = dir_ / "clip_dfix.mp4";
    const auto opened = Opened("", clip, options, out);
    TCustomFFmpeg& engine = *opened;

    ASSERT_EQ(engine.Fnb_output_streams(), 2);
    const TOutputStream& video = *engine.FRec.Foutput_streams[0];
    const TOutputStream& audio = *engine.FRec.Foutput_streams[1];
    EXPECT_EQ(video.st->codecpar->codec_type, AVMEDIA_TYPE_VIDEO);
    EXPECT_STREQ(video.enc->name, "libx264");
    // Dropping four characters removes "-vf " and leaves the bare filter text, which the stream
    // must hold unchanged.
    EXPECT_EQ(video.avfilter, options.substr(4));
    EXPECT_EQ(audio.st->codecpar->codec_type, AVMEDIA_TYPE_AUDIO);
    EXPECT_STREQ(audio.enc->name, "aac");
    // No -af was given, so the audio stream gets the pass-through filter instead of an empty
    // description.
    EXPECT_EQ(audio.avfilter, "anull");

    // Both inputs are read and decoded, each into a simple graph of its own.
    ASSERT_EQ(engine.Fnb_filtergraphs(), 2);
    // One index serves for the input stream, the output stream and the graph. This holds because
    // the clip has video as stream 0 and audio as stream 1, and the streams are created in that
    // order; the source_index check confirms it.
    for (int i = 0; i < 2; ++i) {
      const TInputStream& ist = *engine.FRec.Finput_streams[static_cast<size_t>(i)];
      const TOutputStream& ost = *engine.FRec.Foutput_streams[static_cast<size_t>(i)];
      EXPECT_EQ(ost.source_index, i);
      EXPECT_FALSE(ist.discard);
      // The demuxer drops packets according to this field of the AVStream, so the engine's own
      // discard flag being false is not enough for the stream to be read.
      EXPECT_EQ(ist.st->discard, AVDISCARD_NONE);
      EXPECT_EQ(ist.decoding_needed, kDecodingForOst);
      const TFilterGraph& fg = *engine.FRec.Ffiltergraphs[static_cast<size_t>(i)];
      // A simple graph has no description of its own; its text is in the stream's avfilter. A
      // -filter_complex graph does carry one, as ComplexGraphOutputs shows.
      EXPECT_FALSE(fg.graph_desc.has_value());
      ASSERT_EQ(fg.outputs.size(), 1u);
      // The link runs both ways through plain pointers: the graph output knows its stream and the
      // stream knows its graph output. Addresses are compared, since an equal copy would not do.
      EXPECT_EQ(fg.outputs[0]->ost, &ost);
      EXPECT_EQ(ost.filter, fg.outputs[0].get());
      ASSERT_EQ(ist.filters.size(), 1u);
      EXPECT_EQ(ist.filters[0], fg.inputs[0].get());
    }

    const TOutputFile& of = *engine.FRec.Foutput_files[0];
    // The index, in the engine-wide stream list, of this file's first stream. It is 0 for the
    // first file; FileSettings sees 6 after three files of two streams.
    EXPECT_EQ(of.ost_index, 0);
    // With no -t, -ss or -fs the limits hold their "unset" values: INT64_MAX for no bound on
    // duration or size, AV_NOPTS_VALUE for no start time.
    EXPECT_EQ(of.recording_time, INT64_MAX);
    EXPECT_EQ(of.start_time, AV_NOPTS_VALUE);
    EXPECT_EQ(of.limit_filesize, INT64_MAX);
    // 0.7 as a float is about 0.69999999, so multiplying by 1000000 in wider precision and
    // truncating gives 699999. FileSettings passes 0.1, whose float lies slightly above 0.1, and
    // gets exactly 100000.
    EXPECT_EQ(of.ctx->max_delay, 699999);  // the single-precision 0.7 s
    EXPECT_NE(of.ctx->pb, nullptr);
    EXPECT_TRUE(std::filesystem::exists(out));
    // Called by hand so the file's removal can be checked while the engine object still exists.
    // The references taken above point into the engine's state and are not used after this.
    engine.CleanupEngine();
    EXPECT_FALSE(std::filesystem::exists(out));  // nothing was written
  }
}

// Builds small one-stream files, joins them into one input for each case and reads back which
// source stream was picked for video and for audio. The cases come in pairs that swap order or
// disposition, so a rule such as "take the first" cannot pass by luck.
TEST_F(OutputFiles, AutomaticSelection) {
  MediaFixture small = testing::SampleVideo();
  small.seconds = 0.3;
  small.audio = false;
  MediaFixture large = small;
  large.width = 128;
  large.height = 96;
  MediaFixture mono = testing::SampleAudio();
  mono.seconds = 0.3;
  mono.channels = 1;
  MediaFixture stereo = mono;
  stereo.channels = 2;
  const std::string s = Fixture("small.mkv", small);
  // Same content as small.mkv under another name. WriteCombinedFile finds the target of a packet
  // by file and stream number, so listing small.mkv twice would send its packets to the later
  // stream alone.
  const std::string s2 = Fixture("small2.mkv", small);
  const std::string l = Fixture("large.mkv", large);
  const std::string m = Fixture("mono.mkv", mono);
  const std::string st = Fixture("stereo.mkv", stereo);
  constexpr int kDefault = AV_DISPOSITION_DEFAULT;

  // The numbers in a stream entry are its index in the source file and its disposition. 0 clears
  // the disposition, whereas a negative value would keep the one from the source file and could
  // decide the choice unnoticed.
  const struct {
    const char* name;
    std::vector<CombinedStream> streams;
    // The cover is added after the listed streams, so its index equals their number: 1 in "only a
    // picture", 2 in "picture container takes the picture".
    bool cover;
    const char* output;
    int video;  // expected source, -1 for none
    int audio;
  } kCases[] = {
      {"larger video wins", {{s, 0, 0}, {l, 0, 0}}, false, "out.mp4", 1, -1},
      {"equal sizes: the first", {{s, 0, 0}, {s2, 0, 0}}, false, "out.mp4", 0, -1},
      {"default beats larger", {{s, 0, kDefault}, {l, 0, 0}}, false, "out.mp4", 0, -1},
      {"default later", {{l, 0, 0}, {s, 0, kDefault}}, false, "out.mp4", 1, -1},
      {"more channels win", {{m, 0, 0}, {st, 0, 0}}, false, "out.mp4", -1, 1},
      {"default audio wins", {{st, 0, 0}, {m, 0, kDefault}}, false, "out.mp4", -1, 1},
      {"only a picture", {{st, 0, 0}}, true, "out.mp4", 1, 0},
      {"video beats picture", {{s, 0, 0}, {st, 0, 0}}, true, "out.mp4", 0, 1},
      {"picture container takes the picture", {{s, 0, 0}, {st, 0, 0}}, true, "out.mp3", 2, 1},
      {"picture container without a picture", {{s, 0, 0}, {st, 0, 0}}, false, "out.mp3", -1, 1},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // MP4 keeps a cover as an attached picture, Matroska keeps dispositions as given.
    const std::string input = dir_ / ("combined" + std::to_string(n++) + (c.cover ? ".mp4" : ".mkv"));
    testing::WriteCombinedFile(input, c.streams, CombinedExtras{.cover = c.cover});
    const auto engine = Opened("", input, "", dir_ / c.output);
    int video = -1;
    int audio = -1;
    for (const auto& ost : engine->FRec.Foutput_streams) {
      const AVMediaType type = ost->st->codecpar->codec_type;
      // An attached picture also has the video codec type, so a chosen cover is reported here as
      // the video source.
      if (type == AVMEDIA_TYPE_VIDEO) video = ost->source_index;
      if (type == AVMEDIA_TYPE_AUDIO) audio = ost->source_index;
    }
    EXPECT_EQ(video, c.video);
    EXPECT_EQ(audio, c.audio);
  }
}

// Refusals run on the shared engine_, the table on a new engine for each case, and the last part
// on engine_ again. That last opening must return file number 0, which also proves that the
// refused ones left no file behind.
TEST_F(OutputFiles, Maps) {
  MediaFixture fixture = testing::SampleVideo();
  fixture.seconds = 0.3;
  // In Matroska the attachment becomes a stream of its own, number 2 after video 0 and audio 1.
  // The expected lists below rely on that numbering.
  fixture.attachments = {{"notes.txt", "text/plain", "some notes"}};
  const std::string input = Fixture("in.mkv", fixture);
  ASSERT_EQ(Open("", input), 0) << engine_.LastError();

  ExpectRefused("-map 0:5", dir_ / "out.mkv",
                "Stream map \"0:5\" matches no streams.\r\nTo ignore this, add a trailing \"?\" to the map.");
  ExpectFailed("-map [none]", dir_ / "out.mkv",
               "Output with label \"none\" does not exist in any defined filter graph, or was already used elsewhere.");
  // Attachments are not picked automatically, so with video and audio switched off nothing
  // remains.
  ExpectFailed("-vn -an", dir_ / "out.mkv", "Output file #0 does not contain any stream");

  // Maps apply in the order given, and the output streams follow that order: "0:a" then "0:v"
  // gives {1, 0}. A negative map removes what earlier maps added, so "0" gives {0, 1, 2} and
  // "-0:a" leaves {0, 2}.
  const struct {
    const char* options;
    std::vector<int> sources;  // of the output streams, in order
  } kCases[] = {
      {"-map 0:5?", {0, 1}},  // nothing mapped: automatic selection
      {"-map 0:v", {0}},
      {"-an", {0}},
      {"-map 0:a -map 0:v", {1, 0}},
      {"-map 0 -map -0:a -c copy", {0, 2}},
      {"-map 0 -c copy", {0, 1, 2}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.options);
    const auto engine = Opened("", input, c.options, dir_ / "out.mkv");
    std::vector<int> sources;
    for (const auto& ost : engine->FRec.Foutput_streams) sources.push_back(ost->source_index);
    EXPECT_EQ(sources, c.sources);
  }

  // The attachment is copied; a map with a sync stream records it.
  ASSERT_EQ(Output("-map 0:1,0:0 -map 0:t -c copy", dir_ / "out.mkv"), 0) << engine_.LastError();
  // In "0:1,0:0" the part before the comma is the stream to take and the part after it is the one
  // to synchronise with. Output stream 0 therefore carries input stream 1 but refers to input
  // stream 0.
  EXPECT_EQ(Ost(0).sync_ist, engine_.FRec.Finput_streams[0].get());
  EXPECT_EQ(Ost(1).st->codecpar->codec_type, AVMEDIA_TYPE_ATTACHMENT);
  EXPECT_TRUE(Ost(1).stream_copy);
  // The attachment's bytes are in the stream parameters and no packets will come for it, so it
  // counts as finished from the start.
  EXPECT_EQ(Ost(1).finished, kEncoderFinished);
  // This line stems from the "0:5?" case, which ran on another engine, so log_ has to cover more
  // than engine_.
  EXPECT_TRUE(log_.Has("matches no streams; ignoring."));
}

TEST_F(OutputFiles, Attachments) {
  const std::string notes = dir_ / "sub/notes.txt";
  // The folder must exist before the next line, because an ofstream does not create folders.
  std::filesystem::create_directory(dir_ / "sub");
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // engine reads the file. The next line uses the same effect to make an empty file.
  std::ofstream(notes) << "attached text";
  std::ofstream(dir_ / "empty.txt");
  ASSERT_EQ(OpenLavfi(), 0);

  ExpectFailed("-attach " + (dir_ / "none.txt"), dir_ / "out.mkv",
               "Could not open attachment file " + (dir_ / "none.txt") + ".");
  ExpectFailed("-attach " + (dir_ / "empty.txt"), dir_ / "out.mkv",
               "Could not get size of the attachment " + (dir_ / "empty.txt") + ".");

  ASSERT_EQ(Output("-attach " + notes, dir_ / "out.mkv"), 0) << engine_.LastError();
  ASSERT_EQ(engine_.Fnb_output_streams(), 3);
  // Stream 2, because the automatically chosen video and audio come first.
  TOutputStream& att = Ost(2);
  EXPECT_EQ(att.st->codecpar->codec_type, AVMEDIA_TYPE_ATTACHMENT);
  // No input stream feeds a file given with -attach. It differs here from the mapped attachment in
  // Maps, which has a source and is marked as a stream copy.
  EXPECT_EQ(att.source_index, -1);
  EXPECT_FALSE(att.stream_copy);
  EXPECT_EQ(att.finished, kEncoderFinished);
  EXPECT_EQ(att.attachment_filename, notes);
  // extradata is counted bytes, not a C string, so the text is built from pointer and size.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(att.st->codecpar->extradata),
                        static_cast<size_t>(att.st->codecpar->extradata_size)),
            "attached text");
  // The tag holds the base name without "sub/", which is why the test file sits in a subfolder.
  EXPECT_EQ(Tag(att.st->metadata, "filename"), "notes.txt");
}

// Nothing is opened as input first. The attachment itself needs none, but the opening is still
// refused.
TEST_F(OutputFiles, AttachmentWithoutInputsNeedsAnInput) {
  std::ofstream(dir_ / "notes.txt") << "text";
  ExpectFailed("-attach " + (dir_ / "notes.txt"), dir_ / "out.mkv",
               "No input streams but output needs an input stream");
}

// Covers the automatic copying of tags, its replacement by -map_metadata, and the editing options
// applied afterwards. The input has tags at file level and on both streams, with "note" differing
// between the streams so that a mix-up would show.
TEST_F(OutputFiles, Metadata) {
  MediaFixture fixture = testing::SampleVideo();
  fixture.seconds = 0.3;
  const std::string clip = Fixture("clip.mkv", fixture);
  const std::string input = dir_ / "tagged.mkv";
  testing::WriteCombinedFile(
      input,
      {{clip, 0, -1, {{"note", "video note"}, {"encoder", "old encoder"}}}, {clip, 1, -1, {{"note", "audio note"}}}},
      CombinedExtras{.metadata = {{"title", "Clip"}, {"comment", "kept"}, {"creation_time", "2020-01-01T00:00:00Z"},
                                  {"product_name", "camera"}}});

  // The check is a function because the cases look in different places: file tags, stream tags,
  // programs or engine state.
  const struct {
    std::string options;
    std::function<void(AVFormatContext*, TCustomFFmpeg&)> check;
  } kCases[] = {
      {"-c:a copy",
       [](AVFormatContext* oc, TCustomFFmpeg&) {
         EXPECT_EQ(Tag(oc->metadata, "title"), "Clip");
         EXPECT_EQ(Tag(oc->metadata, "comment"), "kept");
         // The automatic copy leaves out creation_time and product_name, which describe the source
         // file, while the other file tags pass.
         EXPECT_EQ(Tag(oc->metadata, "creation_time"), "(none)");
         EXPECT_EQ(Tag(oc->metadata, "product_name"), "(none)");
         EXPECT_EQ(Tag(oc->streams[0]->metadata, "note"), "video note");
         EXPECT_EQ(Tag(oc->streams[0]->metadata, "encoder"), "(none)");  // re-encoded
         EXPECT_EQ(Tag(oc->streams[1]->metadata, "note"), "audio note");
       }},
      {"-map_metadata -1",
       [](AVFormatContext* oc, TCustomFFmpeg&) {
         // A negative file index copies nothing and also turns off the automatic copy, for the
         // file and for its streams.
         EXPECT_EQ(Tag(oc->metadata, "title"), "(none)");
         EXPECT_EQ(Tag(oc->streams[0]->metadata, "note"), "(none)");
       }},
      {"-map_metadata:s:v 0:g",
       [](AVFormatContext* oc, TCustomFFmpeg&) {
         // Naming the input's file tags as the source is enough to turn off their automatic copy,
         // although the destination is a stream.
         EXPECT_EQ(Tag(oc->metadata, "title"), "(none)");  // global mapped by hand
         EXPECT_EQ(Tag(oc->streams[0]->metadata, "title"), "Clip");
         EXPECT_EQ(Tag(oc->streams[1]->metadata, "note"), "(none)");  // streams mapped by hand
       }},
      {"-map_metadata 0:s:a",
       [](AVFormatContext* oc, TCustomFFmpeg&) {
         // A stream may be the source for the file's tags: the audio stream's tags take the place
         // of the input's file tags.
         EXPECT_EQ(Tag(oc->metadata, "note"), "audio note");
         EXPECT_EQ(Tag(oc->metadata, "title"), "(none)");
       }},
      {"-metadata title=New -metadata comment= -metadata:s:a note=changed -metadata:s:v rotate=90",
       [](AVFormatContext* oc, TCustomFFmpeg& engine) {
         EXPECT_EQ(Tag(oc->metadata, "title"), "New");
         // The input has comment=kept. An empty value deletes the key, so -metadata must be
         // applied after the copying.
         EXPECT_EQ(Tag(oc->metadata, "comment"), "(none)");
         EXPECT_EQ(Tag(oc->streams[1]->metadata, "note"), "changed");
         // "rotate" on a video stream is not stored as a tag; its value is parsed to a number and
         // kept on the output stream.
         EXPECT_EQ(Tag(oc->streams[0]->metadata, "rotate"), "(none)");
         EXPECT_TRUE(engine.FRec.Foutput_streams[0]->rotate_overridden);
         EXPECT_DOUBLE_EQ(engine.FRec.Foutput_streams[0]->rotate_override_value, 90);
       }},
      {"-program title=Prog:st=0:st=1 -program program_num=7:st=1",
       [](AVFormatContext* oc, TCustomFFmpeg&) {
         ASSERT_EQ(oc->nb_programs, 2u);
         // Without program_num the first program gets id 1. Each st= adds one output stream, so
         // "st=0:st=1" gives two indexes.
         EXPECT_EQ(oc->programs[0]->id, 1);
         EXPECT_EQ(Tag(oc->programs[0]->metadata, "title"), "Prog");
         EXPECT_EQ(oc->programs[0]->nb_stream_indexes, 2u);
         EXPECT_EQ(oc->programs[1]->id, 7);
         ASSERT_EQ(oc->programs[1]->nb_stream_indexes, 1u);
         EXPECT_EQ(oc->programs[1]->stream_index[0], 1u);
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.options);
    const auto engine = Opened("", input, c.options, dir_ / "out.mkv");
    // The raw context pointer is valid only while this round's engine lives, so the checks must
    // not keep it.
    c.check(engine->FRec.Foutput_files[0]->ctx.get(), *engine);
  }

  // The failures all use this one engine, with a single input that has no chapters and no subtitle
  // stream: file 3, chapter 0 and "s:s" therefore have nothing to match.
  ASSERT_EQ(Open("", input), 0);
  const std::string out = dir_ / "out.mkv";
  ExpectFailed("-map_metadata 3", out, "Invalid input file index 3 while processing metadata maps");
  ExpectFailed("-map_metadata:c:0 0:g", out, "Invalid chapter index 0 while processing metadata maps.");
  ExpectFailed("-map_metadata 0:s:s", out, "Stream specifier s does not match  any streams.");
  ExpectFailed("-metadata nokey", out, "No \"=\" character in metadata string nokey.");
  ExpectFailed("-metadata:c:5 title=x", out, "Invalid chapter index 5 in metadata specifier.");
  ExpectFailed("-metadata:p:0 title=x", out, "Invalid program index 0 in metadata specifier.");
  ExpectFailed("-metadata:x a=b", out, "Invalid metadata type x.");
  // "sx" starts with the valid type "s", but a stream specifier has to be set off by a colon;
  // hence another message than for "x".
  ExpectFailed("-metadata:sx a=b", out, "Invalid metadata specifier sx.");
  ExpectFailed("-program title", out, "program string is empty.");
  ExpectFailed("-program =x", out, "No \"=\" character in program string =x.");
  ExpectFailed("-program foo=1", out, "Unknown program key foo.");
}

TEST_F(OutputFiles, Chapters) {
  MediaFixture fixture = testing::SampleVideo();
  fixture.seconds = 0.3;
  // The chapters reach 3 s although the media lasts 0.3 s: their trimming depends on the options,
  // not on the length of the streams.
  fixture.chapters = {{0, 1000, "One"}, {1000, 2000, "Two"}, {2000, 3000, "Three"}};
  const std::string input = Fixture("chapters.mkv", fixture);

  using Span = std::pair<std::int64_t, std::int64_t>;
  // With "-ss 0.5 -t 1" the times move back by 500 and are cut to 0..1000. One, 0-1000, becomes
  // -500..500 and is cut to 0-500; Two becomes 500-1500 and is cut to 500-1000; Three would start
  // at 1500, past the end, and is dropped.
  const struct {
    const char* options;
    std::vector<Span> chapters;  // ms
    // Has no effect when no chapters are expected, since the check runs once per chapter.
    bool titles;
  } kCases[] = {
      {"", {{0, 1000}, {1000, 2000}, {2000, 3000}}, true},
      {"-t 1.5", {{0, 1000}, {1000, 1500}}, true},
      // Shifted by the output's start; without -t nothing bounds the end.
      {"-ss 0.5", {{0, 500}, {500, 1500}, {1500, 2500}}, true},
      {"-ss 0.5 -t 1", {{0, 500}, {500, 1000}}, true},
      {"-map_chapters -1", {}, true},
      {"-map_metadata -1", {{0, 1000}, {1000, 2000}, {2000, 3000}}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.options);
    const auto engine = Opened("", input, c.options, dir_ / "out.mkv");
    const AVFormatContext* oc = engine->FRec.Foutput_files[0]->ctx.get();
    std::vector<Span> chapters;
    for (unsigned i = 0; i < oc->nb_chapters; ++i) {
      const AVChapter* ch = oc->chapters[i];
      // The muxer's chapters may use another time base than the table, so both ends are converted
      // before comparing.
      chapters.emplace_back(Ms(ch->start, ch->time_base), Ms(ch->end, ch->time_base));
      EXPECT_EQ(Tag(ch->metadata, "title") != "(none)", c.titles);
    }
    EXPECT_EQ(chapters, c.chapters);
  }

  ASSERT_EQ(Open("", input), 0);
  ExpectFailed("-map_chapters 4", dir_ / "out.mkv", "Invalid input file index 4 in chapter mapping.");
}

TEST_F(OutputFiles, FailedOpeningsLeaveNothingBehind) {
  ASSERT_EQ(OpenLavfi(), 0);
  const std::string out = dir_ / "out.mkv";
  // A failure after the output was opened removes the file the opening
  // created (one it truncated stays, empty: EngineModel's teardown table).
  ExpectFailed("-map_metadata 3", out, "Invalid input file index 3 while processing metadata maps");

  // A failure before the output is opened leaves an existing file alone.
  std::ofstream(out) << "old contents";
  // The time options are checked before the file is opened for writing. Had it been opened first,
  // the old contents would have been truncated.
  EXPECT_EQ(Output("-ss 2 -to 1", out), -1);
  EXPECT_EQ(engine_.LastError(), "-to value smaller than -ss; aborting.");
  // "old contents" is 12 bytes.
  EXPECT_EQ(std::filesystem::file_size(out), 12u);
  // Removed so that the following openings start without a file of this name.
  std::filesystem::remove(out);

  ExpectFailed("-f nonsuch", out, out + ": Invalid argument / Invalid data found when processing input");
  // The muxer needs a number pattern in the name.
  ExpectFailed("-f webm_chunk -map 0:v -c:v libx264", dir_ / "out.webm",
               (dir_ / "out.webm") + ": Invalid argument / Invalid data found when processing input");
  // skip_frame exists but is an option for decoding, so giving it for an output is an error. An
  // encoder option that no stream uses, such as crf in FileSettings, merely draws a warning.
  ExpectFailed("-c:v mpeg4 -skip_frame nokey", out,
               "Codec AVOption skip_frame (skip decoding for the selected frames) specified for output file #0 (" +
                   out + ") is not an encoding option.");
}

// Opening an output truncates it, which would destroy an input of the same file. The symbolic and
// hard links have other paths, so comparing names would not catch them; the files themselves have
// to be identified.
TEST_F(OutputFiles, OutputThatIsAnInputIsRefused) {
  const std::string clip = Clip("clip.mkv");
  const auto size = std::filesystem::file_size(clip);
  std::filesystem::create_symlink(clip, dir_ / "link.mkv");
  std::filesystem::create_hard_link(clip, dir_ / "hard.mkv");
  ASSERT_EQ(Open("", clip), 0);
  for (const std::string& name : {clip, dir_ / "link.mkv", dir_ / "hard.mkv"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Output("", name), -1);
    EXPECT_EQ(engine_.LastError(), "Output " + name + " same as Input #0 - refused.");
    // An unchanged size shows that the refusal came before any truncation.
    EXPECT_EQ(std::filesystem::file_size(clip), size);
    EXPECT_EQ(engine_.Fnb_output_files(), 0);
    EXPECT_EQ(engine_.Fnb_output_streams(), 0);
    EXPECT_EQ(engine_.Fnb_filtergraphs(), 0);
  }
}

TEST_F(OutputFiles, ComplexGraphOutputs) {
  ASSERT_EQ(OpenLavfi(), 0);
  // An unlabelled graph output comes first and takes video out of the automatic choice.
  ASSERT_EQ(Output("-filter_complex [0:v]hflip", dir_ / "a.mkv"), 0) << engine_.LastError();
  // One stream from the graph and one chosen automatically for audio; a second video stream would
  // mean the graph output had not taken video out of the choice.
  ASSERT_EQ(engine_.Fnb_output_streams(), 2);
  // A stream fed by a complex graph has no single source stream.
  EXPECT_EQ(Ost(0).source_index, -1);
  EXPECT_EQ(Ost(0).filter, engine_.FRec.Ffiltergraphs[0]->outputs[0].get());
  EXPECT_EQ(Ost(0).filter->ost, &Ost(0));
  EXPECT_EQ(Ost(1).st->codecpar->codec_type, AVMEDIA_TYPE_AUDIO);
  EXPECT_EQ(Ost(1).source_index, 1);

  // A labelled output is bound by its map; an opening that fails later
  // leaves the graph output without a stream.
  EXPECT_EQ(Output("-filter_complex [0:v]vflip[flipped] -map [flipped] -map_metadata 5", dir_ / "b.mkv"), -1);
  EXPECT_EQ(engine_.LastError(), "Invalid input file index 5 while processing metadata maps");
  EXPECT_EQ(engine_.Fnb_output_files(), 1);
  EXPECT_EQ(engine_.Fnb_output_streams(), 2);
  // The vflip graph outlives the opening that brought it in. It stays with its output unbound,
  // which is what lets the later -map find the label.
  ASSERT_EQ(engine_.Fnb_filtergraphs(), 3);  // two complex graphs, the audio stream's simple one
  // A graph output still pointing to a stream of the failed file would dangle after the rollback.
  // File 0 is the one remaining, so bound streams must belong to it.
  for (const auto& fg : engine_.FRec.Ffiltergraphs) {
    for (const auto& ofilter : fg->outputs) {
      if (ofilter->ost != nullptr) {
        EXPECT_LT(ofilter->ost->file_index, 1);
      }
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "b.mkv"));

  // The failed opening gave the label back.
  ASSERT_EQ(Output("-map [flipped]", dir_ / "c.mkv"), 1) << engine_.LastError();
  // The map replaces automatic selection, so one stream is added. The opening returned file number
  // 1: the failed b.mkv did not use up a number.
  ASSERT_EQ(engine_.Fnb_output_streams(), 3);
  ASSERT_NE(Ost(2).filter, nullptr);
  EXPECT_EQ(Ost(2).filter->graph->graph_desc, "[0:v]vflip[flipped]");
  EXPECT_EQ(Ost(2).filter->ost, &Ost(2));
  EXPECT_FALSE(Ost(2).filter->out_tmp);
}

TEST_F(OutputFiles, FileSettings) {
  ASSERT_EQ(OpenLavfi(), 0);
  ASSERT_EQ(Output("-t 1.5 -fs 1000 -shortest -muxdelay 0.1 -muxpreload 0.5 -bitexact -c copy -flags +bitexact",
                   dir_ / "out.mkv"),
            0)
      << engine_.LastError();
  const TOutputFile& of = *engine_.FRec.Foutput_files[0];
  // Times become microseconds, 1.5 s being 1500000, while -fs stays in bytes. The same duration
  // goes into the muxer context and the engine's total.
  EXPECT_EQ(of.recording_time, 1500000);
  EXPECT_EQ(of.limit_filesize, 1000);
  EXPECT_TRUE(of.shortest);
  EXPECT_EQ(of.ctx->duration, 1500000);
  EXPECT_EQ(engine_.FRec.FOutputDuration, 1500000);
  EXPECT_EQ(of.ctx->max_delay, 100000);
  // The preload travels as a text option for the muxer, in microseconds: 0.5 s gives "500000".
  EXPECT_STREQ(of.opts.Value("preload"), "500000");
  EXPECT_TRUE(of.ctx->flags & AVFMT_FLAG_BITEXACT);
  // The output's I/O gets the engine's own callback, through which a blocking write can be
  // interrupted.
  EXPECT_EQ(of.ctx->interrupt_callback.callback, engine_.FWriteCallback.callback);
  // The streams are copied and have no encoder, yet the generic flags still reach their codec
  // contexts.
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(Ost(i).enc_ctx->flags & AV_CODEC_FLAG_BITEXACT);

  // Only the "flags" key itself is the stream-copy flags; "flags2" is another option.
  ASSERT_EQ(Output("-c copy -flags2 +fast", dir_ / "flags2.mkv"), 1) << engine_.LastError();
  EXPECT_FALSE(Ost(2).enc_ctx->flags & AV_CODEC_FLAG_BITEXACT);
  ASSERT_EQ(Output("-c copy -flags2 +fast -flags:a +bitexact", dir_ / "flags.mkv"), 2) << engine_.LastError();
  // Streams 4 and 5 are the third file's video and audio. The ":a" specifier limits the flag to
  // the audio stream.
  EXPECT_FALSE(Ost(4).enc_ctx->flags & AV_CODEC_FLAG_BITEXACT);
  EXPECT_TRUE(Ost(5).enc_ctx->flags & AV_CODEC_FLAG_BITEXACT);

  ASSERT_EQ(Output("-c:v mpeg4 -crf 20 -to 2", dir_ / "out2.mkv"), 3) << engine_.LastError();
  // The message is checked in two pieces, leaving out the option's help text between them. No
  // encoder here takes crf, and the opening still succeeds.
  EXPECT_TRUE(log_.Has("Codec AVOption crf ("));
  EXPECT_TRUE(log_.Has(") specified for output file #3 (" + (dir_ / "out2.mkv") +
                       ") has not been used for any stream. The most likely reason is either wrong type (e.g. a "
                       "video option with no video streams) or that it is a private option of some encoder which "
                       "was not actually used for any stream."))
      << log_.All();
  // Without -ss, -to counts from 0, so 2 s is the whole duration.
  EXPECT_EQ(engine_.FRec.Foutput_files[3]->recording_time, 2000000);
  EXPECT_EQ(engine_.FRec.Foutput_files[3]->ost_index, 6);
}

}  // namespace
}  // namespace steadify
