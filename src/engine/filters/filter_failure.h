// Naming the filter that made a call into a filter graph fail: the library
// only returns a code, while the filter says what went wrong in its own log
// line. The lines logged during the call are collected together with the
// filter that logged each of them.
#pragma once

#include <string>

#include "runtime/log_capture.h"

namespace steadify {

// For a library context that is a filter instance: the filter's name and the
// text options set on it to other than their defaults, such as the file it
// reads or writes ("vidstabdetect (result=/v/a.trf)"). Empty for any other
// context.
std::string DescribeFilterContext(void* context);

// Collects the error lines the calling thread logs during one call into the
// filters, each with its filter described.
class TFilterCallCapture : public TLogCapture {
 public:
  TFilterCallCapture() : TLogCapture(llError, &DescribeFilterContext) {}
};

// The failure of such a call as the user reads it: `what`, then the first
// filter that reported an error with its own line, or the graph's text when
// no filter said anything; then the code's description (unless the filter's
// line ends with it already).
//   "Error while filtering stream #0:0: vidstabdetect (result=/v/a.trf):
//    cannot write to transform file: No space left on device"
std::string FilterFailureText(TFilterCallCapture& capture, const std::string& graph_text, const std::string& what,
                              int code);

}  // namespace steadify
