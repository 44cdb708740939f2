"""The emulated ARMv7 machine's modules, one concern each; tools/vm/vm is the
entry script."""
