@ Game Boy Advance: shows a picture converted by
@   tilvert console=gba format=bin picture.png
@ as text background 0 (mode 0, 4 bits per pixel), at the top left of the
@ screen. The converted files are included as they are:
@   picture.tiles.bin  tiles, 32 bytes each     -> character block 0 (0x06000000)
@   picture.map.bin    16-bit screen entries    -> screen block 16 (0x06008000)
@   picture.pal.bin    16 colours per palette   -> BG palette RAM (0x05000000)
@ MAP_WIDTH and MAP_HEIGHT, the picture's size in tiles, come from the
@ assembler's command line (--defsym); the map is copied row by row into the
@ 32x32 screen block, so a picture holds at most 32x32 tiles (the screen
@ shows 30x20). 1024 tiles of 32 bytes fill character blocks 0 and 1,
@ which is why the map sits in block 2's first screen block (16). Cells
@ outside the picture show a blank tile.
@ Build: see build.sh.

	.syntax unified
	.arm
	.section .text
	.global _start
_start:
	b	start

@ The cartridge header (0x04-0xBF). Real hardware also needs the Nintendo
@ logo at 0x04 (gbafix from devkitPro writes it); emulators do without.
	.fill	156, 1, 0		@ 0x04 logo
	.ascii	"TILVERT DEMO"		@ 0xA0 title, 12 characters
	.ascii	"TLVE"			@ 0xAC game code
	.ascii	"00"			@ 0xB0 maker code
	.byte	0x96			@ 0xB2 fixed value
	.byte	0			@ 0xB3 main unit code
	.byte	0			@ 0xB4 device type
	.fill	7, 1, 0			@ 0xB5 reserved
	.byte	0			@ 0xBC version
	.byte	0			@ 0xBD complement check: romheader gba fills it in
	.hword	0			@ 0xBE reserved

@ VRAM and palette RAM take 16- and 32-bit writes only, so everything is
@ copied in words or halfwords.
start:
	@ Tiles: a word at a time (the file is a multiple of 32 bytes), then
	@ a blank one after them for the cells outside the picture.
	ldr	r0, =tiles
	ldr	r1, =tiles_end
	ldr	r2, =0x06000000
1:	cmp	r0, r1
	ldrlo	r3, [r0], #4
	strlo	r3, [r2], #4
	blo	1b
	mov	r3, #0
	mov	r1, #8
1:	str	r3, [r2], #4
	subs	r1, r1, #1
	bne	1b

	@ Palette: a word at a time (16 colours of 2 bytes per palette).
	ldr	r0, =palette
	ldr	r1, =palette_end
	ldr	r2, =0x05000000
1:	cmp	r0, r1
	ldrlo	r3, [r0], #4
	strlo	r3, [r2], #4
	blo	1b

	@ Map: the blank tile everywhere, then MAP_HEIGHT rows of MAP_WIDTH
	@ entries; a screen block row is 32 entries (64 bytes) wide.
	ldr	r2, =0x06008000
	ldr	r3, =BLANK_TILE
	orr	r3, r3, r3, lsl #16	@ two entries a word
	mov	r1, #32 * 32 / 2
1:	str	r3, [r2], #4
	subs	r1, r1, #1
	bne	1b
	ldr	r0, =map
	ldr	r2, =0x06008000
	mov	r4, #MAP_HEIGHT
2:	mov	r5, #MAP_WIDTH
	mov	r6, r2
1:	ldrh	r3, [r0], #2
	strh	r3, [r6], #2
	subs	r5, r5, #1
	bne	1b
	add	r2, r2, #64
	subs	r4, r4, #1
	bne	2b

	@ BG0CNT: character base block 0 (bits 2-3), 16 colours, screen base
	@ block 16 (bits 8-12), 256x256 pixels.
	ldr	r0, =0x04000008
	mov	r1, #16 << 8
	strh	r1, [r0]
	@ DISPCNT: mode 0, background 0 on (bit 8). Scrolling stays at 0, 0.
	ldr	r0, =0x04000000
	mov	r1, #0x100
	strh	r1, [r0]

forever:
	b	forever
	.pool

	.section .rodata
	.balign	4
tiles:
	.incbin	"picture.tiles.bin"
tiles_end:
	@ The tile after the picture's (tile 0 when the picture has 1024).
	.equ	BLANK_TILE, ((tiles_end - tiles) / 32) & 0x3ff
	.balign	4
map:
	.incbin	"picture.map.bin"
	.balign	4
palette:
	.incbin	"picture.pal.bin"
palette_end:
