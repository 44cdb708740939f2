# How ARMv7 programs run on the host: qemu-user with the cross toolchain's own
# sysroot. The loader and the C library must come from one package: the cross
# loader under -L would otherwise find Debian's multiarch libc6:armhf in
# /lib/arm-linux-gnueabihf first (when it is installed), and a loader and C
# library of two versions crash as soon as a program forks or starts a thread.
# LD_LIBRARY_PATH keeps the loader to the libraries it was built with; what is
# only in the multiarch tree is still found through its run path.
# Included by the ARMv7 toolchain file (the tests' emulator) and by the host
# build (rig_runner --arm), so the command line has this one home.
set(KESTREL_ARMV7_SYSROOT /usr/arm-linux-gnueabihf)
set(KESTREL_ARMV7_EMULATOR
    qemu-arm -L ${KESTREL_ARMV7_SYSROOT} -E LD_LIBRARY_PATH=${KESTREL_ARMV7_SYSROOT}/lib)
