#include "r_interface/group_arguments.h"

#include <cmath>
#include <cstring>

#include "r_interface/conversions.h"

namespace quillon {

namespace {

constexpr const char* kBlockNames[] = {"init", "sequential", "division", "emission"};

// The list of the G model lists of a model of G > 1 groups.
SEXP groupList(const char* entry, SEXP model, const std::string& path, int groups) {
  if (TYPEOF(model) != VECSXP) reject(entry, path, "must be a list");
  SEXP list = listElement(model, "groups");
  if (TYPEOF(list) != VECSXP || Rf_xlength(list) != groups) {
    reject(entry, member(path, "groups"),
           "must be a list of " + std::to_string(groups) +
               " model lists, one per group (control$groups)");
  }
  return list;
}

std::string groupPath(const std::string& path, int group) {
  return item(member(path, "groups"), group);
}

// The model list element of group g's first family block that differs from group 1's.
std::string differingBlock(const std::vector<double>& a, const std::vector<double>& b,
                           const std::string& path, const modelShape& shape) {
  const std::size_t k = static_cast<std::size_t>(shape.k);
  std::size_t at = 0;
  for (std::size_t i = 0; i < shape.parts.size(); ++i) {
    const std::size_t w = static_cast<std::size_t>(shape.parts[i].width);
    const std::string blocks =
        shape.composite() ? item(member(path, "parts"), static_cast<R_xlen_t>(i)) : path;
    for (const parameterBlock& block : layoutOf(shape.parts[i].family).blocks) {
      const std::size_t size = block.perState ? w * w * k : k * w;
      for (std::size_t j = at; j < at + size; ++j) {
        if (a[j] != b[j]) return member(blocks, block.name);
      }
      at += size;
    }
  }
  return path;
}

}  // namespace

sharedBlocks checkedShared(const char* entry, SEXP control) {
  SEXP x = listElement(control, "shared");
  if (x == R_NilValue) return {};
  const std::string problem =
      "must be some of \"init\", \"sequential\", \"division\", \"emission\"";
  if (TYPEOF(x) != STRSXP) reject(entry, "control$shared", problem);
  sharedBlocks out{false, false, false, false};
  bool* flags[] = {&out.init, &out.sequential, &out.division, &out.emission};
  for (R_xlen_t i = 0; i < Rf_xlength(x); ++i) {
    SEXP name = STRING_ELT(x, i);
    bool known = false;
    for (std::size_t b = 0; b < 4 && name != NA_STRING; ++b) {
      if (std::strcmp(R_CHAR(name), kBlockNames[b]) == 0) *flags[b] = known = true;
    }
    if (!known) reject(entry, "control$shared", problem);
  }
  return out;
}

modelShape groupedModelSizes(const char* entry, SEXP control, SEXP model, const std::string& path,
                             const std::vector<std::string>& families) {
  const int groups = optionalWholeNumber(entry, control, "groups", 1, 1);
  modelShape shape = groups == 1
                         ? modelSizes(entry, model, path, families)
                         : modelSizes(entry, VECTOR_ELT(groupList(entry, model, path, groups), 0),
                                      groupPath(path, 0), families);
  shape.groups = groups;
  return shape;
}

std::vector<emModel> checkedGroupModels(const char* entry, SEXP model, const std::string& path,
                                        const modelShape& shape) {
  if (shape.groups == 1) return {checkedModel(entry, model, path, shape)};
  SEXP list = groupList(entry, model, path, shape.groups);
  std::vector<emModel> out;
  for (int g = 0; g < shape.groups; ++g) {
    out.push_back(checkedModel(entry, VECTOR_ELT(list, g), groupPath(path, g), shape));
  }
  return out;
}

void requireSharedEqual(const char* entry, const std::vector<emModel>& groups,
                        const std::string& path, const modelShape& shape,
                        const sharedBlocks& shared) {
  const emModel& first = groups.front();
  for (std::size_t g = 1; g < groups.size(); ++g) {
    const emModel& m = groups[g];
    const std::string at = groupPath(path, static_cast<int>(g));
    auto refuse = [&](const std::string& element, const char* block) {
      reject(entry, element,
             std::string("must equal group 1's, as \"") + block + "\" is shared (control$shared)");
    };
    if (shared.init && m.init != first.init) refuse(member(at, "init"), "init");
    if (shared.sequential && m.seq != first.seq) refuse(member(at, "trans_seq"), "sequential");
    if (shared.division && m.div != first.div) refuse(member(at, "trans_div"), "division");
    if (shared.emission && m.emission != first.emission) {
      refuse(differingBlock(m.emission, first.emission, at, shape), "emission");
    }
  }
}

std::vector<int> checkedTreeGroups(const char* entry, SEXP trees, const std::string& path,
                                   R_xlen_t count, int groups) {
  SEXP x = listElement(trees, "group");
  const std::string at = member(path, "group");
  if (x == R_NilValue) {
    if (groups == 1) return {};
    reject(entry, at, "is missing (control$groups is " + std::to_string(groups) + ")");
  }
  const std::string problem =
      "must hold one group from 1 to " + std::to_string(groups) + " per tree";
  if ((TYPEOF(x) != REALSXP && TYPEOF(x) != INTSXP) || Rf_xlength(x) != count) {
    reject(entry, at, problem);
  }
  const numericReader read(x);
  std::vector<int> out(static_cast<std::size_t>(count));
  for (R_xlen_t t = 0; t < count; ++t) {
    const double g = read(t);
    if (!(g >= 1.0 && g <= groups && g == std::floor(g))) reject(entry, at, problem);
    out[static_cast<std::size_t>(t)] = static_cast<int>(g) - 1;
  }
  return out;
}

}  // namespace quillon
