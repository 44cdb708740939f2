// The argument walk of "call": argument groups to parcel items.
#include <string.h>

#include <vector>

#include "service.h"

using android::Parcel;
using android::String16;

namespace {

constexpr size_t kMaxCategories = 16;  // entries of "categories" that are kept
constexpr int32_t kNullString = -1;    // written in place of an absent string

struct OptionalString {
    bool present = false;
    String16 value;
};

struct Intent {
    OptionalString action;
    OptionalString data;
    OptionalString type;
    int32_t launch_flags = 0;
    OptionalString component;
};

void set_string(OptionalString *field, const char *value) {
    // The platform's String16 takes no null pointer.
    field->present = value != nullptr;
    field->value = field->present ? String16(value) : String16();
}

void write_string_or_null(Parcel *parcel, const OptionalString &field) {
    if (field.present) {
        parcel->writeString16(field.value);
    } else {
        parcel->writeInt32(kNullString);
    }
}

// The categories list is parsed for its form only: none of it is sent.
void split_categories(char *value) {
    const char *entries[kMaxCategories];
    size_t count = 0;
    char *save = nullptr;
    for (char *entry = strtok_r(value, ",", &save); entry != nullptr && count < kMaxCategories;
         entry = strtok_r(nullptr, ",", &save)) {
        entries[count++] = entry;
    }
    (void)entries;
}

// Reads one key=value word into the intent; false, with nothing changed,
// when the word holds no key (empty, or only "=" characters). The word is
// split in a copy so that the caller's argument stays intact.
bool read_intent_word(const char *word, Intent *intent) {
    std::vector<char> copy(word, word + strlen(word) + 1);
    char *save = nullptr;
    const char *key = strtok_r(copy.data(), "=", &save);
    if (key == nullptr) {
        return false;
    }
    char *value = strtok_r(nullptr, "=", &save);
    if (strcmp(key, "action") == 0) {
        set_string(&intent->action, value);
    } else if (strcmp(key, "data") == 0) {
        set_string(&intent->data, value);
    } else if (strcmp(key, "type") == 0) {
        set_string(&intent->type, value);
    } else if (strcmp(key, "launchFlags") == 0) {
        intent->launch_flags = value != nullptr ? service_atoi(value) : 0;
    } else if (strcmp(key, "component") == 0) {
        set_string(&intent->component, value);
    } else if (strcmp(key, "categories") == 0 && value != nullptr) {
        split_categories(value);
    }
    return true;
}

void write_intent(Parcel *parcel, const Intent &intent) {
    write_string_or_null(parcel, intent.action);
    write_string_or_null(parcel, intent.data);
    write_string_or_null(parcel, intent.type);
    parcel->writeInt32(intent.launch_flags);
    write_string_or_null(parcel, intent.component);
    parcel->writeInt32(0);  // the categories never reach the parcel
    parcel->writeInt32(-1);
}

}  // namespace

CallArgsResult service_write_call_args(Parcel *data, int argc, const char *const *argv, int first) {
    int i = first;
    while (i < argc) {
        const int at = i++;
        const char *word = argv[at];
        if (strcmp(word, "i32") == 0) {
            if (i >= argc) {
                return {CALL_ARGS_NO_INTEGER, at};
            }
            data->writeInt32(service_atoi(argv[i++]));
        } else if (strcmp(word, "s16") == 0) {
            if (i >= argc) {
                return {CALL_ARGS_NO_STRING, at};
            }
            data->writeString16(String16(argv[i++]));
        } else if (strcmp(word, "null") == 0) {
            data->writeStrongBinder(nullptr);
        } else if (strcmp(word, "intent") == 0) {
            Intent intent;
            while (i < argc && read_intent_word(argv[i], &intent)) {
                ++i;
            }
            write_intent(data, intent);
        } else {
            return {CALL_ARGS_UNKNOWN_OPTION, at};
        }
    }
    return {CALL_ARGS_OK, argc};
}
