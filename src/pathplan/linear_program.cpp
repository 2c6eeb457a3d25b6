/*
 * Collects a problem in parallel arrays: columns and rows are numbered from 0 in the order added,
 * and those numbers are what Set expects.
 */
#include "pathplan/linear_program.h"

namespace steadify::pathplan {

int LinearProgram::AddColumn(double lo, double hi, double cost) {
  col_lo_.push_back(lo);
  col_hi_.push_back(hi);
  cost_.push_back(cost);
  return columns() - 1;
}

int LinearProgram::AddRow(double lo, double hi) {
  row_lo_.push_back(lo);
  row_hi_.push_back(hi);
  return rows() - 1;
}

// Zeros are dropped because they add nothing to a row's sum. Repeated calls for one cell append
// further entries rather than replace the first.
void LinearProgram::Set(int row, int column, double value) {
  if (value == 0) return;
  entry_row_.push_back(row);
  entry_col_.push_back(column);
  entry_value_.push_back(value);
}

void LinearProgram::Reserve(std::size_t columns, std::size_t rows, std::size_t entries) {
  col_lo_.reserve(columns);
  col_hi_.reserve(columns);
  cost_.reserve(columns);
  row_lo_.reserve(rows);
  row_hi_.reserve(rows);
  entry_row_.reserve(entries);
  entry_col_.reserve(entries);
  entry_value_.reserve(entries);
}

}  // namespace steadify::pathplan
