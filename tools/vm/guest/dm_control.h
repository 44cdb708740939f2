// Device-mapper devices made and driven through the kernel's ioctls on
// "/dev/mapper/control" (the guest has no dmsetup): a table of one target over
// the whole new device, messages to that target, removal.
#ifndef KESTREL_TOOLS_VM_GUEST_DM_CONTROL_H
#define KESTREL_TOOLS_VM_GUEST_DM_CONTROL_H

#include <stdint.h>

#include <string>

// Creates device name with one target of type over sectors 0..sectors-1 (params
// as in a dmsetup table line) and resumes it; *node is its "/dev/dm-N". 0 or -1
// with *error set.
int dm_create(const char *name, const char *type, uint64_t sectors, const char *params,
              std::string *node, std::string *error);
// Sends text to the target at sector 0 of name (dmsetup message NAME 0 TEXT).
int dm_message(const char *name, const char *text, std::string *error);
int dm_remove(const char *name, std::string *error);
// The size of a block device in 512-byte sectors, or -1.
int64_t dm_device_sectors(const char *path);

#endif  // KESTREL_TOOLS_VM_GUEST_DM_CONTROL_H
