/*
 * Draws two camera paths as a chart with an x panel above a y panel, both over the frame index,
 * and turns such a chart into SVG text. PathPlot collects plain shapes in pixel coordinates and
 * SvgText writes them in list order, so a later shape covers an earlier one: grid first, then
 * axes, then curves. Each panel takes its scale from both paths together, so the two curves in it
 * can be compared directly, while the scales of the two panels may differ.
 */
#include "path_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace steadify::cli {
namespace {

// The canvas and its margins in pixels. kPanelGap has to hold the upper panel's frame numbers as
// well as the lower panel's title, and kLeft the value labels.
constexpr int kWidth = 900;
constexpr int kHeight = 560;
constexpr double kLeft = 70;
constexpr double kRight = 20;
constexpr double kTop = 50;
constexpr double kPanelGap = 50;
constexpr double kBottom = 45;
constexpr const char* kBeforeColor = "#d0483c";
constexpr const char* kAfterColor = "#2a6fd6";
constexpr const char* kAxisColor = "#404040";
constexpr const char* kGridColor = "#dddddd";

std::string Number(double value) {
  char text[32];
  // %g drops trailing zeros, so tick labels read "0.5" or "20"; it keeps six significant digits.
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// A step of 1, 2 or 5 times a power of ten giving about `count` ticks.
double TickStep(double span, int count) {
  // The span has to be positive for the logarithm; AddPanel sees to that by widening flat ranges
  // and counting at least two frames. A span of 12 with count 5 gives raw 2.4 and power 1, so the
  // step is 5.
  const double raw = span / count;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double factor : {1.0, 2.0, 5.0}) {
    if (factor * power >= raw) return factor * power;
  }
  // Reached when raw is more than 5 times the power: a span of 37 with count 5 gives raw 7.4 and a
  // step of 10.
  return 10 * power;
}

PlotShape Line(std::vector<PlotPoint> points, const char* color, double width) {
  return {PlotShape::Polyline, std::move(points), color, width, {}, false};
}

PlotShape Label(double x, double y, std::string text, double size, bool centred = false) {
  // For text the width field carries the font size, and SvgText writes it out as such.
  return {PlotShape::Text, {{x, y}}, kAxisColor, size, std::move(text), centred};
}

// One panel: a coordinate of both paths over the frame index.
void AddPanel(PlotDrawing& drawing, double top, double height, const std::string& name,
              const std::vector<Vec2>& before, const std::vector<Vec2>& after, double Vec2::*axis) {
  const double left = kLeft;
  const double width = kWidth - kLeft - kRight;
  // At least 2, so that px never divides by zero, even for empty or single-frame paths.
  const size_t frames = std::max<size_t>({before.size(), after.size(), 2});
  // Starting both bounds at 0 keeps the zero line inside the panel even when a path stays on one
  // side of it.
  double low = 0;
  double high = 0;
  for (const auto* path : {&before, &after}) {
    for (const Vec2& p : *path) {
      low = std::min(low, p.*axis);
      high = std::max(high, p.*axis);
    }
  }
  // A nearly still path gets a range of at least one pixel, so tiny jitter is not blown up to the
  // full height and py does not divide by zero.
  if (high - low < 1) {
    low -= 0.5;
    high += 0.5;
  }
  const double step = TickStep(high - low, 5);
  // Widens the range to whole steps: -3 to 34 with step 10 becomes -10 to 40, so the grid lines
  // meet the panel's top and bottom edges.
  low = std::floor(low / step) * step;
  high = std::ceil(high / step) * step;
  const auto px = [&](double frame) { return left + frame / static_cast<double>(frames - 1) * width; };
  // Pixel rows grow downwards, so the highest value maps to the top of the panel.
  const auto py = [&](double value) { return top + (high - value) / (high - low) * height; };

  // The extra half step keeps the topmost line when repeated addition lands slightly above high.
  for (double v = low; v <= high + step / 2; v += step) {
    drawing.shapes.push_back(Line({{left, py(v)}, {left + width, py(v)}}, kGridColor, 1));
    // These labels are anchored at their left end, so they are moved left by about 7 pixels per
    // character to end near the axis: "-10" starts at 70 - 8 - 21 = 41.
    drawing.shapes.push_back(Label(left - 8 - 7 * static_cast<double>(Number(v).size()), py(v) + 4, Number(v), 11));
  }
  // For 300 frames, 299 / 8 is about 37.4, which gives a tick every 50 frames.
  const double frame_step = TickStep(static_cast<double>(frames - 1), 8);
  for (double f = 0; f <= static_cast<double>(frames - 1); f += frame_step) {
    drawing.shapes.push_back(Line({{px(f), top + height}, {px(f), top + height + 4}}, kAxisColor, 1));
    drawing.shapes.push_back(Label(px(f), top + height + 16, Number(f), 11, true));
  }
  drawing.shapes.push_back(
      Line({{left, top}, {left, top + height}, {left + width, top + height}}, kAxisColor, 1));
  drawing.shapes.push_back(Label(left, top - 8, name + " (px)", 13));

  // The second path is drawn last and so lies on top where the two coincide.
  for (const auto& [path, color] : {std::pair{&before, kBeforeColor}, std::pair{&after, kAfterColor}}) {
    std::vector<PlotPoint> points;
    points.reserve(path->size());
    // The index is the frame number, so a shorter path simply ends earlier instead of being
    // stretched.
    for (size_t i = 0; i < path->size(); ++i) points.push_back({px(static_cast<double>(i)), py((*path)[i].*axis)});
    if (!points.empty()) drawing.shapes.push_back(Line(std::move(points), color, 1.5));
  }
}

void AppendEscaped(std::string& out, const std::string& text) {
  for (char c : text) {
    switch (c) {
      // Titles and labels may hold file names, where a bare '&' or '<' would break the XML. Each
      // input character is looked at once, so the entities written here are not escaped again.
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
}

}  // namespace

PlotDrawing PathPlot(const std::vector<Vec2>& before, const std::vector<Vec2>& after, const std::string& title,
                     const std::string& before_label, const std::string& after_label) {
  PlotDrawing drawing{kWidth, kHeight, {}};
  drawing.shapes.push_back(Label(kLeft, 24, title, 15));
  // The legend, at the right end of the title line.
  double x = kWidth - kRight - 250;
  // The entries start at x = 900 - 20 - 250 = 630 and at 740; a label much wider than its 80
  // pixels would run into the next entry.
  for (const auto& [label, color] : {std::pair{&before_label, kBeforeColor}, std::pair{&after_label, kAfterColor}}) {
    drawing.shapes.push_back(Line({{x, 20}, {x + 24, 20}}, color, 3));
    drawing.shapes.push_back(Label(x + 30, 24, *label, 13));
    x += 110;
  }
  // (560 - 50 - 50 - 45) / 2 gives 207.5 pixels per panel, with tops at 50 and 307.5.
  const double panel = (kHeight - kTop - kPanelGap - kBottom) / 2;
  AddPanel(drawing, kTop, panel, "x", before, after, &Vec2::x);
  AddPanel(drawing, kTop + panel + kPanelGap, panel, "y", before, after, &Vec2::y);
  drawing.shapes.push_back(Label(kLeft + (kWidth - kLeft - kRight) / 2, kHeight - 6, "frame", 12, true));
  return drawing;
}

std::string SvgText(const PlotDrawing& drawing) {
  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(drawing.width) + "\" height=\"" +
         std::to_string(drawing.height) + "\" viewBox=\"0 0 " + std::to_string(drawing.width) + " " +
         std::to_string(drawing.height) + "\" font-family=\"sans-serif\">\n";
  out += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  char number[64];
  for (const PlotShape& shape : drawing.shapes) {
    if (shape.kind == PlotShape::Polyline) {
      out += "<polyline fill=\"none\" stroke=\"" + shape.color + "\" stroke-width=\"" + Number(shape.width) +
             "\" points=\"";
      for (size_t i = 0; i < shape.points.size(); ++i) {
        std::snprintf(number, sizeof number, "%s%.2f,%.2f", i == 0 ? "" : " ", shape.points[i].x,
                      shape.points[i].y);
        out += number;
      }
      out += "\"/>\n";
    } else {
      // Text uses only its first point, so a text shape has to have one; Label supplies it.
      std::snprintf(number, sizeof number, "<text x=\"%.2f\" y=\"%.2f\"", shape.points[0].x, shape.points[0].y);
      out += number;
      out += " font-size=\"" + Number(shape.width) + "\" fill=\"" + shape.color + "\"";
      if (shape.centred) out += " text-anchor=\"middle\"";
      out += ">";
      // Only the text is escaped; the colour goes into its attribute as it stands, which suits the
      // constants used here.
      AppendEscaped(out, shape.text);
      out += "</text>\n";
    }
  }
  out += "</svg>\n";
  return out;
}

}  // namespace steadify::cli
