// A task of the encoder component: one engine with the records that describe
// its inputs and outputs. The component's code and whoever works on a task's
// engine include this; the component's own header names tasks only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "component/encoder_records.h"
#include "component/stream_info.h"
#include "component/task_list.h"
#include "engine/core/ffmpeg.h"

namespace steadify {

class TFFBaseComponent;

// One task. Set up on the component's thread; the records are read there.
class TFFmpeg : public TCustomFFmpeg {
 public:
  TFFmpeg();
  // Tells the list first (FOnDestroy), stops and waits for the run, clears
  // the events, frees the stream information and the records, then the
  // engine. Never from inside the task's own run.
  ~TFFmpeg() override;

  std::string ClassName() const override { return "TFFmpeg"; }
  // A task reports as its component once it has one.
  const LogSender* LogOwner() const override;

  int InputCount() const { return Fnb_input_files(); }
  TFFBaseComponent* Parent() const { return FParent; }
  void SetParent(TFFBaseComponent* parent) { FParent = parent; }
  // Unique in the process, never reused: tells a task from a later one that
  // happens to get the same address.
  std::uint64_t Serial() const { return serial_; }

  // The record of input (output) index; the arrays grow to it and missing
  // records are created with the defaults. index >= 0.
  TInputOptions& InputOptions(int index);
  TOutputOptions& OutputOptions(int index);
  // Copies of the records, or defaults for an index the task never had.
  TInputOptions InputOptionsCopy(int index) const;
  TOutputOptions OutputOptionsCopy(int index) const;
  // The stream information of input file_index, created on first use;
  // nullptr outside the task's inputs.
  TFFDecoder* Decoders(int file_index);

  // Per-run bookkeeping of the component, under its terminate lock (not
  // annotated: the lock is the component's, which this task cannot name).
  bool FRunDone = false;

 private:
  std::vector<std::unique_ptr<TFFDecoder>> FDecoders;
  std::vector<TInputOptions> FInputOptions;
  std::vector<TOutputOptions> FOutputOptions;
  TFFBaseComponent* FParent = nullptr;
  const std::uint64_t serial_;
};

}  // namespace steadify
