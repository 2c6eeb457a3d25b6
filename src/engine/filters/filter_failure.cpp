/*
 * Turns a library log context into the name of a filter plus its changed text options, and builds
 * one message from the lines captured during a failed call. The capture's constructor passes
 * DescribeFilterContext on as a callback, so FilterFailureText reads lines and sources by the same
 * index. An empty source marks a line that came from no filter instance and is passed over.
 */
#include "engine/filters/filter_failure.h"

#include <cstring>
#include <set>

#include "options/error_text.h"
#include "runtime/ffapi.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/opt.h>
}

namespace steadify {

std::string DescribeFilterContext(void* context) {
  // Every library context starts with its class; only a filter instance's
  // class is the library's "AVFilter" (vid.stab logs through stand-ins of
  // its own, which are not filter instances).
  const AVClass* cls = *static_cast<const AVClass* const*>(context);
  if (cls == nullptr || cls->class_name == nullptr || std::strcmp(cls->class_name, "AVFilter") != 0) return {};
  const auto* instance = static_cast<const AVFilterContext*>(context);
  if (instance->filter == nullptr || instance->filter->name == nullptr) return {};
  std::string text = instance->filter->name;
  // A filter without a private class has no option table; av_opt_next reads the class through the
  // first field of priv, so the walk must not start there.
  if (instance->priv == nullptr || instance->filter->priv_class == nullptr) return text;

  std::string options;
  std::set<int> seen;  // aliases share the field of the option they stand for
  for (const AVOption* o = ff::av_opt_next(instance->priv, nullptr); o != nullptr;
       o = ff::av_opt_next(instance->priv, o)) {
    if (o->type != AV_OPT_TYPE_STRING || !seen.insert(o->offset).second) continue;
    std::uint8_t* raw = nullptr;
    if (ff::av_opt_get(instance->priv, o->name, 0, &raw) < 0 || raw == nullptr) continue;
    const std::string value(reinterpret_cast<const char*>(raw));
    // av_opt_get hands over an allocated string, freed as soon as the copy exists and before any
    // later `continue`.
    ff::av_free(raw);
    if (value.empty() || (o->default_val.str != nullptr && value == o->default_val.str)) continue;
    if (!options.empty()) options += ", ";
    options += std::string(o->name) + "=" + value;
  }
  if (!options.empty()) text += " (" + options + ")";
  return text;
}

std::string FilterFailureText(TFilterCallCapture& capture, const std::string& graph_text, const std::string& what,
                              int code) {
  capture.EndPendingLine();
  const std::string description = AVErrorText("", code);
  std::string text = what;
  const auto& lines = capture.Lines();
  const auto& sources = capture.Sources();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (sources[i].empty()) continue;
    text += ": " + sources[i] + ": " + lines[i];
    if (!lines[i].ends_with(description)) text += ": " + description;
    return text;
  }
  // Reached only when no captured line has a source. With graph text "scale=2:2" the message
  // becomes "what (scale=2:2): description".
  if (!graph_text.empty()) text += " (" + graph_text + ")";
  return text + ": " + description;
}

}  // namespace steadify
