// control$fixed of quillon_fit: the entries EM holds at the values the starts give them, absent
// or NULL for none. A list of any of
// - init: k logical values;
// - trans_seq: a logical k x k matrix;
// - trans_div: a logical k x k^2 matrix (column (a - 1) * k + b: first daughter a, second b),
//   whose rows are all TRUE or all FALSE unless control$division is "ordered";
// - emission: TRUE or FALSE, the measurement family's parameters all together;
// the same for every group.
#pragma once

#include "learning/exact_em_types.h"
#include "r_interface/list_paths.h"

namespace quillon {

fixedParameters checkedFixed(const char* entry, SEXP control, int k, divisionModel division);

}  // namespace quillon
