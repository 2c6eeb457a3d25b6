/*
 * Wraps one engine object and forwards nearly every call to it, so callers work with paths,
 * indexes and plain records. Inputs and outputs are opened first, each adding a file to the
 * engine's records; the context getters and StreamRoutes then read those same records, and Start
 * hands them to the conversion. Only StreamRoutes has logic of its own.
 */
#include "component/direct_conversion.h"

#include <utility>

#include "engine/core/ffmpeg.h"
#include "engine/files/local_files.h"

namespace steadify {

DirectConversion::DirectConversion() : engine_(std::make_unique<TCustomFFmpeg>()) {}

// Defaulted here, not in the header, because unique_ptr needs the complete TCustomFFmpeg to delete
// it.
DirectConversion::~DirectConversion() = default;

std::span<const TOptionDef> DirectConversion::OptionDefs() { return TCustomFFmpeg::OptionDefs(); }

std::optional<std::filesystem::path> DirectConversion::LocalFile(const std::string& FileName) {
  return LocalFilePath(FileName.c_str());
}

int DirectConversion::OpenInput(const std::string& Options, const std::string& FileName) {
  // A new option set for each call, so options parsed for one file are not held in it for the
  // next.
  TFileOptions o(*engine_);
  return engine_->OpenInputFile(o.get(), Options, FileName, "");
}

int DirectConversion::OpenOutput(const std::string& Options, const std::string& FileName) {
  TFileOptions o(*engine_);
  return engine_->OpenOutputFile(o.get(), Options, FileName, "");
}

int DirectConversion::InputCount() const { return engine_->Fnb_input_files(); }

int DirectConversion::OutputCount() const { return engine_->Fnb_output_files(); }

AVFormatContext* DirectConversion::InputContext(int index) const {
  // The index is not checked here: it must be from 0 to InputCount() - 1, as -1 would turn into a
  // huge size_t.
  return engine_->Records().Finput_files[static_cast<size_t>(index)]->ctx.get();
}

AVFormatContext* DirectConversion::OutputContext(int index) const {
  return engine_->Records().Foutput_files[static_cast<size_t>(index)]->ctx.get();
}

std::vector<StreamRoute> DirectConversion::StreamRoutes() const {
  std::vector<StreamRoute> routes;
  for (const auto& ost : engine_->Records().Foutput_streams) {
    StreamRoute route;
    // The first match wins; a stream that matches no branch keeps kNone and its source indexes of
    // -1.
    if (const TInputStream* ist = engine_->GetSourceStream(*ost)) {
      route.source = StreamRoute::Source::kInputStream;
      route.input_file = ist->file_index;
      route.input_stream = ist->st->index;
      route.graph = ost->avfilter;
    } else if (!ost->attachment_filename.empty()) {
      route.source = StreamRoute::Source::kAttachment;
      route.attachment = ost->attachment_filename;
    } else if (ost->filter != nullptr && ost->filter->graph != nullptr) {
      route.source = StreamRoute::Source::kFilterGraph;
      route.graph_index = ost->filter->graph->index;
      route.graph_output = ost->filter->name;
      route.graph = ost->filter->graph->graph_desc.value_or("");
    }
    // Attachments are tested first: one without an encoder would otherwise read "copy". The null
    // test also guards enc->name.
    route.how = !ost->attachment_filename.empty()        ? "attachment"
                : ost->stream_copy || ost->enc == nullptr ? "copy"
                                                          : ost->enc->name;
    route.output_file = ost->file_index;
    route.output_stream = ost->index;
    routes.push_back(std::move(route));
  }
  return routes;
}

void DirectConversion::SetOnStatusLine(std::function<void(const std::string& line, bool is_last)> fn) {
  engine_->SetOnStatusLine(std::move(fn));
}

// True asks for a conversion thread; without it the whole conversion would run inside this call.
void DirectConversion::Start() { engine_->StartConvert(true); }

bool DirectConversion::WaitForEnd(std::chrono::milliseconds timeout) { return engine_->WaitForStop(timeout); }

void DirectConversion::Stop(bool AWaitForStop) { engine_->Stop(AWaitForStop); }

bool DirectConversion::Finished() const { return engine_->Finished(); }

void DirectConversion::Cleanup() { engine_->CleanupEngine(); }

const std::string& DirectConversion::LastErrMsg() const { return engine_->LastError(); }

}  // namespace steadify
