Profile p {
    description: "d"
    application: app.Main {
        part: a.Part motor { }
    }
    b.Box { c.Box { motor.Unit motor { } } }
}
