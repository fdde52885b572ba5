@ Game Boy Advance: shows one frame of a sprite sheet converted by
@   tilvert console=gba format=bin sprites=WxH picture.png
@ with hardware sprites, the frame's pivot at PIVOT_X, PIVOT_Y on the
@ screen. The converted files are included as they are:
@   picture.tiles.bin    sprite tiles, 32 bytes each -> OBJ VRAM (0x06010000)
@   picture.sprites.bin  each frame's items, 10 bytes each, then $8000
@   picture.frames.bin   per frame, where its items begin (16-bit offset)
@   picture.pal.bin      16 colours per palette line -> OBJ palette RAM
@ An item is s16 dy, s16 dx (the sprite's top-left from the pivot), then
@ OAM attributes 0-2 with the position left 0 and the tile counted from
@ the sheet's first: the ROM adds the pivot and writes them to OAM.
@ FRAME, the frame shown, comes from the assembler's command line
@ (--defsym). Build: see build.sh.

	.equ	PIVOT_X, 120		@ the middle of the 240x160 screen
	.equ	PIVOT_Y, 80

	.syntax unified
	.arm
	.section .text
	.global _start
_start:
	b	start

@ The cartridge header (0x04-0xBF). Real hardware also needs the Nintendo
@ logo at 0x04 (gbafix from devkitPro writes it); emulators do without.
	.fill	156, 1, 0		@ 0x04 logo
	.ascii	"TILVERT OBJ "		@ 0xA0 title, 12 characters
	.ascii	"TLVS"			@ 0xAC game code
	.ascii	"00"			@ 0xB0 maker code
	.byte	0x96			@ 0xB2 fixed value
	.byte	0			@ 0xB3 main unit code
	.byte	0			@ 0xB4 device type
	.fill	7, 1, 0			@ 0xB5 reserved
	.byte	0			@ 0xBC version
	.byte	0			@ 0xBD complement check: romheader gba fills it in
	.hword	0			@ 0xBE reserved

@ VRAM, OAM and palette RAM take 16- and 32-bit writes only.
start:
	@ DISPCNT: forced blank (bit 7) while loading, so that every write lands.
	mov	r0, #0x04000000
	mov	r1, #0x80
	strh	r1, [r0]

	@ Tiles: a word at a time into OBJ VRAM, where OBJ tile 0 begins (in
	@ modes 0-2; bitmap modes 3-5 leave only tiles 512-1023).
	ldr	r0, =tiles
	ldr	r1, =tiles_end
	ldr	r2, =0x06010000
1:	cmp	r0, r1
	ldrlo	r3, [r0], #4
	strlo	r3, [r2], #4
	blo	1b

	@ Palette lines from line 0 (the converter's palette_base=0), a
	@ halfword at a time: the file is 32 bytes a line.
	ldr	r0, =palette
	ldr	r1, =palette_end
	ldr	r2, =0x05000200
1:	cmp	r0, r1
	ldrhlo	r3, [r0], #2
	strhlo	r3, [r2], #2
	blo	1b
	@ The backdrop (BG palette entry 0) takes the sheet's colour 0, so
	@ transparent pixels look as they do in the sheet.
	ldr	r0, =palette
	ldrh	r3, [r0]
	mov	r2, #0x05000000
	strh	r3, [r2]

	@ Hide all 128 OAM entries (attr0 bit 9): a zeroed entry is an 8x8
	@ sprite at 0, 0 showing tile 0.
	mov	r2, #0x07000000
	mov	r3, #0x200
	mov	r1, #128
1:	strh	r3, [r2], #8
	subs	r1, r1, #1
	bne	1b

	@ The frame's items: frames.bin holds where they begin in sprites.bin.
	ldr	r0, =frames
	ldr	r1, =FRAME * 2
	ldrh	r1, [r0, r1]
	ldr	r0, =sprites
	add	r0, r0, r1
	mov	r2, #0x07000000		@ the next OAM entry
	mov	r4, #128		@ entries left
1:	ldrsh	r5, [r0]		@ dy, or $8000 at the frame's end
	cmn	r5, #0x8000
	beq	2f
	ldrsh	r6, [r0, #2]		@ dx
	@ attr0: shape from the item, Y in bits 0-7 (it wraps: -8 is 248).
	ldrh	r3, [r0, #4]
	add	r5, r5, #PIVOT_Y
	and	r5, r5, #0xff
	orr	r3, r3, r5
	strh	r3, [r2]
	@ attr1: size and flips from the item, X in bits 0-8 (-8 is 504).
	ldrh	r3, [r0, #6]
	add	r6, r6, #PIVOT_X
	lsl	r6, r6, #23
	orr	r3, r3, r6, lsr #23
	strh	r3, [r2, #2]
	@ attr2: tile and palette line as they are, since the sheet's tiles
	@ begin at OBJ tile 0; priority 0.
	ldrh	r3, [r0, #8]
	strh	r3, [r2, #4]
	add	r0, r0, #10
	add	r2, r2, #8
	subs	r4, r4, #1
	bne	1b
2:
	@ DISPCNT: mode 0, sprites on (bit 12) with one-dimensional tile
	@ mapping (bit 6), as the converter lays out the tiles; no background,
	@ so the backdrop shows around and through the sprites.
	mov	r0, #0x04000000
	ldr	r1, =0x1040
	strh	r1, [r0]

forever:
	b	forever
	.pool

	.section .rodata
	.balign	4
tiles:
	.incbin	"picture.tiles.bin"
tiles_end:
	.balign	2
palette:
	.incbin	"picture.pal.bin"
palette_end:
	.balign	2
frames:
	.incbin	"picture.frames.bin"
	.balign	2
sprites:
	.incbin	"picture.sprites.bin"
