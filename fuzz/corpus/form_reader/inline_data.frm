ply("Main", "", "0", "11", 0, "", "")
text(12, "twelve")
line1
line2
move(1, 2)
box(12, 1)
bitmap(5, "logo")
)(,"
formfeed
