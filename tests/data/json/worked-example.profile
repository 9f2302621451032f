Profile demo {
    description: "Demo"
    application: app.Main {
        size: width
    }
    Value width {
        value: 4
    }
    area: width * 2.5
    ratio: 7 / 2
    tags: [1, true, { k: "v" }]
}
