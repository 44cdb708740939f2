// The checkout as Soong's file system sees it: every file of the tree, read
// into memory, so Soong judges the files as they are (a source, version
// script, rc file or include folder that is not there is missing for Soong
// too) and a planted fault is an edit of the map, not of the checkout.
package main

import (
	"io/fs"
	"os"
	"path/filepath"
	"sort"
	"strings"
)

// blueprintFile is the name the platform's build looks for in every folder.
const blueprintFile = "Android.bp"

// Tree maps a path relative to the top of the checkout to its contents.
type Tree map[string][]byte

// skipped says whether a folder of the checkout takes no part: build trees
// at the top and hidden folders anywhere.
func skipped(rel string, name string) bool {
	if strings.HasPrefix(name, ".") {
		return true
	}
	return !strings.Contains(rel, "/") && (name == "build" || strings.HasPrefix(name, "build-"))
}

// ReadTree reads every regular file below top.
func ReadTree(top string) (Tree, error) {
	tree := Tree{}
	err := filepath.WalkDir(top, func(path string, entry fs.DirEntry, err error) error {
		if err != nil {
			return err
		}
		rel, err := filepath.Rel(top, path)
		if err != nil {
			return err
		}
		if entry.IsDir() {
			if rel != "." && skipped(filepath.ToSlash(rel), entry.Name()) {
				return filepath.SkipDir
			}
			return nil
		}
		if !entry.Type().IsRegular() {
			return nil
		}
		data, err := os.ReadFile(path)
		if err != nil {
			return err
		}
		tree[filepath.ToSlash(rel)] = data
		return nil
	})
	return tree, err
}

// Clone gives a copy whose map can be edited; the contents are shared.
func (t Tree) Clone() Tree {
	copied := make(Tree, len(t))
	for path, data := range t {
		copied[path] = data
	}
	return copied
}

// BlueprintFiles lists the tree's build files in a stable order.
func (t Tree) BlueprintFiles() []string {
	var found []string
	for path := range t {
		if filepath.Base(path) == blueprintFile {
			found = append(found, path)
		}
	}
	sort.Strings(found)
	return found
}
