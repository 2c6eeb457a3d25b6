/*
 * Turns a finished plan into the text list for pass 2. WriteTransformListFile fills a neighbouring
 * ".part" file through WriteTransformList, which converts each warp with ToTransformLine, and then
 * renames it over the target. The crop's constant zoom is not in the frame lines: it travels in
 * the ZoomOption string quoted in the second comment line, so list and option must come from the
 * same plan.
 */
#include "pathplan/transform_list.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace steadify::pathplan {

TransformLine ToTransformLine(const Similarity& warp, double crop_ratio) {
  // Example: ratio 0.95 and scale 0.98 give 1.9; with the zoom option's 5 the total is 6.9, and 1
  // − 0.069 = 0.931 = 0.95 · 0.98.
  return {-warp.tx, -warp.ty, warp.Angle(), 100 * crop_ratio * (1 - warp.Scale())};
}

std::string ZoomOption(const PlanResult& plan) {
  char text[32];
  std::snprintf(text, sizeof text, "%f", std::max(0.0, plan.zoom_percent));
  return text;
}

void WriteTransformList(const PlanResult& plan, std::ostream& out) {
  out << "# steadify planned path: " << plan.warps.size() << " frames, " << plan.size.width << "x"
      << plan.size.height << ", crop ratio " << plan.crop_ratio << "\n";
  out << "# pass 2: relative=0:smoothing=0:optzoom=0:zoom=" << ZoomOption(plan) << "\n";
  char line[160];
  for (size_t i = 0; i < plan.warps.size(); ++i) {
    const TransformLine t = ToTransformLine(plan.warps[i], plan.crop_ratio);
    // %.9g keeps sub-pixel precision without locale-dependent separators
    // (the C locale is the only one the filter's sscanf reads reliably).
    // + 0.0 turns −0 into 0: the same number, one way to write it.
    std::snprintf(line, sizeof line, "%zu %.9g %.9g %.9g %.9g 0\n", i, t.x + 0.0, t.y + 0.0, t.alpha + 0.0,
                  t.zoom + 0.0);
    out << line;
  }
}

void WriteTransformListFile(const PlanResult& plan, const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  fs::path temp = target;
  temp += ".part";
  {
    std::ofstream out(temp, std::ios::trunc);
    if (!out) throw std::runtime_error(path + ": cannot write the transforms list: " + std::strerror(errno));
    WriteTransformList(plan, out);
    // Buffered text must reach the file before the check, or a failed write would show only after
    // the rename was due.
    out.flush();
    if (!out) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      throw std::runtime_error(path + ": cannot write the transforms list (disk full?)");
    }
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw std::runtime_error(path + ": cannot write the transforms list: " + ec.message());
  }
}

}  // namespace steadify::pathplan
