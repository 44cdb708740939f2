// Start-up and the endless cycle of fusiond.
#ifndef KESTREL_DAEMON_MAIN_LOOP_H
#define KESTREL_DAEMON_MAIN_LOOP_H

// Configures the compass and the fusion library, opens both devices, restores
// the calibration and the fusion library's learned state.
void daemon_start(void);

// One cycle: sample, compass update, calibration rule, fusion step, report,
// 10 ms sleep.
void daemon_cycle(void);

// usleep of ms milliseconds.
void sleep_ms(int ms);

#endif  // KESTREL_DAEMON_MAIN_LOOP_H
