// The whole nested-vector helper library.
#pragma once

#include "numeric/construction.h"
#include "numeric/debug_print.h"
#include "numeric/elementwise.h"
#include "numeric/nested_types.h"
#include "numeric/raw_arrays.h"
#include "numeric/reductions.h"
#include "numeric/selection.h"
