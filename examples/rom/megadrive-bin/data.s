| The picture from megadrive-bin,
|   tilvert console=megadrive-bin picture.png
| which writes picture.tiles.bin, picture.map.bin (map words with the flips,
| the palette line and priority) and picture.pal.bin (16 CRAM words per
| palette line used), all as the VDP reads them. ../megadrive/main.s shows
| them.

	.text
	.even
	.globl	tiles, tile_words, map, palette, palette_words
tiles:
	.incbin	"picture.tiles.bin"
tiles_end:
map:
	.incbin	"picture.map.bin"
palette:
	.incbin	"picture.pal.bin"
palette_end:
	.set	tile_words, (tiles_end - tiles) / 2
	.set	palette_words, (palette_end - palette) / 2
