<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Vellari Tarnwick: Ranking</title></head>
<body>
<h1>Ranking</h1>
<ol><li>Aldric (level 212)</li><li>Mirela (level 198)</li><li>Thorn (level 176)</li></ol>
</body>
</html>
