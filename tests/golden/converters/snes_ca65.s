; pic: made by tilvert snes.lua for the Super Nintendo
.export pic_tile_count
pic_tile_count = 1
.export pic_map_width
pic_map_width = 3
.export pic_map_height
pic_map_height = 1
.segment "RODATA"

.export pic_tiles
pic_tiles:
; tile 0
	.byte $55,$33,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00
	.byte $0f,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$00,$80

.export pic_map
pic_map:
	.word $2123,$e123,$2523

.export pic_pal
pic_pal:
	.word $0000,$221f,$0000,$0000,$0000,$0000,$0000,$0000,$0000,$0000,$0000,$0000,$0000,$0000,$0000,$0000
	.word $0000,$7fff,$0000,$0000,$0000,$0000,$0000,$0000,$0000,$0000,$0000,$0000,$0000,$0000,$0000,$0000
