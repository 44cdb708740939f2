// The daemon's use of the fusion library. Start-up: configuration and the
// restore of the learned state. The per-cycle step (fusion input, words 6 to 14,
// periodic state save) is not part of the daemon yet; those words stay 0.
#ifndef KESTREL_DAEMON_FUSION_STAGE_H
#define KESTREL_DAEMON_FUSION_STAGE_H

// Runs after compass_init, before compass_enable_continuous_calibration.
void fusion_stage_configure(void);

// Runs after the calibration file is loaded, before the first cycle.
void fusion_stage_restore(void);

#endif  // KESTREL_DAEMON_FUSION_STAGE_H
