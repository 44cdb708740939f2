// The ninja reader on small files: what it expands, and what it refuses
// rather than guess (the flags judged are only as true as this reading).
package main

import (
	"strings"
	"testing"
)

func TestNinjaExpand(t *testing.T) {
	cases := []struct {
		name string
		text string
		want string // the expanded "flags" of the one build; "" when refused
		err  string // a part of the error when refused
	}{
		{
			name: "file and build variables, nested, in order",
			text: "g.a = -DA ${g.b}\ng.b = -DB\nbuild out.o: g.cc.cc in.cpp\n    own = -DOWN\n    flags = ${g.a} $own -DLAST\n",
			want: "-DA -DB -DOWN -DLAST",
		},
		{
			name: "continued lines and escapes",
			text: "build out.o: g.cc.cc in.cpp\n    flags = -DX=$$1 $\n        -DY$:z -DP$ Q\n",
			want: "-DX=$1 -DY:z -DP Q",
		},
		{
			name: "an escaped dollar at the end does not continue the line",
			text: "build out.o: g.cc.cc in.cpp\n    flags = -DX$$\n    other = -DY\n",
			want: "-DX$",
		},
		{
			name: "an undefined variable is refused",
			text: "build out.o: g.cc.cc in.cpp\n    flags = ${g.config.Missing} -DX\n",
			err:  "not defined",
		},
		{
			name: "an unknown escape is refused",
			text: "build out.o: g.cc.cc in.cpp\n    flags = -DX$%\n",
			err:  "escape this reader does not know",
		},
		{
			name: "an indented line outside a block is refused",
			text: "    flags = -DX\n",
			err:  "outside a block",
		},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			ninja, err := ParseNinja([]byte(c.text))
			var got string
			if err == nil {
				if len(ninja.Builds) != 1 {
					t.Fatalf("%d build statements, wanted 1", len(ninja.Builds))
				}
				got, err = ninja.Expand(ninja.Builds[0], "flags")
			}
			switch {
			case c.err != "" && (err == nil || !strings.Contains(err.Error(), c.err)):
				t.Fatalf("got %q, %v; wanted an error with %q", got, err, c.err)
			case c.err == "" && err != nil:
				t.Fatalf("refused: %v", err)
			case c.err == "" && got != c.want:
				t.Fatalf("got %q, wanted %q", got, c.want)
			}
		})
	}
}

func TestNinjaBuildPaths(t *testing.T) {
	ninja, err := ParseNinja([]byte("build a$ b.o | a.d: g.cc.cc src/a$:b.cpp | ${tool} hdr.h || order\n"))
	if err != nil {
		t.Fatal(err)
	}
	build := ninja.Builds[0]
	got := strings.Join(build.Outputs, ",") + " " + build.Rule + " " + strings.Join(build.Inputs, ",") + " " +
		strings.Join(build.Implicits, ",")
	if want := "a b.o,a.d g.cc.cc src/a:b.cpp ${tool},hdr.h"; got != want {
		t.Fatalf("got %q, wanted %q", got, want)
	}
}

// The module's own flags: the variables its build file's cflags, cppflags and
// conlyflags become, expanded, and none of the platform's global flags.
func TestNinjaExpandOwn(t *testing.T) {
	text := "g.config.Global = -DANDROID -D_FORTIFY_SOURCE=2\n" +
		"m.lib_arm.cflags = -DKESTREL_DEVICE_BUILD ${g.config.Extra}\ng.config.Extra = -DP=6000\n" +
		"m.lib_arm.cppflags = -std=c++17\n" +
		"build out.o: g.cc.cc in.cpp\n" +
		"    cFlags = ${g.config.Global} -DANDROID_STRICT ${m.lib_arm.cflags} ${m.lib_arm.cppflags} -Ifolder\n"
	ninja, err := ParseNinja([]byte(text))
	if err != nil {
		t.Fatal(err)
	}
	got, err := ninja.ExpandOwn(ninja.Builds[0], "cFlags")
	if err != nil {
		t.Fatal(err)
	}
	if want := "-DKESTREL_DEVICE_BUILD -DP=6000 -std=c++17"; got != want {
		t.Fatalf("got %q, wanted %q", got, want)
	}
}
