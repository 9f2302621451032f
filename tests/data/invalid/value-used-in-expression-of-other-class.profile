Profile p {
    description: "d"
    application: app.Main { speed: limit * 2 }
    limit.Class limit { }
}
