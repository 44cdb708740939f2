# The power service for power.kestrel: what a device's board configuration
# adds (include this file from it). The service's manifest entry joins the
# device's manifest; our policy joins the vendor policy.
KESTREL_POWER_DEVICE_DIR := $(patsubst %/,%,$(dir $(lastword $(MAKEFILE_LIST))))

DEVICE_MANIFEST_FILE += $(KESTREL_POWER_DEVICE_DIR)/manifest.xml
BOARD_VENDOR_SEPOLICY_DIRS += $(KESTREL_POWER_DEVICE_DIR)/../sepolicy
