// Start-up, command dispatch and the three commands of the service tool.
#include "service.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <vector>

using android::aerr;
using android::aout;
using android::defaultServiceManager;
using android::endl;
using android::IBinder;
using android::IServiceManager;
using android::Parcel;
using android::sp;
using android::String16;

namespace {

// '+' makes the C library's getopt stop at the first word that is not an
// option, as POSIX getopt does, so that the words after the command (such as
// the "-5" of "i32 -5") are left to the command.
constexpr char kOptionString[] = "+h?";

constexpr char kUsage[] =
    "Usage: service [-h|-?]\n"
    "       service list\n"
    "       service check SERVICE\n"
    "       service call SERVICE CODE [i32 INT | s16 STR] ...\n"
    "Options:\n"
    "   i32: Write the integer INT into the send parcel.\n"
    "   s16: Write the UTF-16 string STR into the send parcel.\n";

// The interface descriptor of a service; empty for a null binder or a
// service that does not answer the query.
String16 query_descriptor(const sp<IBinder> &binder) {
    if (binder == nullptr) {
        return String16();
    }
    Parcel data;
    Parcel reply;
    if (binder->transact(IBinder::INTERFACE_TRANSACTION, data, &reply, 0) != 0) {
        return String16();
    }
    return reply.readString16();
}

int run_check(const sp<IServiceManager> &sm, int argc, char **argv, int first, bool *wants_usage) {
    if (first >= argc) {
        aerr << "service: No service specified for check" << endl;
        *wants_usage = true;
        return SERVICE_EXIT_USAGE;
    }
    const sp<IBinder> service = sm->checkService(String16(argv[first]));
    aout << "Service " << argv[first] << (service == nullptr ? ": not found" : ": found") << endl;
    return SERVICE_EXIT_OK;
}

int run_list(const sp<IServiceManager> &sm) {
    // A vector of UTF-16 names: std::vector here, the platform's own Vector on a device.
    const auto services = sm->listServices();
    aout << "Found " << static_cast<unsigned long>(services.size()) << " services:" << endl;
    for (size_t i = 0; i < services.size(); ++i) {
        const String16 descriptor = query_descriptor(sm->checkService(services[i]));
        aout << static_cast<unsigned long>(i) << "\t"
             << string8_chars(service_ascii_form(services[i])) << ": ["
             << string8_chars(service_ascii_form(descriptor)) << "]" << endl;
    }
    return SERVICE_EXIT_OK;
}

int run_call(const sp<IServiceManager> &sm, int argc, char **argv, int first, bool *wants_usage) {
    if (first >= argc) {
        aerr << "service: No service specified for call" << endl;
        *wants_usage = true;
        return SERVICE_EXIT_USAGE;
    }
    if (first + 1 >= argc) {
        aerr << "service: No code specified for call" << endl;
        *wants_usage = true;
        return SERVICE_EXIT_USAGE;
    }
    const char *name = argv[first];
    const sp<IBinder> service = sm->checkService(String16(name));
    const String16 descriptor = query_descriptor(service);
    const int32_t code = service_atoi(argv[first + 1]);
    if (service == nullptr || descriptor.size() == 0) {
        aerr << "service: Service " << name << " does not exist" << endl;
        return SERVICE_EXIT_USAGE;
    }

    Parcel data;
    Parcel reply;
    data.writeInterfaceToken(descriptor);
    int result = SERVICE_EXIT_OK;
    const CallArgsResult args = service_write_call_args(&data, argc, argv, first + 2);
    if (args.error != CALL_ARGS_OK) {
        if (args.error == CALL_ARGS_NO_INTEGER) {
            aerr << "service: no integer supplied for 'i32'" << endl;
        } else if (args.error == CALL_ARGS_NO_STRING) {
            aerr << "service: no string supplied for 's16'" << endl;
        } else {
            aerr << "service: unknown option " << argv[args.word] << endl;
        }
        result = SERVICE_EXIT_USAGE;
        *wants_usage = true;
    }

    // Sent also after an argument error, with the items written so far; a
    // failed transaction shows in the reply dump.
    service->transact(static_cast<uint32_t>(code), data, &reply, 0);
    aout << "Result: ";
    reply.print(aout, 0);
    aout << endl;
    return result;
}

}  // namespace

int service_main(int argc, char **argv) {
    sp<IServiceManager> sm = defaultServiceManager();
    fflush(stdout);
    if (sm == nullptr) {
        aerr << "service: Unable to get default service manager!" << endl;
        return SERVICE_EXIT_NO_MANAGER;
    }

    // Every option, "-h", "-?" or one getopt does not know (it complains on
    // standard error and returns '?'), asks for the usage text.
    bool wants_usage = false;
    while (getopt(argc, argv, kOptionString) != -1) {
        wants_usage = true;
    }
    if (wants_usage || optind >= argc) {
        aout << kUsage;
        return SERVICE_EXIT_OK;
    }

    int result;
    const char *command = argv[optind];
    if (strcmp(command, "check") == 0) {
        result = run_check(sm, argc, argv, optind + 1, &wants_usage);
    } else if (strcmp(command, "list") == 0) {
        result = run_list(sm);
    } else if (strcmp(command, "call") == 0) {
        result = run_call(sm, argc, argv, optind + 1, &wants_usage);
    } else {
        aerr << "service: Unknown command " << command << endl;
        wants_usage = true;
        result = SERVICE_EXIT_USAGE;
    }
    if (wants_usage) {
        aout << kUsage;
    }
    return result;
}
