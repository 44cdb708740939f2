// Start-up and the endless cycle of fusiond.
#ifndef KESTREL_DAEMON_MAIN_LOOP_H
#define KESTREL_DAEMON_MAIN_LOOP_H

// The libraries' start-up settings (daemon_settings.h): compass_init, the fusion
// configuration, continuous calibration. The first steps of daemon_start.
void daemon_configure_libraries(void);

// Configures the compass and the fusion library, opens both devices, restores
// the calibration and the fusion library's learned state.
void daemon_start(void);

// One cycle: sample, daemon_cycle_compute (compass update, calibration rule,
// fusion step), the report words, the files it asks for, report, 10 ms sleep.
void daemon_cycle(void);

// The daemon's whole life: daemon_start, then daemon_cycle forever.
[[noreturn]] void daemon_run(void);

// usleep of ms milliseconds.
void sleep_ms(int ms);

#endif  // KESTREL_DAEMON_MAIN_LOOP_H
