#include "emission/emission_function.h"

namespace quillon {

EmissionFunction** allocateEmissionFunctionVector(int n) {
  return new EmissionFunction*[n];
}

}  // namespace quillon
