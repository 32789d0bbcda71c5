{"Online": "true"}
