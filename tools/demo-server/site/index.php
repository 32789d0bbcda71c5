<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Vellari Tarnwick</title></head>
<body>
<h1>Vellari Tarnwick</h1>
<p>The demo game web site. News items open here as <code>/index.php?view=ID&amp;lang=en</code>.</p>
</body>
</html>
