; Game Boy Color: shows one frame of a sprite sheet converted by
;   tilvert console=gameboy model=cgb format=bin sprites=WxH picture.png
; with hardware sprites (objects), the frame's pivot at PIVOT_X, PIVOT_Y on
; the screen. The converted files are included as they are:
;   picture.tiles.bin    sprite tiles, 16 bytes each -> $8000, tiles 0-255
;                        in VRAM bank 0, 256-511 in bank 1
;   picture.sprites.bin  each frame's items (GBDK metasprites), then $80
;   picture.frames.bin   per frame, where its items begin (16-bit offset)
;   picture.pal.bin      4 colours per palette line -> OBJ palette RAM
; An item is dy, dx, tile, attributes: dy and dx move from the pivot (the
; first item) or from the item before; the attributes hold the flips, the
; tile's VRAM bank and the palette line, ready for OAM.
; FRAME, the frame shown, and TALL (1 for sprite_size=8x16) come from the
; assembler's command line (--defsym).
; Assembled with z80-unknown-coff-as -march=gbz80; see build.sh.

	.equ	PIVOT_X, 80		; the middle of the 160x144 screen
	.equ	PIVOT_Y, 72

	.section .text
	.org	0x100
	nop				; the boot ROM jumps here
	jp	start
	.org	0x104			; the logo: romheader gb writes it
	.org	0x134
	.ascii	"TILVERT OBJ"		; title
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
	.equ	LY, 0x44
	.equ	VBK, 0x4f		; VRAM bank
	.equ	BCPS, 0x68		; background palette index
	.equ	BCPD, 0x69		; background palette data
	.equ	OCPS, 0x6a		; object palette index
	.equ	OCPD, 0x6b		; object palette data

start:
	di
	ld	sp, 0xfffe
	; VRAM and OAM can be written only while the LCD does not read them;
	; switch the LCD off, in vertical blank (LY 144-153) as the hardware
	; requires.
1:	ldh	a, (LY)
	cp	144
	jr	c, 1b
	xor	a
	ldh	(LCDC), a

	; Both VRAM banks cleared: the background is map entry 0 everywhere
	; (attributes 0: palette 0), showing tile 0 at $9000, which is blank,
	; so the screen shows colour 0 of background palette 0 around the
	; sprites.
	ld	a, 1
	ldh	(VBK), a
	ld	hl, 0x8000
	ld	bc, 0x2000
	ld	e, 0
	call	fill
	xor	a
	ldh	(VBK), a
	ld	hl, 0x8000
	ld	bc, 0x2000
	ld	e, 0
	call	fill

	; The tiles to $8000: 256 tiles fill $8000-$8FFF, the rest go to the
	; same place in bank 1 (attribute bit 3 picks the bank).
	ld	hl, tiles
	ld	de, 0x8000
	ld	bc, tiles_end - tiles
2:	ld	a, b			; nothing (left) to copy
	or	c
	jr	z, 3f
	ld	a, (hl+)
	ld	(de), a
	inc	de
	dec	bc
	ld	a, d
	cp	0x90
	jr	nz, 2b
	ld	a, 1			; past tile 255: bank 1
	ldh	(VBK), a
	ld	d, 0x80
	jr	2b
3:	xor	a
	ldh	(VBK), a

	; The palette lines from line 0 (the converter's palette_base=0), and
	; the sheet's colour 0 as background colour 0, so transparent pixels
	; look as they do in the sheet.
	ld	a, 0x80			; palette index 0, counting up with each write
	ldh	(OCPS), a
	ld	hl, palette
	ld	b, palette_end - palette
1:	ld	a, (hl+)
	ldh	(OCPD), a
	dec	b
	jr	nz, 1b
	ld	a, 0x80
	ldh	(BCPS), a
	ld	hl, palette
	ld	a, (hl+)
	ldh	(BCPD), a
	ld	a, (hl)
	ldh	(BCPD), a

	; OAM cleared: Y 0 hides the 40 entries that the frame does not use.
	ld	hl, 0xfe00
	ld	bc, 160
	ld	e, 0
	call	fill

	; The frame's items: frames.bin holds where they begin in sprites.bin.
	ld	hl, frames + FRAME * 2
	ld	a, (hl+)
	ld	d, (hl)
	ld	e, a
	ld	hl, sprites
	add	hl, de
	ld	de, 0xfe00		; the next OAM entry
	ld	b, PIVOT_Y + 16		; the position in OAM terms: the screen's
	ld	c, PIVOT_X + 8		; top left is at 8, 16
1:	ld	a, (hl+)		; dy, or $80 at the frame's end
	cp	0x80
	jr	z, 2f
	add	a, b			; Y
	ld	b, a
	ld	(de), a
	inc	de
	ld	a, (hl+)		; X
	add	a, c
	ld	c, a
	ld	(de), a
	inc	de
	ld	a, (hl+)		; tile, counted from the sheet's first (at $8000)
	ld	(de), a
	inc	de
	ld	a, (hl+)		; attributes as they are
	ld	(de), a
	inc	de
	ld	a, e			; OAM holds 40 entries, up to $FE9F
	cp	0xa0
	jr	nz, 1b
2:
	; LCD on (bit 7), background tiles from $8800-$97FF (bit 4 clear),
	; map $9800, 8x8 or 8x16 sprites (bit 2), sprites on (bit 1),
	; background on (bit 0).
	ld	a, 0x83 + TALL * 4
	ldh	(LCDC), a
forever:
	jr	forever

; Fills BC bytes from HL with E.
fill:
	ld	a, e
	ld	(hl+), a
	dec	bc
	ld	a, b
	or	c
	jr	nz, fill
	ret

tiles:
	.incbin	"picture.tiles.bin"
tiles_end:
palette:
	.incbin	"picture.pal.bin"
palette_end:
frames:
	.incbin	"picture.frames.bin"
sprites:
	.incbin	"picture.sprites.bin"
