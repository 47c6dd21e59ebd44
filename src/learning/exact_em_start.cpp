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

std::string groupText(int group, std::size_t groups) {
  return groups > 1 ? " of group " + std::to_string(group + 1) : "";
}

}  // namespace quillon
