// The groups of the interface entry points, trees of several conditions in one model:
// - control$groups: G, the number of groups (1 when absent);
// - control$shared: the parameter blocks all groups share, some of "init", "sequential",
//   "division" and "emission" (all when absent); quillon_fit alone reads it;
// - trees$group: one group from 1 to G per tree (may be left out when G is 1);
// - with G > 1 a model is list(groups = list(m_1, ..., m_G)), m_g an ordinary model list holding
//   group g's parameters, all of the same sizes; with G = 1 a model is an ordinary model list.
//   The blocks a start shares must be the same in every group (a fit gives them back so).
#pragma once

#include <string>
#include <vector>

#include "r_interface/fit_arguments.h"

namespace quillon {

sharedBlocks checkedShared(const char* entry, SEXP control);

// The sizes of a model of control$groups groups, read from its first group's model list.
modelShape groupedModelSizes(const char* entry, SEXP control, SEXP model, const std::string& path,
                             const std::vector<std::string>& families);

// The parameters of every group, in order; each group's model list is checked as checkedModel
// checks one.
std::vector<emModel> checkedGroupModels(const char* entry, SEXP model, const std::string& path,
                                        const modelShape& shape);

// Refuses a model (at path) whose shared blocks differ from group 1's in some group.
void requireSharedEqual(const char* entry, const std::vector<emModel>& groups,
                        const std::string& path, const modelShape& shape,
                        const sharedBlocks& shared);

// The group of each of the `count` trees (list at path), from 0; empty when trees$group is absent
// and there is one group.
std::vector<int> checkedTreeGroups(const char* entry, SEXP trees, const std::string& path,
                                   R_xlen_t count, int groups);

}  // namespace quillon
