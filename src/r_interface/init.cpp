// Routine registration: the entry points are found by .Call under their plain names only.
#define R_NO_REMAP
#define STRICT_R_HEADERS
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

extern "C" {

static const R_CallMethodDef callMethods[] = {
    {nullptr, nullptr, 0},
};

void R_init_quillon(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, callMethods, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, FALSE);
}
}
