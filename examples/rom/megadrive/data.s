| The picture from the built-in converter,
|   tilvert console=megadrive format=gas picture.png
| which writes picture.s: picture_width and picture_height (words), the
| tiles at picture_tile, the map at picture_map (written with optimize=yes,
| the default) and 16 palette words at picture_pal. Its map words hold the
| tile number and the flip bits; its palette is one line.

	.text
	.even
	.include "picture.s"
	.even

	.globl	tiles, tile_words, map, palette, palette_words
	.set	tiles, picture_tile
	.set	tile_words, (picture_map - picture_tile) / 2	| the map follows the last tile
	.set	map, picture_map
	.set	palette, picture_pal
	.set	palette_words, 16
