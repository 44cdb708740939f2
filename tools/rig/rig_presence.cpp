// rig_presence: the program the harness runs with the rig preloaded before it
// runs a real one. It does nothing itself: the rig's start marks RIG_DIR, and
// without the rig (a preload the loader dropped) nothing is touched at all.
int main() {
    return 0;
}
