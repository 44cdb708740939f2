// Judging Soong's result for our modules: the variants it builds, where it
// installs them (against the README's table), the version scripts on the link
// lines (against the CMake build) and the flags of every compile.
package main

import (
	"errors"
	"fmt"
	"path"
	"sort"
	"strings"

	"android/soong/android"

	"github.com/google/blueprint"
)

// The product folder of Soong's test configuration, below its build folder.
const productDir = "target/product/test_device/"

// The ninja rules of a C/C++ compile and of a link.
const (
	compileRule = "g.cc.cc"
	linkRule    = "g.cc.ld"
)

var cxxSuffixes = []string{".cpp", ".cc", ".cxx"}

// Problem is one finding, at a place in a file ("file:line:column").
type Problem struct {
	Where   string
	Message string
}

func (p Problem) String() string { return p.Where + ": " + p.Message }

// ourModule is one variant of a module defined in our tree.
type ourModule struct {
	module  blueprint.Module
	name    string
	variant string
	where   string
}

// position gives where Soong says a module is defined.
func position(ctx *blueprint.Context, module blueprint.Module) (string, int) {
	var located *blueprint.BlueprintError
	if errors.As(ctx.ModuleErrorf(module, "here"), &located) {
		return located.Pos.Filename, located.Pos.Line
	}
	return "", 0
}

// ourModules lists the variants of the modules defined in the tree's build
// files (not the platform's stand-ins nor the test context's own modules,
// which it appends to the top build file).
func ourModules(e *Evaluation, tree Tree) []ourModule {
	ctx := e.Ctx.Context.Context
	topLines := strings.Count(string(tree[blueprintFile]), "\n") + 1
	var found []ourModule
	ctx.VisitAllModules(func(module blueprint.Module) {
		file, line := position(ctx, module)
		if _, mine := tree[file]; !mine || (file == blueprintFile && line > topLines) {
			return
		}
		found = append(found, ourModule{
			module:  module,
			name:    ctx.ModuleName(module),
			variant: ctx.ModuleSubDir(module),
			where:   fmt.Sprintf("%s:%d", file, line),
		})
	})
	sort.Slice(found, func(i, j int) bool {
		if found[i].name != found[j].name {
			return found[i].name < found[j].name
		}
		return found[i].variant < found[j].variant
	})
	return found
}

// builds gives the statements of one rule whose outputs lie below prefix.
func (n *Ninja) buildsBelow(rule, prefix string) []*Build {
	var found []*Build
	for _, build := range n.Builds {
		if build.Rule == rule && len(build.Outputs) > 0 && strings.HasPrefix(build.Outputs[0], prefix) {
			found = append(found, build)
		}
	}
	return found
}

func isCxx(source string) bool {
	for _, suffix := range cxxSuffixes {
		if strings.HasSuffix(source, suffix) {
			return true
		}
	}
	return false
}

// Installed is one file Soong installs, and the module that installs it.
type Installed struct {
	Path   string
	Module ourModule
}

// ModuleReport is what Soong builds of one module, for the checks that
// compare it with the CMake build (tools/check-platform-files).
type ModuleReport struct {
	File        string   `json:"file"`
	Line        int      `json:"line"`
	Type        string   `json:"type"`
	Sources     []string `json:"sources"`
	IncludeDirs []string `json:"include_dirs"`
	// The -D flags its build files give its compiles ("NAME" or
	// "NAME=VALUE"), of every variant.
	Defines  []string `json:"defines"`
	Installs []string `json:"installs"`
}

// includeDirs gives the folders of the tree a compile searches (-I).
func includeDirs(flags []string, tree Tree) []string {
	var dirs []string
	for _, flag := range flags {
		if !strings.HasPrefix(flag, "-I") {
			continue
		}
		dir := path.Clean(strings.TrimPrefix(flag, "-I"))
		for file := range tree {
			if strings.HasPrefix(file, dir+"/") || (dir == "." && !strings.Contains(file, "/")) {
				dirs = append(dirs, dir)
				break
			}
		}
	}
	return dirs
}

func addUnique(list []string, items ...string) []string {
	for _, item := range items {
		found := false
		for _, have := range list {
			found = found || have == item
		}
		if !found {
			list = append(list, item)
		}
	}
	return list
}

// Judge checks one evaluation that gave no errors; it gives the problems,
// the files installed and what each module builds.
func Judge(e *Evaluation, tree Tree, facts *Facts) ([]Problem, []Installed, map[string]*ModuleReport) {
	reports := map[string]*ModuleReport{}
	ctx := e.Ctx.Context.Context
	var problems []Problem
	var installed []Installed
	product := path.Join(e.BuildDir, productDir) + "/"
	said := map[Problem]bool{}
	for _, m := range ourModules(e, tree) {
		say := func(format string, args ...interface{}) {
			problems = append(problems, Problem{m.where, fmt.Sprintf("module %q variant %q: ", m.name, m.variant) +
				fmt.Sprintf(format, args...)})
		}
		report := reports[m.name]
		if report == nil {
			file, line := position(ctx, m.module)
			report = &ModuleReport{File: file, Line: line, Type: ctx.ModuleType(m.module),
				Sources: []string{}, IncludeDirs: []string{}, Defines: []string{}, Installs: []string{}}
			reports[m.name] = report
		}
		var partition string
		for _, output := range e.Ctx.ModuleForTests(m.name, m.variant).AllOutputs() {
			if strings.HasPrefix(output, product) {
				file := "/" + strings.TrimPrefix(output, product)
				installed = append(installed, Installed{file, m})
				report.Installs = addUnique(report.Installs, file)
				partition = strings.SplitN(strings.TrimPrefix(file, "/"), "/", 2)[0]
			}
		}
		if base, ok := m.module.(android.Module); ok && len(base.InitRc()) > 0 {
			if partition == "" {
				say("has an init_rc but installs nothing")
			}
			for _, rc := range base.InitRc() {
				// The platform installs init_rc files into etc/init of the
				// module's own partition.
				installed = append(installed, Installed{"/" + path.Join(partition, "etc/init", rc.Base()), m})
			}
		}
		vendorVariant := strings.HasPrefix(m.variant, "android_vendor.")
		if partition != "" && e.Settings.Vndk && vendorVariant != (partition == "vendor") {
			say("installs on %s but is built as a %s module", partition,
				map[bool]string{true: "vendor", false: "system"}[vendorVariant])
		}

		intermediates := path.Join(e.BuildDir, ".intermediates", ctx.ModuleDir(m.module), m.name, m.variant) + "/"
		compiles := e.Ninja.buildsBelow(compileRule, intermediates)
		switch ctx.ModuleType(m.module) {
		case "cc_library_static", "cc_library_shared", "cc_library", "cc_binary":
			if len(compiles) == 0 {
				say("Soong compiles nothing for it")
			}
		}
		for _, compile := range compiles {
			flags, err := e.Ninja.Expand(compile, "cFlags")
			if err != nil {
				say("%v", err)
				continue
			}
			own, err := e.Ninja.ExpandOwn(compile, "cFlags")
			if err != nil {
				say("%v", err)
				continue
			}
			for _, flag := range strings.Fields(own) {
				if strings.HasPrefix(flag, "-D") {
					report.Defines = addUnique(report.Defines, strings.TrimPrefix(flag, "-D"))
				}
			}
			source := strings.Join(compile.Inputs, " ")
			report.Sources = append(report.Sources, compile.Inputs...)
			report.IncludeDirs = addUnique(report.IncludeDirs, includeDirs(strings.Fields(flags), tree)...)
			for _, problem := range JudgeFlags(strings.Fields(flags), facts, len(compile.Inputs) == 1 && isCxx(source)) {
				// Said once for all of the module's sources and variants.
				text := Problem{m.where, fmt.Sprintf("module %q: %s", m.name, problem)}
				if !said[text] {
					said[text] = true
					problems = append(problems, text)
				}
			}
		}
		for _, link := range e.Ninja.buildsBelow(linkRule, intermediates) {
			flags, err := e.Ninja.Expand(link, "ldFlags")
			if err != nil {
				say("%v", err)
				continue
			}
			problems = append(problems, judgeVersionScript(m, link, strings.Fields(flags), facts)...)
		}
	}
	return problems, installed, reports
}

const versionScriptFlag = "-Wl,--version-script,"

// judgeVersionScript: a module links with exactly the version script its
// CMake target links with, and none if that has none.
func judgeVersionScript(m ourModule, link *Build, flags []string, facts *Facts) []Problem {
	var scripts []string
	for _, flag := range flags {
		if strings.HasPrefix(flag, versionScriptFlag) {
			scripts = append(scripts, strings.TrimPrefix(flag, versionScriptFlag))
		}
	}
	want, wanted := facts.VersionScripts[m.name]
	prefix := fmt.Sprintf("module %q variant %q: ", m.name, m.variant)
	switch {
	case !wanted && len(scripts) > 0:
		return []Problem{{m.where, prefix + fmt.Sprintf("links with the version script %s, which its CMake target does not",
			strings.Join(scripts, ", "))}}
	case !wanted:
		return nil
	case len(scripts) != 1 || scripts[0] != want:
		return []Problem{{m.where, prefix + fmt.Sprintf("links with version script %s, not with %s as the CMake build does",
			orNothing(scripts), want)}}
	}
	for _, implicit := range link.Implicits {
		if implicit == want {
			return nil
		}
	}
	return []Problem{{m.where, prefix + fmt.Sprintf("its link does not depend on %s", want)}}
}

func orNothing(list []string) string {
	if len(list) == 0 {
		return "(none)"
	}
	return strings.Join(list, ", ")
}

// JudgeInstalls compares what Soong installs with the README's table.
func JudgeInstalls(installed []Installed, table []InstallEntry) []Problem {
	var problems []Problem
	named := map[string]bool{}
	for _, entry := range table {
		named[entry.Path] = true
	}
	byPath := map[string]bool{}
	for _, file := range installed {
		if byPath[file.Path] {
			continue
		}
		byPath[file.Path] = true
		if !named[file.Path] {
			problems = append(problems, Problem{file.Module.where, fmt.Sprintf(
				"module %q installs %s, which the table in %s (%q) does not name",
				file.Module.name, file.Path, installTableFile, installTableHeading)})
		}
	}
	for _, entry := range table {
		if !byPath[entry.Path] {
			problems = append(problems, Problem{fmt.Sprintf("%s:%d", installTableFile, entry.Line),
				fmt.Sprintf("names %s, which no module installs", entry.Path)})
		}
	}
	return problems
}
