// The continuation token of rApi.
#include "r_interface/r_api.h"

namespace quillon {

// Made the first time an entry point starts, in plain code before any C++ object exists, so an
// allocation failure here unwinds nothing that needs a destructor.
SEXP unwindToken() {
  static SEXP token = nullptr;
  if (token == nullptr) {
    SEXP made = R_MakeUnwindCont();
    R_PreserveObject(made);
    token = made;
  }
  return token;
}

}  // namespace quillon
