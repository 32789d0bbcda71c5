{
  "Version": "1.4.2",
  "Online": true,
  "ServerInfo": {
    "Uptime": "93784",
    "IP": "127.0.0.1",
    "ServerName": "Vellari Tarnwick",
    "Port": "7171",
    "Location": "Local",
    "URL": "https://127.0.0.1",
    "Server": "demo",
    "Version": "1.4.2",
    "Client": "14.2"
  },
  "Players": { "Online": 128, "Max": 1000, "Peak": 412 }
}
