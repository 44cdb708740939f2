#include "initial_state.h"

// g_fusion is constant-initialised, so when dynamic initialisation copies it
// here, before main and before any test or fuzz input, it still holds the
// values every process starts with.
const FusionState kFusionInitialState = g_fusion;
