// The service tool: lists the services of the service manager, checks one,
// or calls one with a request parcel built from the command line.
#ifndef SERVICE_SERVICE_H
#define SERVICE_SERVICE_H

#include <stdint.h>

#include "platform_binder.h"

// Exit statuses of the tool.
enum {
    SERVICE_EXIT_OK = 0,
    SERVICE_EXIT_USAGE = 10,       // usage error, unknown command or service, bad call argument
    SERVICE_EXIT_NO_MANAGER = 20,  // no service manager
};

// Runs the tool once; returns the exit status.
int service_main(int argc, char **argv);

enum CallArgsError {
    CALL_ARGS_OK,
    CALL_ARGS_NO_INTEGER,      // "i32" was the last word
    CALL_ARGS_NO_STRING,       // "s16" was the last word
    CALL_ARGS_UNKNOWN_OPTION,  // argv[word] is no argument group
};

struct CallArgsResult {
    CallArgsError error;
    int word;  // index of the word the error is about
};

// Appends one item per argument group of argv[first..argc) to data, in
// order, until the words run out or a word is in error; the items written
// before an error stay in the parcel.
CallArgsResult service_write_call_args(android::Parcel *data, int argc, const char *const *argv,
                                       int first);

// Decimal text to int32 as atoi reads it (leading white space, a sign, the
// digits up to the first other character; 0 for no digits). Values outside
// the int32 range saturate.
int32_t service_atoi(const char *text);

// One character per UTF-16 unit: a unit below 128 is itself, a unit of 128 or
// above repeats the character before it ('?' when it is the first unit).
android::String8 service_ascii_form(const android::String16 &text);

#endif  // SERVICE_SERVICE_H
