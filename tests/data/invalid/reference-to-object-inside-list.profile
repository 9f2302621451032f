r {
    items: [a.Item inner { }]
    use: inner
}
