/*
 * Checks the settings in a fixed order and words a message for the first one out of range, so a
 * second bad value shows only once the first is corrected.
 */
#include "workflow/stab_settings.h"

#include <string>

namespace steadify {
namespace {

std::string OutOfRange(const char* name, const TStabRange& range, int value) {
  return std::string(name) + " must be " + std::to_string(range.Min) + ".." + std::to_string(range.Max) + ", not " +
         std::to_string(value);
}

}  // namespace

std::string CheckStabSettings(const TStabSettings& settings) {
  if (!kShakinessRange.Contains(settings.shakiness)) return OutOfRange("shakiness", kShakinessRange, settings.shakiness);
  if (!kAccuracyRange.Contains(settings.accuracy)) return OutOfRange("accuracy", kAccuracyRange, settings.accuracy);
  if (!kSmoothingRange.Contains(settings.smoothing)) return OutOfRange("smoothing", kSmoothingRange, settings.smoothing);
  if (settings.threads < 1) return "threads must be at least 1, not " + std::to_string(settings.threads);
  // Written as a negated range test so that a NaN, for which both comparisons are false, is
  // refused as well.
  if (!(settings.zoom >= kZoomMin && settings.zoom <= kZoomMax)) {
    return "zoom must be -100..100, not " + std::to_string(settings.zoom);
  }
  return "";
}

}  // namespace steadify
