Profile main {
    description: "A profile"
    application: app.Main {
        name: "demo"
        version: 3
    }
    Value speed { value: 12.5 }
    Value count { value: 2 * 3 }
    motor.Driver m1 {
        max: speed * 2
        limits: [1, 2, 3,]
        opts: {a: 1, "b c": [true, false], d: x.y {}}
        # comment
        child.Node {}
    }
}
