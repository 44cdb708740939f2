// One evaluation of the build files by Soong's own test context: the
// checkout and the platform's stand-ins as its file system, an ARMv7 device,
// and with or without the vendor build settings. What comes out is Soong's
// errors, or its modules and the ninja file it would hand to the build.
package main

import (
	"bytes"
	"fmt"
	"os"
	"reflect"
	"sort"
	"unsafe"

	"android/soong/android"
	"android/soong/cc"

	"github.com/google/blueprint/proptools"
)

// The vendor build settings of a version-10 device: BOARD_VNDK_VERSION
// current, the platform's VNDK at API level 29.
const (
	boardVndkVersion    = "current"
	platformVndkVersion = "29"
)

// Settings names one way of configuring the device build.
type Settings struct {
	Name string
	Vndk bool // BOARD_VNDK_VERSION set: vendor modules get vendor variants
}

var allSettings = []Settings{
	{Name: "without BOARD_VNDK_VERSION", Vndk: false},
	{Name: "with BOARD_VNDK_VERSION=" + boardVndkVersion, Vndk: true},
}

// Evaluation is what one run of Soong gives.
type Evaluation struct {
	Settings Settings
	Errors   []error
	Ctx      *android.TestContext
	Ninja    *Ninja
	BuildDir string
}

// armv7 is the device's only target: 32-bit ARM with NEON.
var armv7 = android.Target{
	Os:   android.Android,
	Arch: android.Arch{ArchType: android.Arm, ArchVariant: "armv7-a-neon", Abi: []string{"armeabi-v7a"}},
}

// refuseMissingPaths makes a path that is not in the file system an error,
// as it is in a real build: Soong's test configuration lets such paths
// through (its own tests name files they never create) and offers no
// setter, so the switch is turned off in place.
func refuseMissingPaths(config android.Config) {
	field := reflect.ValueOf(config).Field(0).Elem().FieldByName("testAllowNonExistentPaths")
	if !field.IsValid() || field.Kind() != reflect.Bool {
		panic("this Soong has no testAllowNonExistentPaths switch; the check must be adapted")
	}
	*(*bool)(unsafe.Pointer(field.UnsafeAddr())) = false
}

// Evaluate runs Soong over the tree (plus the platform's stand-ins).
func Evaluate(tree Tree, settings Settings, buildDir string) *Evaluation {
	fs := map[string][]byte{}
	for path, data := range tree {
		fs[path] = data
	}
	for path, text := range platformStubs {
		fs[path] = []byte(text)
	}
	for _, path := range platformStubFiles {
		fs[path] = nil
	}
	// The top build file is handed over apart: Soong's test configuration
	// appends the toolchain's and C library's modules to it.
	top := string(fs[blueprintFile])
	delete(fs, blueprintFile)
	// The platform's files first, as a device tree lists them before ours
	// (Blueprint parses them in parallel all the same, so which of two
	// definitions of a name it calls the first is not fixed).
	var files []string
	for path := range platformStubs {
		files = append(files, path)
	}
	sort.Strings(files)
	files = append(files, tree.BlueprintFiles()...)

	config := cc.TestConfig(buildDir, android.Android, nil, top, fs)
	config.Targets[android.Android] = []android.Target{armv7}
	config.AndroidFirstDeviceTarget = armv7
	config.TestProductVariables.DeviceArch = proptools.StringPtr("arm")
	config.TestProductVariables.DeviceArchVariant = proptools.StringPtr("armv7-a-neon")
	config.TestProductVariables.DeviceSecondaryArch = nil
	config.TestProductVariables.DeviceSecondaryArchVariant = nil
	config.TestProductVariables.Platform_vndk_version = proptools.StringPtr(platformVndkVersion)
	if settings.Vndk {
		config.TestProductVariables.DeviceVndkVersion = proptools.StringPtr(boardVndkVersion)
	}
	refuseMissingPaths(config)

	ctx := cc.CreateTestContext()
	ctx.Register(config)
	result := &Evaluation{Settings: settings, Ctx: ctx, BuildDir: buildDir}
	if _, errs := ctx.ParseFileList(".", files); len(errs) > 0 {
		result.Errors = errs
		return result
	}
	if _, errs := ctx.PrepareBuildActions(config); len(errs) > 0 {
		result.Errors = errs
		return result
	}
	var ninja bytes.Buffer
	if err := ctx.Context.Context.WriteBuildFile(&ninja); err != nil {
		result.Errors = []error{fmt.Errorf("writing the ninja file: %w", err)}
		return result
	}
	parsed, err := ParseNinja(ninja.Bytes())
	if err != nil {
		result.Errors = []error{fmt.Errorf("reading Soong's ninja file: %w", err)}
		return result
	}
	result.Ninja = parsed
	return result
}

// prepareBuildDir makes the folder Soong writes its environment file into.
func prepareBuildDir(dir string) error {
	return os.MkdirAll(dir, 0o755)
}
