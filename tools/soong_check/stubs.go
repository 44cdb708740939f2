// Stand-ins for the platform modules our build files name, declared where
// and as the platform of version 10 declares them: what matters to Soong is
// the name and who may link it (system only, vendor too, or the vendor's
// stable interface), not the sources, which a check needs none of.
package main

// platformStubs maps a build file of the platform's tree to its stand-in.
var platformStubs = map[string]string{
	// The log library belongs to the platform's own low-level libraries that
	// vendor code links through a stable stub (LL-NDK): system modules link
	// the library, vendor modules its stub.
	"system/core/liblog/Android.bp": `
cc_library {
    name: "liblog",
}

llndk_library {
    name: "liblog",
    symbol_file: "liblog.map.txt",
}
`,
	// libutils is in the vendor's own set of system libraries (VNDK), in the
	// part that system processes may load into vendor code too (VNDK-SP).
	"system/core/libutils/Android.bp": `
cc_library {
    name: "libutils",
    vendor_available: true,
    vndk: {
        enabled: true,
        support_system_process: true,
    },
}
`,
	// libbinder is in the VNDK; its vendor variant talks to the vendor's
	// own binder device, so a vendor module may link it but does not reach
	// the platform's service manager with it.
	"frameworks/native/libs/binder/Android.bp": `
cc_library_shared {
    name: "libbinder",
    vendor_available: true,
    vndk: {
        enabled: true,
    },
}
`,
	// The platform's own service tool (/system/bin/service): its name is
	// taken, so a module of ours may not use it.
	"frameworks/native/cmds/service/Android.bp": `
cc_binary {
    name: "service",
}
`,
	// The hardware-module headers, available to system and vendor modules.
	"hardware/libhardware/Android.bp": `
cc_library_headers {
    name: "libhardware_headers",
    vendor_available: true,
}
`,
}

// platformStubFiles are the other files the stand-ins name, and those the
// test context's own toolchain and C library modules (added to the top build
// file) name, which must exist now that missing paths are errors.
var platformStubFiles = []string{
	"system/core/liblog/liblog.map.txt",
	"libc.map.txt",
	"libm.map.txt",
	"libdl.map.txt",
	"prebuilts/ndk/current/sources/cxx-stl/llvm-libc++/libs/libc++_shared.so",
}
