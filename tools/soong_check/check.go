// The whole check: Soong evaluates the tree under each setting, and each
// finding is given once, with the settings it shows under if not all.
package main

import (
	"fmt"
	"path/filepath"
	"strings"
)

// Finding is one error of Soong or one problem with its result.
type Finding struct {
	Text     string   // "file:line[:column]: message"
	Settings []string // the settings it shows under
}

// Summary describes a run that found nothing.
type Summary struct {
	Variants  map[string][]string // setting -> "module variant" entries
	Installed map[string][]string // setting -> installed paths
	// What each module builds without the vendor build settings.
	Modules map[string]*ModuleReport
}

// Check evaluates the tree with and without the vendor build settings.
func Check(tree Tree, facts *Facts, buildDir string) ([]Finding, *Summary, error) {
	table, tableErr := ReadInstallTable(tree)
	var findings []Finding
	index := map[string]int{}
	add := func(text, setting string) {
		if i, seen := index[text]; seen {
			findings[i].Settings = append(findings[i].Settings, setting)
			return
		}
		index[text] = len(findings)
		findings = append(findings, Finding{Text: text, Settings: []string{setting}})
	}
	if tableErr != nil {
		add(tableErr.Error(), "all")
	}
	summary := &Summary{Variants: map[string][]string{}, Installed: map[string][]string{}}
	for _, settings := range allSettings {
		dir := filepath.Join(buildDir, strings.NewReplacer(" ", "-", "=", "-").Replace(settings.Name))
		if err := prepareBuildDir(dir); err != nil {
			return nil, nil, err
		}
		e := Evaluate(tree, settings, dir)
		for _, err := range e.Errors {
			add(err.Error(), settings.Name)
		}
		if len(e.Errors) > 0 {
			continue
		}
		problems, installed, reports := Judge(e, tree, facts)
		if !settings.Vndk {
			summary.Modules = reports
		}
		if tableErr == nil {
			problems = append(problems, JudgeInstalls(installed, table)...)
		}
		for _, problem := range problems {
			add(problem.String(), settings.Name)
		}
		for _, m := range ourModules(e, tree) {
			summary.Variants[settings.Name] = append(summary.Variants[settings.Name], m.name+" "+m.variant)
		}
		for _, file := range installed {
			summary.Installed[settings.Name] = append(summary.Installed[settings.Name], file.Path)
		}
	}
	return findings, summary, nil
}

// Line gives a finding as the check prints it.
func (f Finding) Line() string {
	if len(f.Settings) == len(allSettings) || f.Settings[0] == "all" {
		return "FAIL " + f.Text
	}
	return fmt.Sprintf("FAIL %s (%s)", f.Text, strings.Join(f.Settings, "; "))
}
