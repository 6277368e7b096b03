#!/usr/bin/env python3
"""Reads a StatusNotifierItem's IconPixmap as gdbus prints it (stdin) and prints the symbol's tone:
"light", "dark" or "mixed", from its opaque grey pixels (the status dot is left out)."""
import re
import sys

text = sys.stdin.read()
match = re.search(r"\((\d+), (\d+), \[byte ([^\]]*)\]", text)
if not match:
    print("none")
    sys.exit(0)
width, height = int(match.group(1)), int(match.group(2))
data = [int(b, 16) for b in match.group(3).split(", ")]
# The status dot, with its light border, sits 6 points right of and 5 below the middle of 22.
dot_x, dot_y, dot_r = width * (0.5 + 6 / 22), height * (0.5 + 5 / 22), width * 6 / 22
light = dark = 0
for i in range(0, min(len(data), width * height * 4), 4):
    x, y = (i // 4) % width, (i // 4) // width
    if (x + 0.5 - dot_x) ** 2 + (y + 0.5 - dot_y) ** 2 < dot_r ** 2:
        continue
    a, r, g, b = data[i:i + 4]
    if a < 200 or max(r, g, b) - min(r, g, b) > 24:
        continue
    grey = (r + g + b) / 3
    if grey >= 170:
        light += 1
    elif grey <= 85:
        dark += 1
if light > 3 * max(dark, 1):
    print("light")
elif dark > 3 * max(light, 1):
    print("dark")
else:
    print(f"mixed {light} {dark}")
