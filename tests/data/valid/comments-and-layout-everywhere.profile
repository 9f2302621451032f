# leading comment
// and another
	root.Node   r	{ # after the brace
    a : 1 // after a value
    b:-2.5e3
    c: "multi
line string # not a comment"

    d: [ {k: v}, [], {}, "s", x.y z {} , ]
    e: (1 + 2) * -(3 - 4) / 4
    inner.Obj {
        deep.Obj d1 { v: true }
    }
    Value v { value: +7 }
    f: v +  // note
       1
}
# trailing comment
