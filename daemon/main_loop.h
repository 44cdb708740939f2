// Start-up and the endless cycle of fusiond.
#ifndef KESTREL_DAEMON_MAIN_LOOP_H
#define KESTREL_DAEMON_MAIN_LOOP_H

// Configures the compass, opens both devices and restores the calibration.
void daemon_start(void);

// One cycle: sample, compass update, calibration rule, report, 10 ms sleep.
void daemon_cycle(void);

// usleep of ms milliseconds.
void sleep_ms(int ms);

#endif  // KESTREL_DAEMON_MAIN_LOOP_H
