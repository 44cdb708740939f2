// Planted faults, one per case, in Soong's view of the checkout (the files
// are edited in memory; the checkout is not touched): each must fail with
// Soong's message, or this check's, naming the file and line, and only under
// the settings that show it. The unchanged tree must pass.
//
// Run by tools/run-tests platform (which gives the Go settings: GOPATH mode
// against /usr/share/gocode, offline), after tools/check-platform-files has
// written the CMake build's facts:
//
//	go test ./tools/soong_check -args -facts build/platform/cmake-facts.json
package main

import (
	"flag"
	"regexp"
	"strings"
	"testing"
)

var factsFlag = flag.String("facts", "", "the CMake build's facts, as tools/check-platform-files writes them")

// The checkout, seen from this folder (go test runs in it).
const checkoutTop = "../.."

type plantedFault struct {
	name string
	file string
	old  string // the text replaced; "" appends new to the file
	new  string
	want string // a regular expression one finding must match
	// The settings the finding must show under: "" for all, else one name.
	only string
}

var vndkOnly = allSettings[1].Name

var plantedFaults = []plantedFault{
	{name: "unchanged tree"},
	{
		name: "misspelt property",
		file: "compass/Android.bp", old: "export_include_dirs:", new: "export_include_dir:",
		want: `^compass/Android.bp:\d+:\d+: unrecognized property "export_include_dir"$`,
	},
	{
		name: "value of the wrong type",
		file: "power/Android.bp", old: `cflags: ["-fvisibility=hidden"],`, new: `cflags: "-fvisibility=hidden",`,
		want: `^power/Android.bp:\d+:\d+: can't assign string value to list property "cflags"$`,
	},
	{
		name: "unknown module type",
		file: "fusion/Android.bp", old: "cc_library_static {", new: "cc_libary_static {",
		want: `^fusion/Android.bp:\d+:\d+: unrecognized module type "cc_libary_static"$`,
	},
	{
		name: "missing source",
		file: "daemon/Android.bp", old: `srcs: ["main.cpp"],`, new: `srcs: ["mian.cpp"],`,
		want: `^daemon/Android.bp:\d+:\d+: module "fusiond" .*: module source path "daemon/mian.cpp" does not exist$`,
	},
	{
		name: "missing version script",
		file: "power/Android.bp", old: `version_script: "exports.map",`, new: `version_script: "export.map",`,
		want: `^power/Android.bp:\d+:\d+: module "power.kestrel" .*"power/export.map" does not exist$`,
	},
	{
		name: "missing rc file",
		file: "daemon/Android.bp", old: `init_rc: ["fusiond.rc"],`, new: `init_rc: ["fusion.rc"],`,
		want: `^daemon/Android.bp:\d+:\d+: module "fusiond" .*"daemon/fusion.rc" does not exist$`,
	},
	{
		name: "missing include folder",
		file: "compass/Android.bp", old: `export_include_dirs: ["include"],`, new: `export_include_dirs: ["includes"],`,
		want: `^compass/Android.bp:\d+:\d+: module "libkestrel_compass" .*"compass/includes" does not exist$`,
	},
	{
		name: "undefined library",
		file: "power/Android.bp", old: `shared_libs: ["liblog"],`, new: `shared_libs: ["libllog"],`,
		want: `^power/Android.bp:\d+:\d+: "power.kestrel" depends on undefined module "libllog"$`,
	},
	{
		name: "vendor module linking a system-only library",
		file: "compass/Android.bp", old: "    vendor: true,\n", new: "",
		want: `^daemon/Android.bp:\d+:\d+: dependency "libkestrel_compass" of "libkestrel_fusiond_core" missing variant`,
		only: vndkOnly,
	},
	{
		name: "system module linking a vendor-only library",
		file: "service/Android.bp", old: `header_libs: ["kestrel_platform_api_headers"],`,
		new:  `header_libs: ["kestrel_platform_api_headers", "libkestrel_float_to_int32_headers"],`,
		want: `^service/Android.bp:\d+:\d+: dependency "libkestrel_float_to_int32_headers" of "kestrel_service" missing variant`,
		only: vndkOnly,
	},
	{
		name: "module named as one of the platform's",
		file: "service/Android.bp", old: `name: "kestrel_service",`, new: `name: "service",`,
		// Either definition may be the one Soong parses first.
		want: `(?s)^(service/Android.bp:\d+:\d+: module "service" already defined|` +
			`frameworks/native/cmds/service/Android.bp:\d+:\d+: module "service" already defined.*service/Android.bp:\d+:\d+ <-- previous)`,
	},
	{
		name: "daemon on the system partition",
		file: "daemon/Android.bp", old: "    vendor: true,\n    srcs: [\"main.cpp\"],", new: "    srcs: [\"main.cpp\"],",
		want: `^daemon/Android.bp:\d+: module "fusiond" installs /system/bin/fusiond, which the table in tools/platform_files/README.md`,
		only: allSettings[0].Name,
	},
	{
		name: "version script left off the link",
		file: "power/Android.bp", old: "    version_script: \"exports.map\",\n", new: "",
		want: `^power/Android.bp:\d+: module "power.kestrel" variant ".*": links with version script \(none\), not with power/exports.map`,
	},
	{
		name: "contraction allowed in a module's own flags",
		file: "power/Android.bp", old: `cflags: ["-fvisibility=hidden"],`, new: `cflags: ["-fvisibility=hidden", "-ffp-contract=fast"],`,
		want: `^power/Android.bp:\d+: module "power.kestrel": -ffp-contract=fast allows floating-point results to change$`,
	},
	{
		name: "fast math in a module's own flags",
		file: "daemon/Android.bp", old: `srcs: ["main.cpp"],`, new: `srcs: ["main.cpp"],
    cflags: ["-ffast-math"],`,
		want: `^daemon/Android.bp:\d+: module "fusiond": -ffast-math allows floating-point results to change$`,
	},
	{
		name: "arch-specific flags in the defaults",
		file: "Android.bp", old: `cpp_std: "c++17",`, new: `cpp_std: "c++17",
    arch: {
        arm: {
            cflags: ["-funsafe-math-optimizations"],
        },
    },`,
		want: `^compass/Android.bp:\d+: module "libkestrel_compass": -funsafe-math-optimizations allows floating-point`,
	},
	{
		name: "warning that is an error taken back",
		file: "power/Android.bp", old: `cflags: ["-fvisibility=hidden"],`, new: `cflags: ["-fvisibility=hidden", "-Wno-double-promotion"],`,
		want: `^power/Android.bp:\d+: module "power.kestrel": -Wno-double-promotion comes after -Werror=double-promotion and undoes it$`,
	},
	{
		name: "a floating-point model that contracts (clang 14: -ffp-model=precise is -ffp-contract=on)",
		file: "compass/Android.bp", old: `header_libs: ["libkestrel_float_to_int32_headers"],`,
		new:  `header_libs: ["libkestrel_float_to_int32_headers"], cflags: ["-ffp-model=precise"],`,
		want: `^compass/Android.bp:\d+: module "libkestrel_compass": -ffp-model=precise allows floating-point results to change$`,
	},
	{
		name: "denormals flushed",
		file: "power/Android.bp", old: `cflags: ["-fvisibility=hidden"],`, new: `cflags: ["-fvisibility=hidden", "-fdenormal-fp-math=preserve-sign"],`,
		want: `^power/Android.bp:\d+: module "power.kestrel": -fdenormal-fp-math=preserve-sign allows floating-point results to change$`,
	},
	{
		name: "every warning switched off",
		file: "power/Android.bp", old: `cflags: ["-fvisibility=hidden"],`, new: `cflags: ["-fvisibility=hidden", "-Wno-everything"],`,
		want: `^power/Android.bp:\d+: module "power.kestrel": -Wno-everything switches off warnings that the defaults make errors$`,
	},
	{
		name: "warnings no longer errors",
		file: "daemon/Android.bp", old: `srcs: ["main.cpp"],`, new: `srcs: ["main.cpp"],
    cflags: ["-Wno-error"],`,
		want: `^daemon/Android.bp:\d+: module "fusiond": -Wno-error switches off warnings that the defaults make errors$`,
	},
	{
		name: "another C++ standard",
		file: "Android.bp", old: `cpp_std: "c++17",`, new: `cpp_std: "gnu++17",`,
		want: `^fusion/Android.bp:\d+: module "libkestrel_fusion": compiles to -std=gnu\+\+17, not to -std=c\+\+17 as the CMake build does$`,
	},
}

func plant(t *testing.T, tree Tree, fault plantedFault) Tree {
	planted := tree.Clone()
	if fault.file == "" {
		return planted
	}
	text, ok := planted[fault.file]
	if !ok {
		t.Fatalf("%s: no file %s", fault.name, fault.file)
	}
	if fault.old == "" {
		planted[fault.file] = append(append([]byte(nil), text...), fault.new...)
		return planted
	}
	if !strings.Contains(string(text), fault.old) {
		t.Fatalf("%s: %s no longer holds %q", fault.name, fault.file, fault.old)
	}
	planted[fault.file] = []byte(strings.Replace(string(text), fault.old, fault.new, 1))
	return planted
}

func TestPlantedFaults(t *testing.T) {
	if *factsFlag == "" {
		t.Fatal("-facts is wanted: run tools/check-platform-files first, then go test ./tools/soong_check -args -facts build/platform/cmake-facts.json")
	}
	facts, err := ReadFacts(*factsFlag)
	if err != nil {
		t.Fatal(err)
	}
	tree, err := ReadTree(checkoutTop)
	if err != nil {
		t.Fatal(err)
	}
	for _, fault := range plantedFaults {
		fault := fault
		t.Run(fault.name, func(t *testing.T) {
			findings, _, err := Check(plant(t, tree, fault), facts, t.TempDir())
			if err != nil {
				t.Fatal(err)
			}
			var texts []string
			for _, finding := range findings {
				texts = append(texts, finding.Line())
			}
			if fault.want == "" {
				if len(findings) > 0 {
					t.Fatalf("the unchanged tree fails:\n%s", strings.Join(texts, "\n"))
				}
				return
			}
			// A message that names the variant differs between the
			// settings: every matching finding counts.
			want := regexp.MustCompile(fault.want)
			shows := map[string]bool{}
			for _, finding := range findings {
				if want.MatchString(finding.Text) {
					for _, setting := range finding.Settings {
						shows[setting] = true
					}
				}
			}
			for _, settings := range allSettings {
				wanted := fault.only == "" || fault.only == settings.Name
				if shows[settings.Name] != wanted {
					t.Errorf("%s: shown %v, wanted %v; found:\n%s", settings.Name, shows[settings.Name], wanted,
						strings.Join(texts, "\n"))
				}
			}
		})
	}
}
