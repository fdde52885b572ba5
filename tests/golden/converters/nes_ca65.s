; pic: made by tilvert nes.lua for the NES
.export pic_tile_count
pic_tile_count = 2
.export pic_map_width
pic_map_width = 3
.export pic_map_height
pic_map_height = 1
.segment "RODATA"

.export pic_tiles
pic_tiles:
; tile 0
	.byte $55,$00,$00,$00,$00,$00,$00,$80,$33,$00,$00,$00,$00,$00,$00,$80
; tile 1
	.byte $01,$00,$00,$00,$00,$00,$00,$aa,$01,$00,$00,$00,$00,$00,$00,$cc

.export pic_map
pic_map:
	.byte $00,$01,$00

.export pic_attr
pic_attr:
	.byte $04
