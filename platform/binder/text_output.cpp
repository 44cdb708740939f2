// The text streams aout and aerr over the C library's stdout and stderr, so
// their output keeps its order with anything else the process prints there.
#include <stdio.h>

#include "binder.h"

namespace android {

namespace {

TextOutput g_out(stdout);
TextOutput g_err(stderr);

}  // namespace

TextOutput &aout = g_out;
TextOutput &aerr = g_err;

TextOutput &TextOutput::operator<<(const char *text) {
    if (text != nullptr) {
        fputs(text, stream_);
    }
    return *this;
}

TextOutput &TextOutput::operator<<(unsigned long value) {
    fprintf(stream_, "%lu", value);
    return *this;
}

TextOutput &endl(TextOutput &out) {
    fputc('\n', out.stream_);
    return out;
}

}  // namespace android
