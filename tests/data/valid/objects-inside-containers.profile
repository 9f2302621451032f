top t {
    list: [a.B one { x: 1 }, [b.C two {}], {k: c.D three { y: [] }}]
    dict: {"k": 1, k: 2, "with space": {inner: true}}
    child.Kind c { attr: t }
    ref: c
    neg: -0.0
    big: --2147483648
    huge: 1e999
}
