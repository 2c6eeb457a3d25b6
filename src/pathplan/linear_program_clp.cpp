// The linear programmes solved by COIN-OR CLP (simplex after presolve).
// Chosen over GLPK by measurement: about twice as fast on the planner's
// windows.
#include <coin/Clp_C_Interface.h>

#include <cmath>
#include <memory>
#include <numeric>

#include "pathplan/linear_program.h"

namespace steadify::pathplan {
namespace {

struct ModelDeleter {
  void operator()(Clp_Simplex* m) const { Clp_deleteModel(m); }
};

// CLP reads bounds at or beyond ±1e30 as infinite.
double Clamp(double v) { return std::isfinite(v) ? v : (v > 0 ? 1e30 : -1e30); }

}  // namespace

LpStatus SolveLinearProgram(const LinearProgram& lp, std::vector<double>* x) {
  const int ncols = lp.columns();
  const size_t n = lp.entry_value().size();
  // Column-major arrays from the entries.
  std::vector<CoinBigIndex> start(static_cast<size_t>(ncols) + 1, 0);
  for (size_t k = 0; k < n; ++k) ++start[static_cast<size_t>(lp.entry_col()[k]) + 1];
  std::partial_sum(start.begin(), start.end(), start.begin());
  std::vector<CoinBigIndex> fill(start.begin(), start.end() - 1);
  std::vector<int> index(n);
  std::vector<double> value(n);
  for (size_t k = 0; k < n; ++k) {
    const auto at = static_cast<size_t>(fill[static_cast<size_t>(lp.entry_col()[k])]++);
    index[at] = lp.entry_row()[k];
    value[at] = lp.entry_value()[k];
  }
  std::vector<double> col_lo(lp.col_lo()), col_hi(lp.col_hi()), row_lo(lp.row_lo()), row_hi(lp.row_hi());
  for (auto* v : {&col_lo, &col_hi, &row_lo, &row_hi}) {
    for (double& d : *v) d = Clamp(d);
  }
  std::unique_ptr<Clp_Simplex, ModelDeleter> model(Clp_newModel());
  Clp_setLogLevel(model.get(), 0);
  Clp_loadProblem(model.get(), ncols, lp.rows(), start.data(), index.data(), value.data(), col_lo.data(),
                  col_hi.data(), lp.cost().data(), row_lo.data(), row_hi.data());
  // With presolve: it folds the equality rows of the L1 terms away and
  // halves the time against the plain dual simplex.
  Clp_initialSolve(model.get());
  if (Clp_isProvenPrimalInfeasible(model.get())) return LpStatus::kInfeasible;
  if (!Clp_isProvenOptimal(model.get())) return LpStatus::kFailed;
  const double* solution = Clp_getColSolution(model.get());
  x->assign(solution, solution + ncols);
  return LpStatus::kOptimal;
}

}  // namespace steadify::pathplan
