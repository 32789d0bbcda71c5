{"NewsShort": [{"CreatedAt": "2025-03-14T18:30:00+02:00", "Id": 1, "Title": "T"}]}
<!-- served by the demo -->
