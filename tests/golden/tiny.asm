tiny_width:
 dc.w	$0004
tiny_height:
 dc.w	$0004

tiny_tile:

tiny_map:

tiny_pal:
 dc.w	$0000, $0eee, $0000, $0000, $0000, $0000, $0000, $0000, $0000, $0000, $0000, $0000, $0000, $0000, $0000, $0000
