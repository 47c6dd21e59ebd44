// Reading the named lists of the interface entry points (models, trees, control). Every element
// is checked for type, shape and values; a failure throws ArgumentError with the element's path,
// e.g. "quillon_fit: starts[[2]]$sigma: must be a 2 x 2 x 3 array".
#pragma once

#include <string>
#include <vector>

#include "learning/exact_em.h"
#include "r_interface/r_api.h"

namespace quillon {

// The element `name` of a list, or R_NilValue.
SEXP listElement(SEXP list, const char* name);

// The trees: list(parent = list of integer vectors, obs = list of D x n matrices or of n codes).
// k, d (0 for discrete) and m (0 for Gaussian) are the model's sizes; path names the argument
// in errors ("trees").
emData checkedTrees(const char* entry, SEXP trees, const std::string& path, int k, int d, int m);

// The data of quillon_fit's starts: one tree set for all of them, or with perStart a list of
// `starts` tree sets, trees[[i]] for start i.
std::vector<emData> checkedTreeSets(const char* entry, SEXP trees, bool perStart, R_xlen_t starts,
                                    int k, int d, int m);

// The logical control$name: FALSE when absent, otherwise TRUE or FALSE.
bool optionalFlag(const char* entry, SEXP control, const char* name);

// One model list: init, trans_seq, trans_div and mu/sigma or emission; sizes must agree with
// k, d and m.
emModel checkedModel(const char* entry, SEXP model, const std::string& path, int k, int d, int m);

// The sizes a model list implies: k from init, d from mu's columns or m from emission's.
void modelSizes(const char* entry, SEXP model, const std::string& path, bool gaussian, int& k,
                int& d, int& m);

// control: type, division, covariance, tol, max_iter, ridge, verbose, first_start,
// first_iteration (progress and trees_per_start are read by the entry point).
emControl checkedControl(const char* entry, SEXP control, bool& gaussian);

}  // namespace quillon
