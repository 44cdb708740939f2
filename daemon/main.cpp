// fusiond: the sensor fusion daemon. Takes no arguments and never returns.
#include "main_loop.h"

int main() {
    daemon_run();
}
