sensor.Array a {
    channels: 16
    # 5 GB: too large for a 32-bit integer
    capacity_bytes: 4 * 5000000000
    ok: -2147483648
}
