// Calling R API functions that can raise R errors (allocation, protection) from C++ code.
//
// An R error is a longjmp; crossing C++ frames with it would skip their destructors. rApi runs
// the call under R_UnwindProtect: if R jumps, control comes back to rApi (a longjmp over R's own
// C frames only), which throws RJumpPending. The exception unwinds the C++ frames normally, and
// entryCall, once every C++ frame is gone, lets R resume its original jump (error, interrupt or
// restart) with R_ContinueUnwind. The lambda given to rApi must hold only trivially destructible
// state, as the jump skips its frame.
#pragma once

#include <csetjmp>

#include "numeric/parallel.h"
#include "numeric/recycled_buffers.h"
#include "r_interface/boundary.h"

namespace quillon {

struct RJumpPending {};

// The continuation token shared by every rApi call; made on first use and kept by R.
SEXP unwindToken();

template <typename Fun>
SEXP rApi(Fun fun) {
  SEXP token = unwindToken();
  std::jmp_buf jump;
  if (setjmp(jump)) throw RJumpPending{};
  SEXP result =
      R_UnwindProtect([](void* data) -> SEXP { return (*static_cast<Fun*>(data))(); }, &fun,
                      [](void* data, Rboolean jumped) {
                        if (jumped) std::longjmp(*static_cast<std::jmp_buf*>(data), 1);
                      },
                      &jump, token);
  SETCAR(token, R_NilValue);
  return result;
}

// Runs the body of an entry point: validation failures and C++ exceptions become R errors through
// guardedCall; an R jump caught by rApi resumes here, after every C++ frame has been unwound. The
// buffers the call freed are kept for the next one unless it fails.
template <typename Body>
SEXP entryCall(Body body) {
  beginInterruptWatch();
  SEXP token = unwindToken();
  bool resumeJump = false;
  SEXP result = guardedCall([&]() -> SEXP {
    struct endOfCall {
      bool succeeded = false;
      ~endOfCall() { endOfCallBuffers(succeeded); }
    } end;
    try {
      SEXP out = body();
      end.succeeded = true;
      return out;
    } catch (const RJumpPending&) {
      resumeJump = true;
      return R_NilValue;
    }
  });
  if (resumeJump) R_ContinueUnwind(token);
  return result;
}

// The body of an entry point sees its arguments as one array, in call order.
template <typename... Args>
SEXP entryCallWith(SEXP (*body)(const SEXP*), Args... args) {
  const SEXP all[] = {args...};
  return entryCall([body, &all] { return body(all); });
}

}  // namespace quillon
