// Internal to steadify_motion: where new tracks start. The picture is cut
// into a grid of cells; a cell that has lost its tracks gets the strongest
// corners (Shi–Tomasi: the smaller eigenvalue of the gradients' structure
// tensor) that are strong in absolute terms and far enough from every
// other track, so the tracks stay spread over the picture.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace steadify::motion::internal {

class FeatureGrid {
 public:
  FeatureGrid(int width, int height, int columns, int rows);

  int cells() const { return columns_ * rows_; }
  int columns() const { return columns_; }
  int rows() const { return rows_; }
  // The cell holding a point of the picture (pixel coordinates, clamped).
  int CellOf(float x, float y) const;
  cv::Rect Cell(int index) const;

  // Appends to `found` up to wanted[i] new corners in each cell i of `grey`
  // (8-bit, the grid's size), at least `min_distance` px from the points in
  // `existing`, from each other, and `margin` px from the picture's edge;
  // a corner's smaller eigenvalue (cornerMinEigenVal, block 3, aperture 3)
  // must reach `min_eigen` and 5 % of the cell's strongest. Deterministic
  // (ties go to the earlier row, then column).
  void Detect(const cv::Mat& grey, const std::vector<int>& wanted, const std::vector<cv::Point2f>& existing,
              float min_distance, float min_eigen, int margin, std::vector<cv::Point2f>& found) const;

 private:
  int width_;
  int height_;
  int columns_;
  int rows_;
};

}  // namespace steadify::motion::internal
