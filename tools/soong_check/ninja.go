// Reading the ninja file Soong writes: its variables and build statements,
// with variables expanded the way ninja expands them, so the flags judged are
// the ones the compiler would be given. Anything this reader does not know
// is refused rather than guessed.
package main

import (
	"fmt"
	"regexp"
	"strings"
)

// Build is one build statement.
type Build struct {
	Rule      string
	Outputs   []string
	Inputs    []string
	Implicits []string
	Vars      map[string]string
}

// Ninja is a parsed ninja file.
type Ninja struct {
	Globals map[string]string
	Builds  []*Build
}

// logicalLines joins the lines a "$" at the end continues.
func logicalLines(text string) []string {
	var lines []string
	var current strings.Builder
	continued := false
	for _, line := range strings.Split(text, "\n") {
		if continued {
			line = strings.TrimLeft(line, " ")
		}
		// A "$" at the end continues the line unless it is itself escaped.
		dollars := len(line) - len(strings.TrimRight(line, "$"))
		continued = dollars%2 == 1
		if continued {
			line = line[:len(line)-1]
		}
		current.WriteString(line)
		if !continued {
			lines = append(lines, current.String())
			current.Reset()
		}
	}
	return lines
}

// splitUnescaped splits at spaces that are not escaped ("$ ").
func splitUnescaped(text string) []string {
	var words []string
	var word strings.Builder
	for i := 0; i < len(text); i++ {
		switch {
		case text[i] == '$' && i+1 < len(text):
			word.WriteByte(text[i])
			word.WriteByte(text[i+1])
			i++
		case text[i] == ' ':
			if word.Len() > 0 {
				words = append(words, word.String())
				word.Reset()
			}
		default:
			word.WriteByte(text[i])
		}
	}
	if word.Len() > 0 {
		words = append(words, word.String())
	}
	return words
}

// unescapePath undoes the escapes of a path; variables in it are left as
// they are (only outputs and sources are looked at, which have none).
func unescapePath(path string) (string, error) {
	return strings.NewReplacer("$$", "$", "$ ", " ", "$:", ":").Replace(path), nil
}

func binding(line string) (string, string, error) {
	name, value, found := strings.Cut(line, " = ")
	if !found {
		if strings.HasSuffix(line, " =") {
			return strings.TrimSpace(strings.TrimSuffix(line, " =")), "", nil
		}
		return "", "", fmt.Errorf("not a variable binding: %q", line)
	}
	return strings.TrimSpace(name), value, nil
}

func parseBuild(line string) (*Build, error) {
	head, tail, found := strings.Cut(strings.TrimPrefix(line, "build "), ": ")
	for found && strings.HasSuffix(head, "$") {
		// "$:" inside an output path: look for the next separator.
		var more string
		more, tail, found = strings.Cut(tail, ": ")
		head += ": " + more
	}
	if !found {
		return nil, fmt.Errorf("build statement without a rule: %q", line)
	}
	build := &Build{Vars: map[string]string{}}
	for _, word := range splitUnescaped(head) {
		if word == "|" {
			continue // implicit outputs count as outputs here
		}
		path, err := unescapePath(word)
		if err != nil {
			return nil, err
		}
		build.Outputs = append(build.Outputs, path)
	}
	words := splitUnescaped(tail)
	if len(words) == 0 {
		return nil, fmt.Errorf("build statement without a rule: %q", line)
	}
	build.Rule = words[0]
	section := &build.Inputs
	for _, word := range words[1:] {
		switch word {
		case "|":
			section = &build.Implicits
		case "||":
			section = nil // order-only inputs do not reach the command
		default:
			if section == nil {
				continue
			}
			path, err := unescapePath(word)
			if err != nil {
				return nil, err
			}
			*section = append(*section, path)
		}
	}
	return build, nil
}

// ParseNinja reads the text of a ninja file.
func ParseNinja(data []byte) (*Ninja, error) {
	ninja := &Ninja{Globals: map[string]string{}}
	var scope map[string]string // the bindings of the current block, if any
	for number, line := range logicalLines(string(data)) {
		trimmed := strings.TrimSpace(line)
		switch {
		case trimmed == "" || strings.HasPrefix(trimmed, "#"):
			continue
		case strings.HasPrefix(line, " "):
			if scope == nil {
				return nil, fmt.Errorf("line %d: indented line outside a block", number+1)
			}
			name, value, err := binding(trimmed)
			if err != nil {
				return nil, fmt.Errorf("line %d: %w", number+1, err)
			}
			scope[name] = value
		case strings.HasPrefix(line, "build "):
			build, err := parseBuild(line)
			if err != nil {
				return nil, fmt.Errorf("line %d: %w", number+1, err)
			}
			ninja.Builds = append(ninja.Builds, build)
			scope = build.Vars
		case strings.HasPrefix(line, "rule ") || strings.HasPrefix(line, "pool "):
			scope = map[string]string{} // not needed to judge the flags
		case strings.HasPrefix(line, "default ") || strings.HasPrefix(line, "subninja ") ||
			strings.HasPrefix(line, "include "):
			scope = nil
		default:
			name, value, err := binding(line)
			if err != nil {
				return nil, fmt.Errorf("line %d: %w", number+1, err)
			}
			ninja.Globals[name] = value
			scope = nil
		}
	}
	return ninja, nil
}

func isSimpleNameByte(c byte) bool {
	return c >= 'a' && c <= 'z' || c >= 'A' && c <= 'Z' || c >= '0' && c <= '9' || c == '_' || c == '-'
}

// expand replaces the variables and escapes of a ninja value; lookup gives
// a variable's expanded value.
func expand(value string, lookup func(string) (string, bool)) (string, error) {
	var out strings.Builder
	for i := 0; i < len(value); i++ {
		if value[i] != '$' {
			out.WriteByte(value[i])
			continue
		}
		if i+1 == len(value) {
			return "", fmt.Errorf("%q ends in a lone $", value)
		}
		i++
		var name string
		switch c := value[i]; {
		case c == '$' || c == ' ' || c == ':':
			out.WriteByte(c)
			continue
		case c == '{':
			end := strings.IndexByte(value[i:], '}')
			if end < 0 {
				return "", fmt.Errorf("%q has an unclosed ${", value)
			}
			name = value[i+1 : i+end]
			i += end
		case isSimpleNameByte(c):
			start := i
			for i+1 < len(value) && isSimpleNameByte(value[i+1]) {
				i++
			}
			name = value[start : i+1]
		default:
			return "", fmt.Errorf("%q has an escape this reader does not know: $%c", value, c)
		}
		expanded, ok := lookup(name)
		if !ok {
			return "", fmt.Errorf("%q names the variable %s, which is not defined", value, name)
		}
		out.WriteString(expanded)
	}
	return out.String(), nil
}

// Expand gives a build statement's variable fully expanded: its own
// bindings first, then the file's.
func (n *Ninja) Expand(build *Build, name string) (string, error) {
	var lookup func(string) (string, bool)
	var evalGlobal func(name string, depth int) (string, bool)
	evalGlobal = func(name string, depth int) (string, bool) {
		value, ok := n.Globals[name]
		if !ok || depth > 50 {
			return "", false
		}
		expanded, err := expand(value, func(inner string) (string, bool) { return evalGlobal(inner, depth+1) })
		return expanded, err == nil
	}
	lookup = func(inner string) (string, bool) {
		if value, ok := build.Vars[inner]; ok && inner != name {
			expanded, err := expand(value, lookup)
			return expanded, err == nil
		}
		return evalGlobal(inner, 0)
	}
	value, ok := build.Vars[name]
	if !ok {
		return "", fmt.Errorf("the build of %v has no %s", build.Outputs, name)
	}
	return expand(value, lookup)
}

// moduleFlagVariable is a reference, on a compile line, to the flags the
// module's own build file gives (its cflags, cppflags or conlyflags, with
// those of its defaults), as opposed to the platform's global flags.
var moduleFlagVariable = regexp.MustCompile(`\$\{m\.[^}]+\.(?:cflags|cppflags|conlyflags)\}`)

// ExpandOwn expands, of one variable of a build statement, only the module's
// own flag variables: what the build files ask for, without the platform's.
func (n *Ninja) ExpandOwn(build *Build, name string) (string, error) {
	value, ok := build.Vars[name]
	if !ok {
		return "", fmt.Errorf("the build of %v has no %s", build.Outputs, name)
	}
	own := &Build{Rule: build.Rule, Outputs: build.Outputs, Vars: map[string]string{}}
	for key, v := range build.Vars {
		own.Vars[key] = v
	}
	own.Vars[name] = strings.Join(moduleFlagVariable.FindAllString(value, -1), " ")
	return n.Expand(own, name)
}
