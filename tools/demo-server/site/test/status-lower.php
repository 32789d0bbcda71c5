{"online": true, "players": {"online": 7}, "serverinfo": {"uptime": "120"}}
