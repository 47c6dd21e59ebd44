// quillon_fit: the interface's maximum-likelihood EM from several starts (hmt_fit).
#include <string>
#include <vector>

#include "learning/exact_em.h"
#include "r_interface/boundary.h"
#include "r_interface/conversions.h"
#include "r_interface/entry_points.h"
#include "r_interface/fit_arguments.h"

namespace quillon {

namespace {

constexpr const char* kEntry = "quillon_fit";

SEXP rowMajorMatrix(const std::vector<double>& values, int rows, int cols) {
  SEXP out = newRealMatrix(rows, cols);
  writeColumnMajor(values.data(), rows, cols, REAL(out));
  return out;
}

SEXP covarianceArray(const double* sigma, int d, int k) {
  SEXP out = rApi([d, k] { return Rf_alloc3DArray(REALSXP, d, d, k); });
  double* target = REAL(out);
  const std::size_t dd = static_cast<std::size_t>(d);
  for (std::size_t s = 0; s < static_cast<std::size_t>(k); ++s) {
    for (std::size_t i = 0; i < dd; ++i) {
      for (std::size_t j = 0; j < dd; ++j)
        target[i + dd * j + dd * dd * s] = sigma[(s * dd + i) * dd + j];
    }
  }
  return out;
}

// d > 0: a Gaussian model of d components, else a discrete one of m symbols.
SEXP modelList(const emModel& model, int k, int d, int m) {
  const bool gaussian = d > 0;
  static const char* const gaussianNames[] = {"init", "trans_seq", "trans_div", "mu", "sigma"};
  static const char* const discreteNames[] = {"init", "trans_seq", "trans_div", "emission"};
  SEXP list = protectedNamedList(gaussian ? gaussianNames : discreteNames, gaussian ? 5 : 4);
  SET_VECTOR_ELT(list, 0, RPREPAREVECT(model.init));
  SET_VECTOR_ELT(list, 1, rowMajorMatrix(model.seq, k, k));
  SET_VECTOR_ELT(list, 2, rowMajorMatrix(model.div, k, k * k));
  if (gaussian) {
    // The Gaussian family's layout: the means, then the covariances.
    const std::size_t means = static_cast<std::size_t>(k) * d;
    SET_VECTOR_ELT(list, 3, rowMajorMatrix(model.emission, k, d));
    SET_VECTOR_ELT(list, 4, covarianceArray(model.emission.data() + means, d, k));
  } else {
    SET_VECTOR_ELT(list, 3, rowMajorMatrix(model.emission, k, m));
  }
  Rf_unprotect(1);
  return list;
}

SEXP resultList(const emResult& r, int k, int d, int m) {
  static const char* const names[] = {"model",  "loglik",  "converged",  "iterations",
                                      "status", "message", "tree_loglik"};
  SEXP list = protectedNamedList(names, 7);
  SET_VECTOR_ELT(list, 0, modelList(r.model, k, d, m));
  SET_VECTOR_ELT(list, 1, RPREPAREVECT(r.loglik));
  const bool converged = r.converged;
  const int iterations = r.iterations;
  SET_VECTOR_ELT(list, 2, rApi([converged] { return Rf_ScalarLogical(converged ? 1 : 0); }));
  SET_VECTOR_ELT(list, 3, rApi([iterations] { return Rf_ScalarInteger(iterations); }));
  const char* status = r.status.c_str();
  const char* message = r.message.c_str();
  SET_VECTOR_ELT(list, 4, rApi([status] { return Rf_mkString(status); }));
  SET_VECTOR_ELT(list, 5, rApi([message] { return Rf_mkString(message); }));
  SET_VECTOR_ELT(list, 6, RPREPAREVECT(r.treeLoglik));
  Rf_unprotect(1);
  return list;
}

// The R function control$progress, called with (round, max_iter) between rounds.
std::function<void(int)> progressCallback(SEXP fn, int maxIter) {
  if (fn == R_NilValue) return nullptr;
  if (!Rf_isFunction(fn))
    throw ArgumentError("quillon_fit: control$progress: must be a function or NULL");
  return [fn, maxIter](int round) {
    rApi([fn, round, maxIter] {
      SEXP first = Rf_protect(Rf_ScalarInteger(round + 1));
      SEXP second = Rf_protect(Rf_ScalarInteger(maxIter));
      SEXP call = Rf_protect(Rf_lang3(fn, first, second));
      Rf_eval(call, R_GlobalEnv);
      Rf_unprotect(3);
      return R_NilValue;
    });
  };
}

SEXP fit(const SEXP* args) {
  SEXP starts = args[0];
  bool gaussian = false;
  emControl control = checkedControl(kEntry, args[2], gaussian);
  control.progress = progressCallback(listElement(args[2], "progress"), control.maxIter);
  if (TYPEOF(starts) != VECSXP || Rf_xlength(starts) < 1) {
    throw ArgumentError("quillon_fit: starts: must be a non-empty list of models");
  }
  int k = 0, d = 0, m = 0;
  modelSizes(kEntry, VECTOR_ELT(starts, 0), "starts[[1]]", gaussian, k, d, m);
  std::vector<emModel> models;
  for (R_xlen_t i = 0; i < Rf_xlength(starts); ++i) {
    models.push_back(checkedModel(kEntry, VECTOR_ELT(starts, i),
                                  "starts[[" + std::to_string(static_cast<long long>(i) + 1) + "]]",
                                  k, d, m));
  }
  const bool perStart = optionalFlag(kEntry, args[2], "trees_per_start");
  const std::vector<emData> sets =
      checkedTreeSets(kEntry, args[1], perStart, Rf_xlength(starts), k, d, m);
  std::vector<const emData*> data;
  for (std::size_t i = 0; i < models.size(); ++i) data.push_back(&sets[perStart ? i : 0]);
  const std::vector<emResult> results = fitStarts(data, models, control);
  SEXP out = protectedList(static_cast<int>(results.size()));
  for (std::size_t i = 0; i < results.size(); ++i) {
    SET_VECTOR_ELT(out, static_cast<R_xlen_t>(i), resultList(results[i], k, d, m));
  }
  Rf_unprotect(1);
  return out;
}

}  // namespace

}  // namespace quillon

extern "C" SEXP quillon_fit(SEXP starts, SEXP trees, SEXP control) {
  return quillon::entryCallWith(quillon::fit, starts, trees, control);
}
