// fusion_update: the order of the pipeline stages. Unfinished: the stages are
// being added one by one; until then it returns the held attitude.
#include "fusion.h"
#include "fusion_internal.h"

FusionOutput fusion_update(FusionInput input) {
    (void)input;
    FusionOutput out{};
    out.orientation = g_fusion.output_attitude;
    return out;
}
