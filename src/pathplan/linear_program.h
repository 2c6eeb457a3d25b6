// A sparse linear programme and the solver behind it (internal to the
// planner): minimise cost·x subject to row_lo ≤ A x ≤ row_hi and
// col_lo ≤ x ≤ col_hi. Infinite bounds are ±infinity().
#pragma once

#include <cstddef>
#include <limits>
#include <vector>

namespace steadify::pathplan {

class LinearProgram {
 public:
  static constexpr double kInf = std::numeric_limits<double>::infinity();

  int AddColumn(double lo, double hi, double cost);
  int AddRow(double lo, double hi);
  void Set(int row, int column, double value);
  void AddCost(int column, double value) { cost_[static_cast<size_t>(column)] += value; }
  void Reserve(std::size_t columns, std::size_t rows, std::size_t entries);

  int columns() const { return static_cast<int>(cost_.size()); }
  int rows() const { return static_cast<int>(row_lo_.size()); }

  const std::vector<double>& col_lo() const { return col_lo_; }
  const std::vector<double>& col_hi() const { return col_hi_; }
  const std::vector<double>& cost() const { return cost_; }
  const std::vector<double>& row_lo() const { return row_lo_; }
  const std::vector<double>& row_hi() const { return row_hi_; }
  // Entries in the order they were set (row, column, value).
  const std::vector<int>& entry_row() const { return entry_row_; }
  const std::vector<int>& entry_col() const { return entry_col_; }
  const std::vector<double>& entry_value() const { return entry_value_; }

 private:
  std::vector<double> col_lo_, col_hi_, cost_;
  std::vector<double> row_lo_, row_hi_;
  std::vector<int> entry_row_, entry_col_;
  std::vector<double> entry_value_;
};

enum class LpStatus { kOptimal, kInfeasible, kFailed };

// Solves `lp`; on kOptimal fills `x` with one value per column.
LpStatus SolveLinearProgram(const LinearProgram& lp, std::vector<double>* x);

}  // namespace steadify::pathplan
