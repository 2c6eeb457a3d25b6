/*
 * Splits a picture into cells and picks in each the strongest corners that keep their distance
 * from the points already there. Detect first enters the existing points in an occupancy table,
 * then visits the cells in index order; each accepted corner joins the same table, so earlier
 * cells limit later ones. Cells are numbered row by row, which CellOf and Cell both rely on.
 */
#include "motion/feature_grid.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace steadify::motion::internal {
namespace {

// Occupancy buckets of min_distance on a side: a point's neighbours within
// min_distance are in its bucket or the eight around it.
class Occupancy {
 public:
  // Buckets are at least 1 px wide, so a zero min_distance cannot divide by zero. The extra column
  // and row hold the remainder: width 100 at distance 30 gives 3 + 1 columns.
  Occupancy(int width, int height, float min_distance)
      : cell_(std::max(1.0f, min_distance)),
        columns_(static_cast<int>(width / cell_) + 1),
        rows_(static_cast<int>(height / cell_) + 1),
        min_distance2_(min_distance * min_distance),
        buckets_(static_cast<size_t>(columns_) * static_cast<size_t>(rows_)) {}

  bool Free(cv::Point2f p) const {
    const int cx = Column(p.x), cy = Row(p.y);
    for (int y = std::max(0, cy - 1); y <= std::min(rows_ - 1, cy + 1); ++y) {
      for (int x = std::max(0, cx - 1); x <= std::min(columns_ - 1, cx + 1); ++x) {
        for (const cv::Point2f& q : buckets_[static_cast<size_t>(y * columns_ + x)]) {
          const float dx = p.x - q.x, dy = p.y - q.y;
          // Strictly less: a point exactly min_distance away is still free.
          if (dx * dx + dy * dy < min_distance2_) return false;
        }
      }
    }
    return true;
  }
  void Add(cv::Point2f p) { buckets_[static_cast<size_t>(Row(p.y) * columns_ + Column(p.x))].push_back(p); }

 private:
  // A point outside the picture goes to the edge bucket, so the index stays valid.
  int Column(float x) const { return std::clamp(static_cast<int>(x / cell_), 0, columns_ - 1); }
  int Row(float y) const { return std::clamp(static_cast<int>(y / cell_), 0, rows_ - 1); }

  float cell_;
  int columns_;
  int rows_;
  float min_distance2_;
  std::vector<std::vector<cv::Point2f>> buckets_;
};

struct Candidate {
  float value;
  int y;
  int x;
};

}  // namespace

// At most one column per pixel, so no cell is empty; width and height must be at least 1.
FeatureGrid::FeatureGrid(int width, int height, int columns, int rows)
    : width_(width), height_(height), columns_(std::clamp(columns, 1, width)), rows_(std::clamp(rows, 1, height)) {}

int FeatureGrid::CellOf(float x, float y) const {
  const int column = std::clamp(static_cast<int>(std::floor(x * static_cast<float>(columns_) / static_cast<float>(width_))), 0, columns_ - 1);
  const int row = std::clamp(static_cast<int>(std::floor(y * static_cast<float>(rows_) / static_cast<float>(height_))), 0, rows_ - 1);
  return row * columns_ + column;
}

cv::Rect FeatureGrid::Cell(int index) const {
  const int column = index % columns_, row = index / columns_;
  // Edges come from the whole width, so neighbours share them without gap or overlap: 100 px in 3
  // columns cuts at 0, 33, 66 and 100.
  const int x0 = column * width_ / columns_, x1 = (column + 1) * width_ / columns_;
  const int y0 = row * height_ / rows_, y1 = (row + 1) * height_ / rows_;
  return {x0, y0, x1 - x0, y1 - y0};
}

void FeatureGrid::Detect(const cv::Mat& grey, const std::vector<int>& wanted, const std::vector<cv::Point2f>& existing,
                         float min_distance, float min_eigen, int margin, std::vector<cv::Point2f>& found) const {
  Occupancy occupancy(width_, height_, min_distance);
  for (const cv::Point2f& p : existing) occupancy.Add(p);
  const cv::Rect inner(margin, margin, width_ - 2 * margin, height_ - 2 * margin);
  if (inner.width <= 0 || inner.height <= 0) return;

  cv::Mat eigen, dilated;
  std::vector<Candidate> candidates;
  for (int i = 0; i < cells(); ++i) {
    if (wanted[static_cast<size_t>(i)] <= 0) continue;
    const cv::Rect roi = Cell(i) & inner;
    if (roi.width < 3 || roi.height < 3) continue;
    // A view into the whole picture: the derivatives at the cell's edge
    // see the neighbouring pixels, not a mirrored border.
    cv::cornerMinEigenVal(grey(roi), eigen, 3, 3);
    double strongest = 0;
    cv::minMaxLoc(eigen, nullptr, &strongest);
    // With min_eigen 0.00025, a strongest corner of 0.002 leaves the absolute floor in force (5 %
    // is 0.0001); one of 0.01 raises the threshold to 0.0005.
    const float threshold = std::max(min_eigen, static_cast<float>(0.05 * strongest));
    if (strongest < threshold) continue;
    cv::dilate(eigen, dilated, cv::Mat());
    candidates.clear();
    for (int y = 0; y < roi.height; ++y) {
      const float* e = eigen.ptr<float>(y);
      const float* d = dilated.ptr<float>(y);
      for (int x = 0; x < roi.width; ++x) {
        // Equal to its dilated value means no 3×3 neighbour is stronger. On a plateau several
        // pixels pass, and the distance check below thins them.
        if (e[x] >= threshold && e[x] == d[x]) candidates.push_back({e[x], y, x});
      }
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& l, const Candidate& r) {
      if (l.value != r.value) return l.value > r.value;
      return l.y != r.y ? l.y < r.y : l.x < r.x;
    });
    int taken = 0;
    for (const Candidate& c : candidates) {
      if (taken >= wanted[static_cast<size_t>(i)]) break;
      const cv::Point2f p(static_cast<float>(roi.x + c.x), static_cast<float>(roi.y + c.y));
      // A corner too close to another does not count as taken; the next weaker one gets its
      // chance.
      if (!occupancy.Free(p)) continue;
      occupancy.Add(p);
      found.push_back(p);
      ++taken;
    }
  }
}

}  // namespace steadify::motion::internal
