; Master System: shows a picture converted by
;   tilvert console=sms format=gas base=1 picture.png
; as the background, at the top left of the screen. picture.s, the
; converter's output, is included at the end of this file; it defines
; picture_tile_count, picture_map_width and picture_map_height (in cells),
; and the labels picture_tiles, picture_map and picture_pal. base=1 numbers
; the tiles from 1, so that tile 0 stays blank for the empty cells. A picture
; holds at most 32x24 cells (the whole 256x192 screen) and 447 tiles (the
; VRAM below the map). A 32 KiB ROM without a mapper. Assembled with
; z80-unknown-coff-as, linked with z80-unknown-coff-ld, the header's checksum
; written by ../tools/sega_checksum; see build.sh.

	.equ	VDP_DATA, 0xbe
	.equ	VDP_CTRL, 0xbf
	.equ	FIRST_TILE, 1		; the base= given to the converter
	.equ	MAP_COLS, 32
	; VRAM: tiles from $0000 (448 fit below the map), the map (32x28
	; cells, 2 bytes each) at $3800, the sprite table at $3F00.
	.equ	MAP_ADDRESS, 0x3800
	.equ	SPRITES_ADDRESS, 0x3f00

	.text
	.org	0
	di			; the ROM needs no interrupts
	im	1
	ld	sp, 0xdff0	; top of the 8 KB of RAM
	jp	main

	.org	0x38		; frame and line interrupts: never enabled
	ei
	reti

	.org	0x66		; the pause button's NMI
	retn

main:
	ld	hl, vdp_registers
	ld	b, vdp_registers_end - vdp_registers
	ld	c, VDP_CTRL
	otir

	; Clear the whole VRAM (16 KB): blank tile 0, an empty map.
	ld	de, 0x0000
	call	vram_write
	ld	bc, 0x4000
clear:	xor	a
	out	(VDP_DATA), a
	dec	bc
	ld	a, b
	or	c
	jr	nz, clear

	; No sprites: a Y of $D0 ends the sprite list.
	ld	de, SPRITES_ADDRESS
	call	vram_write
	ld	a, 0xd0
	out	(VDP_DATA), a

	; The palette into CRAM from entry 0: 16 background colours, then 16
	; for the sprite palette, which map entries with bit 11 set use too.
	xor	a
	out	(VDP_CTRL), a
	ld	a, 0xc0		; command 3: CRAM write
	out	(VDP_CTRL), a
	ld	hl, picture_pal
	ld	bc, picture_pal_end - picture_pal
	call	copy

	; The tiles, 32 bytes each, from tile FIRST_TILE on.
	ld	de, FIRST_TILE * 32
	call	vram_write
	ld	hl, picture_tiles
	ld	bc, picture_tile_count * 32
	call	copy

	; The map, one row of cells at a time: the picture's rows are
	; picture_map_width entries long, the hardware's MAP_COLS.
	ld	hl, picture_map
	ld	de, MAP_ADDRESS
	ld	a, picture_map_height
row:	push	af
	call	vram_write
	push	hl
	ld	bc, picture_map_width * 2
	call	copy
	pop	hl
	ld	bc, picture_map_width * 2
	add	hl, bc
	ex	de, hl
	ld	bc, MAP_COLS * 2
	add	hl, bc
	ex	de, hl
	pop	af
	dec	a
	jr	nz, row

	ld	a, 0xc0		; register 1: display on, no frame interrupt
	out	(VDP_CTRL), a
	ld	a, 0x81
	out	(VDP_CTRL), a
stop:	jr	stop

; Sets the VDP to write VRAM from address DE.
vram_write:
	ld	a, e
	out	(VDP_CTRL), a
	ld	a, d
	or	0x40		; command 1: VRAM write
	out	(VDP_CTRL), a
	ret

; Sends BC bytes from HL to the VDP's data port (none when BC is 0). With the
; display off the VDP takes them at any speed.
copy:	ld	a, b
	or	c
	ret	z
	ld	a, (hl)
	out	(VDP_DATA), a
	inc	hl
	dec	bc
	jr	copy

; VDP registers: value, then $80 + register number.
vdp_registers:
	.byte	0x04, 0x80	; mode 4, no line interrupt, column 0 shown
	.byte	0x80, 0x81	; display off while loading, 192 lines
	.byte	0xff, 0x82	; map at $3800
	.byte	0xff, 0x83	; (unused in mode 4, all bits set)
	.byte	0xff, 0x84
	.byte	0xff, 0x85	; sprite table at $3F00
	.byte	0xfb, 0x86	; sprite tiles from $0000
	.byte	0x00, 0x87	; border: sprite palette colour 0
	.byte	0x00, 0x88	; no horizontal scroll
	.byte	0x00, 0x89	; no vertical scroll
	.byte	0xff, 0x8a	; line counter: no line interrupt
vdp_registers_end:

	.include "picture.s"
picture_pal_end:

; The tiles from 1 on must end below the map at $3800.
	.if	picture_tile_count > 447
	.error	"more than 447 tiles: they do not fit below the map"
	.endif

; The header that the export BIOS checks before it starts the ROM.
	.org	0x7ff0
	.ascii	"TMR SEGA"
	.byte	0, 0		; reserved
	.word	0		; checksum: ../tools/sega_checksum.c writes it
	.byte	0, 0, 0		; product code and version
	.byte	0x4c		; region 4 (export Master System), 32 KB
