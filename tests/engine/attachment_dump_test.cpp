// -dump_attachment: the overwrite rules and where a file's own attachment
// names may write.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "input_test_support.h"

namespace steadify {
namespace {

using testing::FixtureAttachment;
using testing::InputTest;
using testing::MediaFixture;

// Makes `dir` the process's current folder while alive.
class CurrentFolder {
 public:
  // The old folder is stored before the change. If the change throws, the object never exists, its
  // destructor does not run and the process stays where it was. The current folder belongs to the
  // whole process, so threads share the effect.
  explicit CurrentFolder(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~CurrentFolder() { std::filesystem::current_path(previous_); }
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;

 private:
  std::filesystem::path previous_;
};

// The two chapters have nothing to do with attachments; they let a test see that the rest of the
// input is still read when a dump is refused.
MediaFixture WithAttachments(std::vector<FixtureAttachment> attachments) {
  MediaFixture fixture = testing::SampleVideo();
  fixture.attachments = std::move(attachments);
  fixture.chapters = {{0, 1000, "One"}, {1000, 2000, "Two"}};
  return fixture;
}

TEST_F(InputTest, DumpAttachmentKeepsExistingFilesWithoutOverwrite) {
  const std::string mkv = Fixture("attached.mkv", WithAttachments({{"notes.txt", "text/plain", "hello"}}));
  const std::string target = dir_ / "out.txt";
  std::ofstream(target) << "keep";

  ASSERT_EQ(Open("-dump_attachment:t " + target, mkv), 0) << engine_.LastError();
  EXPECT_EQ(testing::FileBytes(target), "keep");
  EXPECT_TRUE(log_.Has("File \"" + target + "\" already exists. Ignored.")) << log_.All();
  EXPECT_EQ(engine_.FRec.Finput_files[0]->ctx->nb_chapters, 2u);

  // Open returns the index of the new input, and the engine still holds the first one, hence 1.
  // Opening only notes the attachment; DumpAttachments writes it, so the target is untouched in
  // between.
  ASSERT_EQ(Open("-y -dump_attachment:t " + target, mkv), 1) << engine_.LastError();
  EXPECT_EQ(testing::FileBytes(target), "keep") << "written when the run starts";
  engine_.DumpAttachments();
  EXPECT_EQ(testing::FileBytes(target), "hello");

  // Never over an opened input, whatever name reaches it (fault: an output
  // that is an input would be truncated before it is read).
  const std::string alias = dir_ / "alias.mkv";
  // A hard link has another name but is the same file, so comparing paths as text would not
  // recognise it as the input.
  std::filesystem::create_hard_link(mkv, alias);
  const auto size = std::filesystem::file_size(mkv);
  for (const std::string& name : {mkv, alias}) {
    SCOPED_TRACE(name);
    // Without this the message for the first name would remain in the log while the second is
    // checked.
    log_.Clear();
    ASSERT_GE(Open("-dump_attachment:t " + name, mkv), 0) << engine_.LastError();
    EXPECT_TRUE(log_.Has("Output " + name + " same as Input #0 - ignored.")) << log_.All();
    EXPECT_EQ(std::filesystem::file_size(mkv), size);
  }

  EXPECT_THROW(Open("-y -n -dump_attachment:t " + target, mkv), FFmpegException);
  EXPECT_EQ(engine_.LastError(), "Error, both -y and -n supplied.");
}

// A name taken from the file's own "filename" tag keeps only its last part
// and lands in the current folder as a plain file.
TEST_F(InputTest, DumpAttachmentKeepsTaggedNamesInTheCurrentFolder) {
  const std::string mkv = Fixture("attached.mkv", WithAttachments({
                                                      {"../../escape.txt", "text/plain", "one"},
                                                      {"/tmp/absolute.txt", "text/plain", "two"},
                                                      {"pipe:1", "text/plain", "three"},
                                                      {"..", "text/plain", "four"},
                                                  }));
  // Two levels deep, so that "../../escape.txt" taken literally would land in dir_, where a check
  // below looks for it.
  const std::filesystem::path inner = dir_.path() / "a" / "b";
  std::filesystem::create_directories(inner);
  {
    // The tagged names are relative, so the folder has to stay current until DumpAttachments has
    // written them, not just while the input is opened.
    CurrentFolder here(inner);
    ASSERT_EQ(Open("-dump_attachment:t \"\"", mkv), 0) << engine_.LastError();
    engine_.DumpAttachments();
  }
  EXPECT_EQ(testing::FileBytes(inner / "escape.txt"), "one");
  EXPECT_EQ(testing::FileBytes(inner / "absolute.txt"), "two");
  EXPECT_EQ(testing::FileBytes(inner / "pipe:1"), "three");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "escape.txt"));
  // Four attachments but three files: ".." has no last part that could name a file and is skipped
  // with a message.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(inner), std::filesystem::directory_iterator()), 3);
  EXPECT_TRUE(log_.Has("The \"filename\" tag \"..\" of stream #0:5 names no file; nothing written.")) << log_.All();
}

TEST_F(InputTest, DumpAttachmentNeedsData) {
  const std::string wav = Fixture("sample.wav", testing::SampleAudio());
  ASSERT_EQ(Open("-dump_attachment " + (dir_ / "x.bin"), wav), 0);
  EXPECT_TRUE(log_.Has("No extradata to dump in stream #0:0.")) << log_.All();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "x.bin"));

  const std::string mkv = Fixture("sample.mkv");
  // An empty file name asks for the stream's "filename" tag, which this video stream lacks. The
  // opening still succeeds as input 1, so the message speaks of stream #1:0.
  ASSERT_EQ(Open("-dump_attachment:v \"\"", mkv), 1);
  EXPECT_TRUE(log_.Has("No filename specified and no \"filename\" tag in stream #1:0.")) << log_.All();
}

}  // namespace
}  // namespace steadify
