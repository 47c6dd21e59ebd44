// quillon_posterior and quillon_decode: the interface's posteriors and decoding (hmt_posterior,
// hmt_decode) over the same named lists as quillon_fit, every tree under its group's parameters.
#include <string>
#include <vector>

#include "learning/interface_decoding.h"
#include "learning/interface_passes.h"
#include "numeric/parallel.h"
#include "r_interface/boundary.h"
#include "r_interface/conversions.h"
#include "r_interface/covariate_arguments.h"
#include "r_interface/entry_points.h"
#include "r_interface/fit_arguments.h"
#include "r_interface/group_arguments.h"
#include "r_interface/result_rows.h"

namespace quillon {

namespace {

struct interfaceInput {
  emData data;
  std::vector<emModel> groups;
};

interfaceInput checkedInput(const char* entry, const SEXP* args) {
  SEXP control = args[2];
  if (TYPEOF(control) != VECSXP)
    throw ArgumentError(std::string(entry) + ": control: must be a list");
  const modelShape shape = groupedModelSizes(entry, control, args[0], "model",
                                             checkedFamilies(entry, listElement(control, "type")));
  interfaceInput in;
  in.groups = checkedGroupModels(entry, args[0], "model", shape);
  in.data = checkedTrees(entry, args[1], "trees", shape);
  requireCoefficientsFit(entry, in.groups, "model", in.data);
  return in;
}

// With trees$rows: posterior is a list of k columns over all nodes, in the rows given, and keys
// the key columns of trees$keys (NULL without).
SEXP posteriorColumns(const char* entry, SEXP trees, const interfaceInput& in,
                      const resultRows& rows) {
  static const char* const names[] = {"posterior", "loglik", "total", "keys"};
  SEXP list = protectedNamedList(names, 4);
  const keyColumns keys = newKeyColumns(entry, trees, rows, in.data, list, 3);
  const int k = in.data.k;
  SEXP columns = protectedList(k);
  SET_VECTOR_ELT(list, 0, columns);
  Rf_unprotect(1);
  // The k columns, each node's posteriors written into its row.
  struct intoRows final : posteriorSink {
    const keyColumns& keys;
    const resultRows& rows;
    std::vector<double*> target;
    intoRows(const keyColumns& kc, const resultRows& r) : keys(kc), rows(r) {}
    void tree(int t) const override { keys.write(t); }
    void node(int t, int v, const double* p) const override {
      const std::size_t r =
          static_cast<std::size_t>(rows.of[static_cast<std::size_t>(t)][v - 1] - 1);
      for (std::size_t s = 0; s < target.size(); ++s) target[s][r] = p[s];
    }
  };
  intoRows sink(keys, rows);
  for (int s = 0; s < k; ++s) {
    sink.target.push_back(static_cast<double*>(newResultColumn(columns, s, REALSXP, rows.total)));
  }
  const std::vector<double> loglik = interfacePosteriors(in.data, in.groups, sink);
  double total = 0.0;
  for (double l : loglik) total += l;
  SET_VECTOR_ELT(list, 1, RPREPAREVECT(loglik));
  SET_VECTOR_ELT(list, 2, RPREPAREVECT(RealVector{total}));
  Rf_unprotect(1);
  return list;
}

SEXP posterior(const SEXP* args) {
  const interfaceInput in = checkedInput("quillon_posterior", args);
  const resultRows rows = checkedResultRows("quillon_posterior", args[1], in.data);
  if (rows.given()) return posteriorColumns("quillon_posterior", args[1], in, rows);
  const std::vector<treePosteriors> trees = interfacePosteriors(in.data, in.groups);
  static const char* const names[] = {"posterior", "loglik", "total"};
  SEXP list = protectedNamedList(names, 3);
  SEXP matrices = protectedList(static_cast<int>(trees.size()));
  SET_VECTOR_ELT(list, 0, matrices);
  Rf_unprotect(1);
  RealVector loglik(trees.size());
  double total = 0.0;
  std::vector<double*> targets(trees.size());
  for (std::size_t t = 0; t < trees.size(); ++t) {
    loglik[t] = trees[t].loglik;
    total += trees[t].loglik;
    SEXP matrix = newRealMatrix(in.data.trees[t].n, in.data.k);
    SET_VECTOR_ELT(matrices, static_cast<R_xlen_t>(t), matrix);
    targets[t] = REAL(matrix);
  }
  parallelFor(static_cast<int>(trees.size()), threadCount(), [&](int t, int) {
    const std::size_t i = static_cast<std::size_t>(t);
    writeColumnMajor(trees[i].posteriors.data(), in.data.trees[i].n, in.data.k, targets[i]);
  });
  SET_VECTOR_ELT(list, 1, RPREPAREVECT(loglik));
  SET_VECTOR_ELT(list, 2, RPREPAREVECT(RealVector{total}));
  Rf_unprotect(1);
  return list;
}

// With trees$rows: list(state, segment, parent_segment, keys), each but keys over all nodes in the
// rows given; keys as for posteriors.
SEXP decodedColumns(const char* entry, SEXP trees, const interfaceInput& in,
                    const resultRows& rows) {
  static const char* const names[] = {"state", "segment", "parent_segment", "keys"};
  SEXP list = protectedNamedList(names, 4);
  const keyColumns keys = newKeyColumns(entry, trees, rows, in.data, list, 3);
  int* column[3];
  for (int j = 0; j < 3; ++j)
    column[j] = static_cast<int*>(newResultColumn(list, j, INTSXP, rows.total));
  interfaceDecode(in.data, in.groups, [&](int tree, int lo, int hi, const decodedStates& d) {
    keys.write(tree, lo - 1, hi - lo + 1);
    const int* row = rows.of[static_cast<std::size_t>(tree)];
    const flatTree& t = in.data.trees[static_cast<std::size_t>(tree)];
    for (int v = lo; v <= hi; ++v) {
      const std::size_t r = static_cast<std::size_t>(row[v - 1] - 1);
      column[0][r] = d.state[v] + 1;
      column[1][r] = d.strain[v];
      column[2][r] = d.parentStrain(t, v);
    }
  });
  Rf_unprotect(1);
  return list;
}

// One n x 3 integer matrix per tree, by node: state (from 1), strain, parent strain.
SEXP decode(const SEXP* args) {
  const interfaceInput in = checkedInput("quillon_decode", args);
  const resultRows rows = checkedResultRows("quillon_decode", args[1], in.data);
  if (rows.given()) return decodedColumns("quillon_decode", args[1], in, rows);
  const std::size_t count = in.data.trees.size();
  SEXP list = protectedList(static_cast<int>(count));
  std::vector<int*> targets(count);
  for (std::size_t t = 0; t < count; ++t) {
    const int n = in.data.trees[t].n;
    SEXP matrix = rApi([n] { return Rf_allocMatrix(INTSXP, n, 3); });
    SET_VECTOR_ELT(list, static_cast<R_xlen_t>(t), matrix);
    targets[t] = INTEGER(matrix);
  }
  interfaceDecode(in.data, in.groups, [&](int tree, int lo, int hi, const decodedStates& d) {
    const flatTree& t = in.data.trees[static_cast<std::size_t>(tree)];
    const std::size_t n = static_cast<std::size_t>(t.n);
    int* target = targets[static_cast<std::size_t>(tree)];
    for (int v = lo; v <= hi; ++v) {
      const std::size_t r = static_cast<std::size_t>(v - 1);
      target[r] = d.state[v] + 1;
      target[r + n] = d.strain[v];
      target[r + 2 * n] = d.parentStrain(t, v);
    }
  });
  Rf_unprotect(1);
  return list;
}

}  // namespace

}  // namespace quillon

extern "C" SEXP quillon_posterior(SEXP model, SEXP trees, SEXP control) {
  return quillon::entryCallWith(quillon::posterior, model, trees, control);
}

extern "C" SEXP quillon_decode(SEXP model, SEXP trees, SEXP control) {
  return quillon::entryCallWith(quillon::decode, model, trees, control);
}
