// The built file as the platform's loader sees it: its dynamic symbols and
// libraries, and the module record at load time.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "power_kestrel.h"

namespace {

// When error is set the sets and the list are empty, so a caller must check error before comparing
// them.
struct DynamicInfo {
    std::set<std::string> defined;    // global or weak symbols the file provides
    std::set<std::string> undefined;  // symbols it imports
    std::set<std::string> objects;    // defined data symbols
    std::vector<std::string> needed;  // DT_NEEDED libraries
    std::string error;
};

// Reads .dynsym and .dynamic of a little-endian ELF file of either class.
template <typename Ehdr, typename Shdr, typename Sym, typename Dyn>
DynamicInfo ReadDynamic(const std::vector<char> &file) {
    DynamicInfo info;
    // Compares by subtraction so that off + len cannot wrap: in a 100-byte file, off 90 with len
    // 20 passes the first test and fails the second, because 20 > 10.
    auto in_file = [&](size_t off, size_t len) {
        return off <= file.size() && len <= file.size() - off;
    };
    if (!in_file(0, sizeof(Ehdr))) {
        info.error = "truncated ELF header";
        return info;
    }
    Ehdr eh;
    memcpy(&eh, file.data(), sizeof eh);
    std::vector<Shdr> sections(eh.e_shnum);
    // The whole table is copied as an array of Shdr, so the entry size in the file must equal the
    // struct's; another size would misread each header after the first.
    if (eh.e_shentsize != sizeof(Shdr) || !in_file(eh.e_shoff, sizeof(Shdr) * eh.e_shnum)) {
        info.error = "bad section header table";
        return info;
    }
    memcpy(sections.data(), file.data() + eh.e_shoff, sizeof(Shdr) * eh.e_shnum);
    // Looks up a name by its offset in a string table. A string without a terminator ends at the
    // end of the file, and an offset outside the file gives a visible marker instead of a dropped
    // name.
    auto string_at = [&](const Shdr &strtab, size_t index) {
        const size_t off = strtab.sh_offset + index;
        if (!in_file(off, 1)) {
            return std::string("<bad string>");
        }
        return std::string(file.data() + off, strnlen(file.data() + off, file.size() - off));
    };
    for (const Shdr &sh : sections) {
        // For both section types read below, sh_link is the index of their string table. Sections
        // without a link hold 0, which is a valid index, so they pass here and are ignored by
        // type. A section that fails the check is skipped without setting error.
        if (sh.sh_link >= sections.size() || !in_file(sh.sh_offset, sh.sh_size)) {
            continue;
        }
        const Shdr &strtab = sections[sh.sh_link];
        if (sh.sh_type == SHT_DYNSYM) {
            // Stops before a partial last entry: a 72-byte section of 24-byte symbols is read at
            // offsets 0, 24 and 48.
            for (size_t off = sh.sh_offset; off + sizeof(Sym) <= sh.sh_offset + sh.sh_size;
                 off += sizeof(Sym)) {
                Sym sym;
                memcpy(&sym, file.data() + off, sizeof sym);
                // st_info holds the binding in its high four bits and the type in its low four:
                // 0x11 is a global (1) data object (1).
                const unsigned bind = sym.st_info >> 4;
                const unsigned type = sym.st_info & 0xf;
                const std::string name = string_at(strtab, sym.st_name);
                // The first entry of a symbol table is the null symbol, whose name is empty; it
                // must not count as an import.
                if (name.empty() || bind == STB_LOCAL) {
                    continue;
                }
                if (sym.st_shndx == SHN_UNDEF) {
                    info.undefined.insert(name);
                } else {
                    info.defined.insert(name);
                    if (type == STT_OBJECT) {
                        info.objects.insert(name);
                    }
                }
            }
        } else if (sh.sh_type == SHT_DYNAMIC) {
            for (size_t off = sh.sh_offset; off + sizeof(Dyn) <= sh.sh_offset + sh.sh_size;
                 off += sizeof(Dyn)) {
                Dyn dyn;
                memcpy(&dyn, file.data() + off, sizeof dyn);
                if (dyn.d_tag == DT_NEEDED) {
                    info.needed.push_back(string_at(strtab, dyn.d_un.d_val));
                }
            }
        }
    }
    return info;
}

// An unreadable path gives an empty buffer and so the same error as a file of another format. The
// size is tested first because both the magic and the class byte lie within the first EI_NIDENT
// bytes.
DynamicInfo ReadDynamicOf(const char *path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
    if (file.size() < EI_NIDENT || memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
        DynamicInfo info;
        info.error = std::string("not an ELF file: ") + path;
        return info;
    }
    if (file[EI_CLASS] == ELFCLASS32) {
        return ReadDynamic<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym, Elf32_Dyn>(file);
    }
    return ReadDynamic<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym, Elf64_Dyn>(file);
}

TEST(PowerModuleFile, IsNamedForTheLoaderAndExportsOnlyHmi) {
    const std::string path = POWER_MODULE_PATH;
    // Without a slash rfind returns npos, and npos + 1 wraps to 0, so the whole string is
    // compared.
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "power.kestrel.so");
    const DynamicInfo info = ReadDynamicOf(POWER_MODULE_PATH);
    ASSERT_EQ(info.error, "");
    // The sets must be equal, so one further exported symbol, such as a helper that lost its
    // hidden visibility, fails the test.
    EXPECT_EQ(info.defined, std::set<std::string>{"HMI"});
    EXPECT_EQ(info.objects, std::set<std::string>{"HMI"});
    // The log call is imported from the platform log library, not carried along.
    EXPECT_EQ(info.undefined.count("__android_log_print"), 1u);
    EXPECT_NE(std::find(info.needed.begin(), info.needed.end(), "liblog.so.0"), info.needed.end());
}

TEST(PowerModuleFile, RecordHoldsItsLoadTimeValues) {
    // RTLD_NOW resolves every function at load, so a missing import fails here and not at the
    // first call.
    void *handle = dlopen(POWER_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    const auto *hmi = static_cast<PowerKestrelModule *>(dlsym(handle, "HMI"));
    ASSERT_NE(hmi, nullptr) << dlerror();
    const hw_module_t &common = hmi->base.common;

    EXPECT_EQ(common.tag, 0x48574D54u);
    EXPECT_EQ(common.module_api_version, 0x0002u);
    EXPECT_EQ(common.hal_api_version, 0x0100u);
    EXPECT_STREQ(common.id, "power");
    EXPECT_STREQ(common.name, "Tessel Power HAL");
    EXPECT_STREQ(common.author, "The Tessel Project");
    ASSERT_NE(common.methods, nullptr);
    EXPECT_EQ(common.methods->open, nullptr);
    EXPECT_EQ(common.dso, nullptr);
    // The count comes from the array itself, so the loop holds for whatever number of reserved
    // words the struct has on this platform.
    for (size_t i = 0; i < sizeof common.reserved / sizeof common.reserved[0]; ++i) {
        EXPECT_EQ(common.reserved[i], 0u) << "reserved word " << i;
    }
    // Each entry point lives in the module itself.
    const void *entries[] = {reinterpret_cast<const void *>(hmi->base.init),
                             reinterpret_cast<const void *>(hmi->base.setInteractive),
                             reinterpret_cast<const void *>(hmi->base.powerHint)};
    for (const void *entry : entries) {
        Dl_info where{};
        // dladdr returns 0 for an address in no loaded object; otherwise dli_fname names the file
        // that contains it. The comparison keeps the slash, so a longer file name with the same
        // ending does not match.
        ASSERT_NE(dladdr(entry, &where), 0);
        EXPECT_STREQ(strrchr(where.dli_fname, '/'), "/power.kestrel.so");
    }
    // A module of interface version 0.2 leaves the later entries empty: the
    // power service calls only what is not null.
    EXPECT_EQ(hmi->base.setFeature, nullptr);
    EXPECT_EQ(hmi->base.get_platform_low_power_stats, nullptr);
    EXPECT_EQ(hmi->base.get_number_of_platform_modes, nullptr);
    EXPECT_EQ(hmi->base.get_voter_list, nullptr);
    // No entry point has been called on this record, so these are the values it was built with.
    EXPECT_EQ(hmi->boostpulse_fd, -1);
    EXPECT_EQ(hmi->boostpulse_warned, 0);
    EXPECT_EQ(hmi->pulse_writers, nullptr);
    auto *lock = const_cast<pthread_mutex_t *>(&hmi->lock);
    // trylock returns an error at once if the mutex is held, where a plain lock would hang the
    // test.
    EXPECT_EQ(pthread_mutex_trylock(lock), 0) << "the lock is not free at load";
    pthread_mutex_unlock(lock);
    // Unloading unmaps the record, so hmi and common must not be used past this point.
    dlclose(handle);
}

}  // namespace
