; Game Boy Color: shows a picture converted by
;   tilvert console=gameboy model=cgb format=bin picture.png
; as the background, at the top left of the screen. The converted files are
; included as they are:
;   picture.tiles.bin  tiles, 16 bytes each       -> VRAM bank 0 $8000 (LCDC bit 4 set)
;   picture.map.bin    one tile byte per cell     -> bank 0 background map $9800,
;                      then one attribute byte    -> bank 1 $9800 (palette, flips)
;   picture.pal.bin    4 colours per palette, 15-bit little-endian -> BG palette RAM
; MAP_WIDTH and MAP_HEIGHT, the picture's size in tiles, come from the
; assembler's command line (--defsym); the map is copied row by row into the
; 32x32 background map, so a picture holds at most 32x32 tiles (the screen
; shows 20x18) and 256 tiles, all in VRAM bank 0. Cells outside the picture
; show a blank tile.
; Assembled with z80-unknown-coff-as -march=gbz80; see build.sh.

	.section .text
	.org	0x100
	nop				; the boot ROM jumps here
	jp	start
	.org	0x104			; the logo: romheader gb writes it
	.org	0x134
	.ascii	"TILVERT DEMO"		; title
	.org	0x143
	.byte	0xc0			; Game Boy Color only: the data needs its palettes
	.byte	0, 0			; new licensee code
	.byte	0			; no Super Game Boy functions
	.byte	0			; cartridge: ROM only
	.byte	0			; ROM size: 32 KiB
	.byte	0			; no cartridge RAM
	.byte	1			; destination: not Japan
	.byte	0x33			; old licensee code: see the new one
	.byte	0			; version
	.byte	0			; header checksum: romheader gb fills it in
	.word	0			; global checksum: likewise

	.equ	LCDC, 0x40		; I/O registers, as offsets for ldh
	.equ	SCY, 0x42
	.equ	SCX, 0x43
	.equ	LY, 0x44
	.equ	VBK, 0x4f		; VRAM bank
	.equ	BCPS, 0x68		; background palette index
	.equ	BCPD, 0x69		; background palette data

start:
	di
	ld	sp, 0xfffe
	; VRAM can be written only while the LCD does not read it; switch the
	; LCD off, in vertical blank (LY 144-153) as the hardware requires.
1:	ldh	a, (LY)
	cp	144
	jr	c, 1b
	xor	a
	ldh	(LCDC), a

	ld	hl, 0x8000		; VRAM cleared: the tile after the picture's
	ld	bc, 0x2000		; is blank
	ld	e, 0
	call	fill
	ld	hl, tiles		; the tiles, to $8000
	ld	de, 0x8000
	ld	bc, tiles_end - tiles
	call	copy

	ld	hl, 0x9800		; the map: cells outside the picture blank
	ld	bc, 32 * 32
	ld	e, BLANK_TILE
	call	fill
	ld	hl, map			; ... and the picture's rows, 32 cells apart
	ld	de, 0x9800
	call	copy_map
	ld	a, 1			; the attributes, at the same place in bank 1
	ldh	(VBK), a
	ld	hl, 0x9800
	ld	bc, 32 * 32
	ld	e, 0
	call	fill
	ld	hl, map + MAP_WIDTH * MAP_HEIGHT
	ld	de, 0x9800
	call	copy_map
	xor	a
	ldh	(VBK), a

	ld	a, 0x80			; palette index 0, counting up with each write
	ldh	(BCPS), a
	ld	hl, palette
	ld	b, palette_end - palette
1:	ld	a, (hl+)
	ldh	(BCPD), a
	dec	b
	jr	nz, 1b
	xor	a
	ldh	(SCY), a
	ldh	(SCX), a
	; LCD on (bit 7), tiles from $8000 (bit 4), map $9800 (bit 3 clear),
	; background on (bit 0).
	ld	a, 0x91
	ldh	(LCDC), a
forever:
	jr	forever

; Copies BC bytes from HL to DE.
copy:
	ld	a, (hl+)
	ld	(de), a
	inc	de
	dec	bc
	ld	a, b
	or	c
	jr	nz, copy
	ret

; Fills BC bytes from HL with E.
fill:
	ld	a, e
	ld	(hl+), a
	dec	bc
	ld	a, b
	or	c
	jr	nz, fill
	ret

; Copies MAP_HEIGHT rows of MAP_WIDTH bytes from HL to DE, 32 bytes apart
; in the destination.
copy_map:
	ld	b, MAP_HEIGHT
2:	ld	c, MAP_WIDTH
1:	ld	a, (hl+)
	ld	(de), a
	inc	de
	dec	c
	jr	nz, 1b
	push	hl			; DE += 32 - MAP_WIDTH: the next row
	ld	hl, 32 - MAP_WIDTH
	add	hl, de
	ld	d, h
	ld	e, l
	pop	hl
	dec	b
	jr	nz, 2b
	ret

tiles:
	.incbin	"picture.tiles.bin"
tiles_end:
	; The tile after the picture's, blank in the cleared VRAM (tile 0 when
	; the picture has 256).
	.equ	BLANK_TILE, ((tiles_end - tiles) / 16) & 0xff
map:
	.incbin	"picture.map.bin"
palette:
	.incbin	"picture.pal.bin"
palette_end:
