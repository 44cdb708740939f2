// Layout probe: the sizes, offsets and values of the platform records and
// constants our code relies on, as one side (the platform's headers with
// KESTREL_DEVICE_BUILD, our stand-ins without) declares them.
//
// Nothing runs: the compiler builds the report as text at compile time into
// the object's section "kestrel_layout", so the same probe serves every target
// machine. tools/device/device-build compiles it both ways for each machine
// and compares the two reports line by line. A field or constant one side
// lacks is reported as "absent" instead of failing the compile, so the
// comparison names it.
#include <stddef.h>
#include <stdint.h>

#include <type_traits>
#include <utility>

#include "platform_binder.h"
#include "platform_power.h"

namespace probe {

constexpr size_t kReportBytes = 8192;

struct Report {
    char text[kReportBytes];
    size_t length;
};

constexpr void put(Report &r, const char *s) {
    while (*s != '\0') {
        r.text[r.length++] = *s++;
    }
}

constexpr void put_number(Report &r, long long value) {
    if (value < 0) {
        put(r, "-");
    }
    unsigned long long v = value < 0 ? 0ull - static_cast<unsigned long long>(value)
                                     : static_cast<unsigned long long>(value);
    char digits[24] = {};
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0) {
        r.text[r.length++] = digits[--n];
    }
}

constexpr void line(Report &r, const char *name, const char *what, long long value) {
    put(r, name);
    put(r, " ");
    put(r, what);
    put(r, " ");
    put_number(r, value);
    put(r, "\n");
}

constexpr void absent(Report &r, const char *name) {
    put(r, name);
    put(r, " absent\n");
}

constexpr void text_line(Report &r, const char *name, const char *value) {
    put(r, name);
    put(r, " \"");
    put(r, value);
    put(r, "\"\n");
}

// A record: its size and alignment.
template <typename T>
constexpr void record(Report &r, const char *name) {
    line(r, name, "size", sizeof(T));
    line(r, name, "align", alignof(T));
}

}  // namespace probe

using probe::Report;

// Offset and size of a field that a record may lack: the two overloads of
// probe_<field> are chosen by whether `T::field` exists.
#define PROBE_FIELD(field)                                                                       \
    template <typename T>                                                                        \
    constexpr auto probe_##field(Report &r, const char *name, int)                               \
        ->decltype(std::declval<T &>().field, void()) {                                          \
        probe::line(r, name, "offset", static_cast<long long>(offsetof(T, field)));              \
        probe::line(r, name, "size", static_cast<long long>(sizeof(std::declval<T &>().field))); \
    }                                                                                            \
    template <typename T>                                                                        \
    constexpr void probe_##field(Report &r, const char *name, long) {                            \
        probe::absent(r, name);                                                                  \
    }

PROBE_FIELD(tag)
PROBE_FIELD(module_api_version)
PROBE_FIELD(hal_api_version)
PROBE_FIELD(id)
PROBE_FIELD(name)
PROBE_FIELD(author)
PROBE_FIELD(methods)
PROBE_FIELD(dso)
PROBE_FIELD(reserved)
PROBE_FIELD(open)
PROBE_FIELD(common)
PROBE_FIELD(init)
PROBE_FIELD(setInteractive)
PROBE_FIELD(powerHint)
PROBE_FIELD(setFeature)
PROBE_FIELD(get_platform_low_power_stats)
PROBE_FIELD(get_number_of_platform_modes)
PROBE_FIELD(get_voter_list)

// A class's member constant (declared by the platform in the class, not at
// namespace scope).
template <typename T>
constexpr auto probe_member_constant(Report &r, const char *name, int)
    -> decltype(T::INTERFACE_TRANSACTION, void()) {
    probe::line(r, name, "value", static_cast<long long>(T::INTERFACE_TRANSACTION));
}
template <typename T>
constexpr void probe_member_constant(Report &r, const char *name, long) {
    probe::absent(r, name);
}

#define FIELD(Record, field) probe_##field<Record>(r, #Record "." #field, 0)

// A constant that is a preprocessor name on both sides.
#define MACRO_NUMBER(NAME) probe::line(r, #NAME, "value", static_cast<long long>(NAME))
#define MACRO_TEXT(NAME) probe::text_line(r, #NAME, NAME)

namespace {

using probe::line;
using probe::record;

constexpr Report build() {
    Report r{};

    record<hw_module_methods_t>(r, "hw_module_methods_t");
    FIELD(hw_module_methods_t, open);

    record<hw_module_t>(r, "hw_module_t");
    FIELD(hw_module_t, tag);
    FIELD(hw_module_t, module_api_version);
    FIELD(hw_module_t, hal_api_version);
    FIELD(hw_module_t, id);
    FIELD(hw_module_t, name);
    FIELD(hw_module_t, author);
    FIELD(hw_module_t, methods);
    FIELD(hw_module_t, dso);
    FIELD(hw_module_t, reserved);

    record<power_module>(r, "power_module");
    FIELD(power_module, common);
    FIELD(power_module, init);
    FIELD(power_module, setInteractive);
    FIELD(power_module, powerHint);
    FIELD(power_module, setFeature);
    FIELD(power_module, get_platform_low_power_stats);
    FIELD(power_module, get_number_of_platform_modes);
    FIELD(power_module, get_voter_list);

    record<power_hint_t>(r, "power_hint_t");
    line(r, "power_hint_t", "signed", std::is_signed<std::underlying_type_t<power_hint_t>>::value);
    // The other enumerators are the stand-in's only if the platform has them
    // too (device-build checks every name a stand-in declares).
    line(r, "POWER_HINT_INTERACTION", "value", POWER_HINT_INTERACTION);

    MACRO_NUMBER(HARDWARE_MODULE_TAG);
    MACRO_NUMBER(HARDWARE_HAL_API_VERSION);
    MACRO_NUMBER(POWER_MODULE_API_VERSION_0_2);
    MACRO_TEXT(POWER_HARDWARE_MODULE_ID);

    probe_member_constant<android::IBinder>(r, "IBinder::INTERFACE_TRANSACTION", 0);
    return r;
}

// Kept in the object (never referenced) for device-build to read.
__attribute__((section("kestrel_layout"), used)) constexpr Report kLayout = build();

}  // namespace
