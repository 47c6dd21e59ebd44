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

// The trees: list(parent = list of integer vectors, obs = list of the family's measurements per
// tree, laid out as layoutOf(family) says); k and width are the model's sizes; path names the
// argument in errors ("trees").
emData checkedTrees(const char* entry, SEXP trees, const std::string& path,
                    const std::string& family, int k, int width);

// The data of quillon_fit's starts: one tree set for all of them, or with perStart a list of
// `starts` tree sets, trees[[i]] for start i.
std::vector<emData> checkedTreeSets(const char* entry, SEXP trees, bool perStart, R_xlen_t starts,
                                    const std::string& family, int k, int width);

// The logical control$name: FALSE when absent, otherwise TRUE or FALSE.
bool optionalFlag(const char* entry, SEXP control, const char* name);

// The name of a registered measurement family (control$type).
std::string checkedFamily(const char* entry, SEXP type);

// One model list: init, trans_seq, trans_div and the family's blocks; sizes must agree with k
// and width.
emModel checkedModel(const char* entry, SEXP model, const std::string& path,
                     const std::string& family, int k, int width);

// The sizes a model list implies: k from init, the width from the columns of the family's first
// block.
void modelSizes(const char* entry, SEXP model, const std::string& path, const std::string& family,
                int& k, int& width);

// control: type, division, covariance, tol, max_iter, ridge, verbose, first_start,
// first_iteration (progress and trees_per_start are read by the entry point).
emControl checkedControl(const char* entry, SEXP control, std::string& family);

}  // namespace quillon
