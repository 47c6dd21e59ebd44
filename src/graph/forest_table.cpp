#include "graph/forest_table.h"

#include <stdexcept>
#include <string>

namespace quillon {

namespace {

void refuse(const std::string& what) {
  throw std::invalid_argument("buildForestTable: " + what);
}

void requireRange(const IntVector& x, int low, int high, const char* name) {
  for (std::size_t u = 0; u < x.size(); ++u) {
    if (x[u] < low || x[u] >= high) refuse(std::string(name) + " of row " + std::to_string(u));
  }
}

}  // namespace

forestTable buildForestTable(const forestInput& in) {
  const std::size_t n = in.tree.size();
  if (in.code.size() != n || in.parentCode.size() != n || in.root.size() != n ||
      in.rank.size() != n) {
    refuse("arrays of several lengths");
  }
  const int rows = static_cast<int>(n);
  requireRange(in.tree, 0, in.trees, "tree");
  requireRange(in.code, 0, in.width, "code");
  requireRange(in.parentCode, -1, in.width, "parent code");
  requireRange(in.root, 0, 2, "root");
  requireRange(in.rank, 0, rows, "rank");

  // The rows of every tree together, in row order (a counting sort by tree).
  IntVector start(static_cast<std::size_t>(in.trees) + 1, 0);
  for (int t : in.tree) ++start[static_cast<std::size_t>(t) + 1];
  for (int t = 0; t < in.trees; ++t) start[t + 1] += start[t];
  IntVector byTree(n);
  {
    IntVector next(start.begin(), start.end() - 1);
    for (int u = 0; u < rows; ++u) byTree[next[in.tree[u]]++] = u;
  }

  // Within a tree, a slot per id code holds the row of that id.
  forestTable out;
  out.parent.assign(n, -1);
  out.twice.assign(n, 0);
  IntVector slot(static_cast<std::size_t>(in.width), -1);
  for (int t = 0; t < in.trees; ++t) {
    for (int i = start[t]; i < start[t + 1]; ++i) {
      const int u = byTree[i];
      if (slot[in.code[u]] == -1) {
        slot[in.code[u]] = u;
      } else {
        out.twice[u] = 1;
      }
    }
    for (int i = start[t]; i < start[t + 1]; ++i) {
      const int u = byTree[i];
      if (!in.root[u] && in.parentCode[u] != -1) out.parent[u] = slot[in.parentCode[u]];
    }
    for (int i = start[t]; i < start[t + 1]; ++i) slot[in.code[byTree[i]]] = -1;
  }

  // first[u] is u's daughter of lower rank (or its only child), second[u] the other one; a tree
  // with a row of more than two children is not walked.
  IntVector first(n, -1);
  IntVector second(n, -1);
  std::vector<bool> walkable(static_cast<std::size_t>(in.trees), true);
  IntVector roots(static_cast<std::size_t>(in.trees), -1);
  IntVector rootCount(static_cast<std::size_t>(in.trees), 0);
  for (int u = 0; u < rows; ++u) {
    if (in.root[u]) {
      roots[in.tree[u]] = u;
      ++rootCount[in.tree[u]];
    }
    const int p = out.parent[u];
    if (p == -1) continue;
    if (first[p] == -1) {
      first[p] = u;
    } else if (second[p] == -1) {
      if (in.rank[u] < in.rank[first[p]]) {
        second[p] = first[p];
        first[p] = u;
      } else {
        second[p] = u;
      }
    } else {
      walkable[in.tree[u]] = false;
    }
  }

  out.rows.reserve(n);
  out.preorderParent.reserve(n);
  out.reached.assign(static_cast<std::size_t>(in.trees), 0);
  // The place of every reached row among its tree's entries; a parent is placed before its
  // children.
  IntVector place(n, -1);
  IntVector waiting;  // second daughters whose subtrees come after their sisters'
  for (int t = 0; t < in.trees; ++t) {
    if (!walkable[t] || rootCount[t] != 1) continue;
    const std::size_t before = out.rows.size();
    waiting.push_back(roots[t]);
    while (!waiting.empty()) {
      int u = waiting.back();
      waiting.pop_back();
      // Down the chain of first daughters; their sisters wait.
      for (; u != -1; u = first[u]) {
        place[u] = static_cast<int>(out.rows.size() - before);
        out.preorderParent.push_back(out.parent[u] == -1 ? -1 : place[out.parent[u]]);
        out.rows.push_back(u);
        if (second[u] != -1) waiting.push_back(second[u]);
      }
    }
    out.reached[t] = static_cast<int>(out.rows.size() - before);
  }
  return out;
}

}  // namespace quillon
