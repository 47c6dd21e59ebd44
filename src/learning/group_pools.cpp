#include "learning/group_pools.h"

#include <stdexcept>

namespace quillon {

int groupOf(const emData& data, int tree) {
  return data.group.empty() ? 0 : data.group[static_cast<std::size_t>(tree)];
}

void checkGroups(const emData& data, std::size_t groups) {
  if (groups == 0) throw std::invalid_argument("a model without a group");
  if (data.group.empty()) return;
  if (data.group.size() != data.trees.size()) {
    throw std::invalid_argument("one group per tree is needed");
  }
  for (int g : data.group) {
    if (g < 0 || static_cast<std::size_t>(g) >= groups) {
      throw std::invalid_argument("a tree's group has no parameters in the model");
    }
  }
}

std::vector<blockPool> blockPools(const emData& data, std::size_t groups, bool shared) {
  std::vector<blockPool> pools(shared ? 1 : groups);
  for (std::size_t g = 0; g < groups; ++g)
    pools[shared ? 0 : g].groups.push_back(static_cast<int>(g));
  for (std::size_t t = 0; t < data.trees.size(); ++t) {
    const int tree = static_cast<int>(t);
    blockPool& pool = pools[shared ? 0 : static_cast<std::size_t>(groupOf(data, tree))];
    pool.trees.push_back(tree);
    pool.nodes += data.trees[t].n;
  }
  return pools;
}

}  // namespace quillon
