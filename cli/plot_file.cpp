// Writing a plot to a file: SVG as text, PNG painted through Qt (built in
// only when Qt 6 Gui was found; the libraries of the tool stay free of Qt).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "path_plot.h"

#ifdef STEADIFY_CLI_PNG
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#endif

namespace steadify::cli {
namespace {

// Only the text is lowered, so `suffix` must be given in lower case: "A.SVG" matches ".svg". Text
// shorter than the suffix is rejected first, which keeps the index from wrapping below zero.
bool EndsWith(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[text.size() - n + i])) != suffix[i]) return false;
  }
  return true;
}

void WriteText(const std::string& text, const std::string& file) {
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error(file + ": cannot write the plot: " + std::strerror(errno));
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Saved at once because fclose may overwrite errno before the failure of the write is reported.
  const int write_errno = errno;
  // Buffered bytes may reach the disk only in fclose, so a full disk can show up here even after a
  // complete fwrite. Either failure removes the truncated file.
  if (std::fclose(f) != 0 || !written) {
    std::remove(file.c_str());
    throw std::runtime_error(file + ": cannot write the plot: " + std::strerror(written ? errno : write_errno));
  }
}

#ifdef STEADIFY_CLI_PNG
// Text needs Qt's font database, hence an application object; the
// off-screen platform needs no display.
void EnsureGuiApplication() {
  if (QGuiApplication::instance() != nullptr) return;
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // QGuiApplication keeps references to argc and argv, so both must outlive it; hence the statics.
  // The application is created once and never deleted, leaving it usable for later plots.
  static int argc = 1;
  static char name[] = "steadify-cli";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* application = new QGuiApplication(argc, argv);
  (void)application;
}

void WritePng(const PlotDrawing& drawing, const std::string& file) {
  EnsureGuiApplication();
  QImage image(drawing.width, drawing.height, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    // The inner scope ends the painter before the image is saved. Each shape must hold at least
    // one point, as points[0] is read unchecked. No brush is set, so a path is stroked and not
    // filled.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const PlotShape& shape : drawing.shapes) {
      const QColor color(QString::fromStdString(shape.color));
      if (shape.kind == PlotShape::Polyline) {
        QPainterPath path;
        path.moveTo(shape.points[0].x, shape.points[0].y);
        for (size_t i = 1; i < shape.points.size(); ++i) path.lineTo(shape.points[i].x, shape.points[i].y);
        painter.setPen(QPen(color, shape.width));
        painter.drawPath(path);
      } else {
        QFont font = painter.font();
        // Qt takes whole pixels here, so the size is cut, not rounded: 12.7 becomes 12.
        font.setPixelSize(static_cast<int>(shape.width));
        painter.setFont(font);
        painter.setPen(color);
        const QString text = QString::fromStdString(shape.text);
        double x = shape.points[0].x;
        // Measured with the font set just above: an anchor at 100 and a text 40 pixels wide start
        // the drawing at 80.
        if (shape.centred) x -= painter.fontMetrics().horizontalAdvance(text) / 2.0;
        painter.drawText(QPointF(x, shape.points[0].y), text);
      }
    }
  }
  if (!image.save(QString::fromStdString(file), "PNG")) {
    std::remove(file.c_str());
    throw std::runtime_error(file + ": cannot write the plot");
  }
}
#endif

}  // namespace

std::string PlotFormatProblem(const std::string& file) {
  if (EndsWith(file, ".svg")) return {};
  if (EndsWith(file, ".png")) {
#ifdef STEADIFY_CLI_PNG
    return {};
#else
    return "PNG plots need a build with Qt 6; write an .svg plot instead";
#endif
  }
  return "the plot's file name must end in .svg or .png";
}

void WritePlot(const PlotDrawing& drawing, const std::string& file) {
  // Checked again here so that a caller who skipped PlotFormatProblem gets an exception before any
  // file is opened. Past this point the name ends in .svg, or in .png in a build with Qt.
  if (const std::string problem = PlotFormatProblem(file); !problem.empty()) {
    throw std::runtime_error(file + ": " + problem);
  }
#ifdef STEADIFY_CLI_PNG
  if (EndsWith(file, ".png")) return WritePng(drawing, file);
#endif
  WriteText(SvgText(drawing), file);
}

}  // namespace steadify::cli
