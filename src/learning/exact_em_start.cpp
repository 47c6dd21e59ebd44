#include "learning/exact_em_start.h"

namespace quillon {

void stopStart(startState& s, const char* status, const std::string& message) {
  s.active = false;
  s.result.status = status;
  s.result.message = message;
}

std::string stateText(int state) {
  return "state " + std::to_string(state + 1);
}

}  // namespace quillon
