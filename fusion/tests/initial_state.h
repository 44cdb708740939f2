// The state record's values at process start, for tests and the fuzz target
// that start each case from a fresh process state.
#ifndef KESTREL_FUSION_TESTS_INITIAL_STATE_H
#define KESTREL_FUSION_TESTS_INITIAL_STATE_H

#include "fusion_internal.h"

extern const FusionState kFusionInitialState;

#endif  // KESTREL_FUSION_TESTS_INITIAL_STATE_H
