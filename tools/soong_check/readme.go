// The README's table of where each file goes, read as the statement of what
// the device build installs: every path it gives for a module must be one
// Soong installs, and every file Soong installs for our modules must be in it.
package main

import (
	"fmt"
	"regexp"
	"strings"
)

const (
	// The document and section that hold the table.
	installTableFile    = "tools/platform_files/README.md"
	installTableHeading = "## Where each file goes"
	// The columns: file, module, installed as, notes.
	moduleColumn    = 1
	installedColumn = 2
)

// An installed path in the table: an absolute path in backquotes.
var installedPath = regexp.MustCompile("`(/[^`]+)`")

// InstallEntry is one path the table names, with the line naming it.
type InstallEntry struct {
	Path string
	Line int
}

// ReadInstallTable gives the installed paths of the rows that name a module
// (rows whose module column is "—" are files a device tree takes by hand).
func ReadInstallTable(tree Tree) ([]InstallEntry, error) {
	text, ok := tree[installTableFile]
	if !ok {
		return nil, fmt.Errorf("%s: missing", installTableFile)
	}
	lines := strings.Split(string(text), "\n")
	start := -1
	for i, line := range lines {
		if strings.TrimSpace(line) == installTableHeading {
			start = i
			break
		}
	}
	if start < 0 {
		return nil, fmt.Errorf("%s: no section %q", installTableFile, installTableHeading)
	}
	var entries []InstallEntry
	inTable := false
	for i := start + 1; i < len(lines); i++ {
		line := strings.TrimSpace(lines[i])
		if !strings.HasPrefix(line, "|") {
			if inTable {
				break
			}
			continue
		}
		cells := strings.Split(strings.Trim(line, "|"), "|")
		if !inTable {
			inTable = true // the header row
			if len(cells) <= installedColumn || !strings.Contains(cells[installedColumn], "Installed") {
				return nil, fmt.Errorf("%s:%d: the table's third column is not \"Installed as\"",
					installTableFile, i+1)
			}
			continue
		}
		if len(cells) <= installedColumn || strings.Trim(cells[0], " -") == "" {
			continue // the separator row
		}
		if strings.TrimSpace(cells[moduleColumn]) == "—" {
			continue
		}
		for _, match := range installedPath.FindAllStringSubmatch(cells[installedColumn], -1) {
			entries = append(entries, InstallEntry{Path: match[1], Line: i + 1})
		}
	}
	if len(entries) == 0 {
		return nil, fmt.Errorf("%s:%d: the table names no installed file", installTableFile, start+1)
	}
	return entries, nil
}
