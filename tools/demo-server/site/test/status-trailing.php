{"Online": true, "Players": {"Online": 5}}
<!-- served by the demo -->
