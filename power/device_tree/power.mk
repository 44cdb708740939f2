# The power service for power.kestrel: what a device's product makefile adds
# (include this file from it). The platform's passthrough power HAL is its
# service, android.hardware.power@1.0-service, and the implementation it
# loads, android.hardware.power@1.0-impl, which opens the power module
# through the hardware-module loader. The loader takes the module's variant
# from ro.hardware.power first, so the property names ours: it opens
# power.kestrel.so from the vendor libraries' hw/ folder.
PRODUCT_PACKAGES += \
    power.kestrel \
    android.hardware.power@1.0-impl \
    android.hardware.power@1.0-service

# Product properties go to /vendor/build.prop on this release.
PRODUCT_PROPERTY_OVERRIDES += \
    ro.hardware.power=kestrel
