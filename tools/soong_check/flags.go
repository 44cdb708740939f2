// Judging one compiler command line as the compiler reads it: the last of
// each kind of flag wins, so a flag the CMake build relies on must be there
// and nothing after it may undo it, and nothing on the line may allow the
// compiler to reorder, fuse or approximate floating-point operations.
package main

import (
	"fmt"
	"strings"
)

// unsafeMathFlags let the compiler change floating-point results (each is
// all or part of -ffast-math), wherever on the line they stand.
var unsafeMathFlags = map[string]bool{
	"-ffast-math":                      true,
	"-Ofast":                           true,
	"-funsafe-math-optimizations":      true,
	"-fassociative-math":               true,
	"-freciprocal-math":                true,
	"-ffinite-math-only":               true,
	"-fno-honor-infinities":            true,
	"-fno-honor-nans":                  true,
	"-fno-signed-zeros":                true,
	"-fapprox-func":                    true,
	"-fcx-limited-range":               true,
	"-ffp-model=fast":                  true,
	"-menable-unsafe-fp-math":          true,
	"-fno-protect-parens":              true,
	"-ffp-contract=fast":               true,
	"-ffp-contract=on":                 true,
	"-ffp-contract=fast-honor-pragmas": true,
	"-fsingle-precision-constant":      true,
	"-fcx-fortran-rules":               true,
	"-mrecip":                          true,
	"-mdaz-ftz":                        true,
}

// unsafeMathPrefixes are families of such flags, whatever their value:
// -ffp-model= sets contraction itself (clang 14 reads -ffp-model=precise as
// -ffp-contract=on, undoing an earlier -ffp-contract=off), the others flush
// denormals, change the evaluation precision or use reciprocal estimates.
var unsafeMathPrefixes = []string{
	"-ffp-model=",
	"-fdenormal-fp-math",
	"-ffp-eval-method=",
	"-fexcess-precision=",
	"-mrecip=",
}

func changesResults(flag string) bool {
	if unsafeMathFlags[flag] {
		return true
	}
	for _, prefix := range unsafeMathPrefixes {
		if strings.HasPrefix(flag, prefix) {
			return true
		}
	}
	return false
}

// silencesWarnings are flags that switch every warning off, or stop every
// warning from being an error, wherever on the line they stand; the
// platform's build never uses them.
var silencesWarnings = map[string]bool{
	"-w":              true,
	"-Wno-everything": true,
	"-Wno-error":      true,
}

// undoes says whether a later flag takes back the effect of want.
func undoes(later, want string) bool {
	if later == want {
		return false
	}
	switch {
	case strings.HasPrefix(want, "-ffp-contract="):
		return strings.HasPrefix(later, "-ffp-contract=") || changesResults(later)
	case want == "-fno-fast-math":
		return changesResults(later)
	case silencesWarnings[later]:
		return strings.HasPrefix(want, "-W")
	case want == "-Werror":
		return later == "-Wno-error"
	case strings.HasPrefix(want, "-Werror="):
		warning := strings.TrimPrefix(want, "-Werror=")
		return later == "-Wno-"+warning || later == "-Wno-error="+warning || later == "-Wno-error"
	case strings.HasPrefix(want, "-fno-"):
		return later == "-f"+strings.TrimPrefix(want, "-fno-")
	case strings.HasPrefix(want, "-f"):
		return later == "-fno-"+strings.TrimPrefix(want, "-f")
	}
	return false
}

// JudgeFlags gives what is wrong with one command line's flags; cxx says
// whether the source is C++ (and so compiled to the C++ standard wanted).
func JudgeFlags(flags []string, facts *Facts, cxx bool) []string {
	var problems []string
	for _, flag := range flags {
		if changesResults(flag) {
			problems = append(problems, fmt.Sprintf("%s allows floating-point results to change", flag))
		}
		if silencesWarnings[flag] {
			problems = append(problems, fmt.Sprintf("%s switches off warnings that the defaults make errors", flag))
		}
	}
	for _, want := range facts.RequiredFlags {
		last := -1
		for i, flag := range flags {
			if flag == want {
				last = i
			}
		}
		if last < 0 {
			problems = append(problems, fmt.Sprintf("lacks %s, which the CMake build compiles with", want))
			continue
		}
		for _, later := range flags[last+1:] {
			if undoes(later, want) && !changesResults(later) && !silencesWarnings[later] {
				problems = append(problems, fmt.Sprintf("%s comes after %s and undoes it", later, want))
			}
		}
	}
	if cxx {
		standard := ""
		for _, flag := range flags {
			if strings.HasPrefix(flag, "-std=") {
				standard = flag
			}
		}
		if standard != facts.CxxStandard {
			problems = append(problems, fmt.Sprintf("compiles to %s, not to %s as the CMake build does",
				orNone(standard), facts.CxxStandard))
		}
	}
	return problems
}

func orNone(flag string) string {
	if flag == "" {
		return "no -std= at all"
	}
	return flag
}
