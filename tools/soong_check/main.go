// soong_check: the build files evaluated by the platform's own build system
// (Soong, from Debian), with the platform's modules stood in for, on an ARMv7
// device with and without the vendor build settings. Every failure names a
// file and line; the exit status is 1 if there is any.
//
// Usage: soong_check -top CHECKOUT -facts FACTS.json -build DIR [-modules OUT.json] [-v]
// (FACTS.json is written by tools/check-platform-files from the CMake build.)
package main

import (
	"encoding/json"
	"flag"
	"fmt"
	"os"
	"sort"
)

func main() {
	// Soong clears the environment when it starts: all settings are flags.
	top := flag.String("top", "", "the checkout")
	factsFile := flag.String("facts", "", "what the CMake build compiles and links with (JSON)")
	buildDir := flag.String("build", "", "a folder for Soong's own files")
	verbose := flag.Bool("v", false, "list the variants and installed files")
	modulesOut := flag.String("modules", "", "write what each module builds here (JSON)")
	flag.Parse()
	if *top == "" || *factsFile == "" || *buildDir == "" || flag.NArg() != 0 {
		fmt.Fprintln(os.Stderr, "usage: soong_check -top CHECKOUT -facts FACTS.json -build DIR [-v]")
		os.Exit(2)
	}
	facts, err := ReadFacts(*factsFile)
	if err != nil {
		fmt.Fprintln(os.Stderr, "soong_check:", err)
		os.Exit(2)
	}
	tree, err := ReadTree(*top)
	if err != nil {
		fmt.Fprintln(os.Stderr, "soong_check:", err)
		os.Exit(2)
	}
	findings, summary, err := Check(tree, facts, *buildDir)
	if err != nil {
		fmt.Fprintln(os.Stderr, "soong_check:", err)
		os.Exit(2)
	}
	for _, finding := range findings {
		fmt.Println(finding.Line())
	}
	if len(findings) > 0 {
		os.Exit(1)
	}
	if *modulesOut != "" {
		data, err := json.MarshalIndent(summary.Modules, "", "  ")
		if err == nil {
			err = os.WriteFile(*modulesOut, append(data, '\n'), 0o644)
		}
		if err != nil {
			fmt.Fprintln(os.Stderr, "soong_check:", err)
			os.Exit(2)
		}
	}
	if *verbose {
		for _, settings := range allSettings {
			fmt.Printf("%s:\n", settings.Name)
			for _, variant := range summary.Variants[settings.Name] {
				fmt.Printf("  builds %s\n", variant)
			}
			installed := append([]string(nil), summary.Installed[settings.Name]...)
			sort.Strings(installed)
			for _, file := range installed {
				fmt.Printf("  installs %s\n", file)
			}
		}
	}
	fmt.Printf("soong_check: %d build files, %d modules, with and without BOARD_VNDK_VERSION: Soong found nothing wrong\n",
		len(tree.BlueprintFiles()), len(summary.Modules))
}
