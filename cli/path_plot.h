// The camera path before and after stabilisation as a picture: x over time
// in the upper panel, y in the lower one, the input's path and the result's
// in each. The plot is laid out once as a list of shapes; SvgText writes it
// as SVG, and the PNG writer (plot_file.cpp) paints the same shapes.
#pragma once

#include <string>
#include <vector>

#include "shake.h"

namespace steadify::cli {

struct PlotPoint {
  double x = 0;
  double y = 0;
};

struct PlotShape {
  enum Kind { Polyline, Text } kind = Polyline;
  std::vector<PlotPoint> points;  // Polyline: the vertices; Text: the anchor (left, baseline)
  std::string color;              // "#rrggbb"
  double width = 1;               // line width, or the text's size in pixels
  std::string text;
  bool centred = false;  // Text: centred on the anchor instead of starting there
};

struct PlotDrawing {
  int width = 0;
  int height = 0;
  std::vector<PlotShape> shapes;  // painted in order on a white background
};

// The legend names the two paths.
PlotDrawing PathPlot(const std::vector<Vec2>& before, const std::vector<Vec2>& after, const std::string& title,
                     const std::string& before_label = "before", const std::string& after_label = "after");

std::string SvgText(const PlotDrawing& drawing);

// plot_file.cpp (the tool only, as PNG needs Qt):
// An empty string when WritePlot can write a file of this name, else why
// not (by its extension: ".svg", or ".png" when built with Qt 6).
std::string PlotFormatProblem(const std::string& file);
// Writes the drawing to `file`: SVG, or PNG painted by Qt. Throws
// std::runtime_error naming the file and the cause.
void WritePlot(const PlotDrawing& drawing, const std::string& file);

}  // namespace steadify::cli
