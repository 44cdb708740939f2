// What the CMake build compiles and links with, as tools/check-platform-files
// reads it from a configured tree (CMake's file API) and hands it over: the
// device build must keep the same arithmetic, the same C++ standard and the
// same warnings that are errors and the same version scripts.
package main

import (
	"encoding/json"
	"fmt"
	"os"
)

// Facts is the file tools/check-platform-files writes.
type Facts struct {
	// Flags every compile must carry: those that keep the arithmetic exact
	// (-ffp-contract=off, ...) and make warnings errors.
	RequiredFlags []string `json:"required_flags"`
	// The C++ standard flag, e.g. -std=c++17.
	CxxStandard string `json:"cxx_standard"`
	// Module name -> the version script its CMake target links with.
	VersionScripts map[string]string `json:"version_scripts"`
}

// ReadFacts reads and checks the facts file; unknown fields are refused.
func ReadFacts(path string) (*Facts, error) {
	file, err := os.Open(path)
	if err != nil {
		return nil, err
	}
	defer file.Close()
	decoder := json.NewDecoder(file)
	decoder.DisallowUnknownFields()
	var facts Facts
	if err := decoder.Decode(&facts); err != nil {
		return nil, fmt.Errorf("%s: %w", path, err)
	}
	if len(facts.RequiredFlags) == 0 || facts.CxxStandard == "" || facts.VersionScripts == nil {
		return nil, fmt.Errorf("%s: required_flags, cxx_standard and version_scripts are all wanted", path)
	}
	return &facts, nil
}
