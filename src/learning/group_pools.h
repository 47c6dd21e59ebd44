// The groups of a forest and how the M-step pools their trees: a block all groups share is
// estimated once, from the sums of every tree, and copied to every group; a block estimated per
// group takes each group's estimate from the sums of the group's own trees. Either way the sums
// run in tree order, so with one group every block is estimated as it is without groups.
#pragma once

#include <cstddef>
#include <vector>

#include "learning/exact_em_types.h"

namespace quillon {

// The group of a tree, from 0.
int groupOf(const emData& data, int tree);

// Throws std::invalid_argument unless there is a group and data.group is empty or holds one group
// below `groups` per tree.
void checkGroups(const emData& data, std::size_t groups);

// The trees whose sums make one estimate of a block, and the groups that take it.
struct blockPool {
  std::vector<int> groups;  // ascending
  std::vector<int> trees;   // ascending
  double nodes = 0.0;       // in those trees
};

// One pool of every group and tree for a shared block, else one pool per group, its trees in
// it (none for a group without trees).
std::vector<blockPool> blockPools(const emData& data, std::size_t groups, bool shared);

}  // namespace quillon
