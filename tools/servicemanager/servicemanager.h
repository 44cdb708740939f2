// The stand-in service manager: a registry of demo services hosted in the
// manager's own process, reached through the binder stand-in's socket.
#ifndef TOOLS_SERVICEMANAGER_H
#define TOOLS_SERVICEMANAGER_H

#include <stdint.h>

#include <vector>

#include "binder.h"

enum DemoKind {
    DEMO_ECHO,         // answers the descriptor query; echoes every other request
    DEMO_SILENT,       // handles no transaction at all, not even the descriptor query
    DEMO_UNREACHABLE,  // listed, but a lookup finds no binder (as for a service that died)
};

struct DemoService {
    android::String16 name;
    android::String16 descriptor;
    DemoKind kind;
};

// Register services in list order; a service's handle is its position plus
// one. Names are UTF-8. Echo services added by name answer the descriptor
// query with "kestrel.demo.IEcho".
void registry_add_echo(const char *name);
void registry_add_silent(const char *name);
void registry_add_unreachable(const char *name);
// The three services of --demo: "demo.echo", "demo.café", "demo.silent".
void registry_add_demo_set();

// Handles one transaction addressed to handle; writes a log line on stdout
// for each transaction a service receives.
android::status_t registry_dispatch(uint32_t handle, uint32_t code, uint32_t flags,
                                    const android::Parcel &data, android::Parcel *reply);

// Answers a transaction sent to a demo service.
android::status_t demo_transact(const DemoService &service, uint32_t code,
                                const android::Parcel &data, android::Parcel *reply);

#endif  // TOOLS_SERVICEMANAGER_H
