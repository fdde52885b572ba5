; NES: shows a picture converted by
;   tilvert console=nes format=bin picture.png
; as the background, at the top left of the screen. The converted files are
; included as they are:
;   picture.tiles.bin  tiles, 16 bytes each     -> CHR ROM, pattern table 0
;   picture.map.bin    one tile byte per cell   -> name table 0 ($2000),
;                      then the attribute table -> $23C0
; The NES has no colour words to convert: its colours are indices into the
; console's own fixed palette, so the ROM sets a fixed palette of its own
; (`palette` below; edit it to choose the colours). Picture index 4p + c is
; palette p, colour c; colour 0 of every palette shows the backdrop, $3F00.
; MAP_WIDTH and MAP_HEIGHT, the picture's size in tiles, come from the
; assembler's command line (-D); a picture holds at most 32x30 tiles (the
; whole screen) and 256 tiles. Cells outside the picture show a blank tile.
; Mapper 0 (NROM): 32 KiB PRG, 8 KiB CHR.
; Assembled with ca65, linked with ld65 and nes.cfg; see build.sh.

PPUCTRL   = $2000
PPUMASK   = $2001
PPUSTATUS = $2002
PPUSCROLL = $2005
PPUADDR   = $2006
PPUDATA   = $2007

; The attribute table's rows: a byte per 32x32 pixels, rounded up.
ATTR_WIDTH  = (MAP_WIDTH + 3) / 4
ATTR_HEIGHT = (MAP_HEIGHT + 3) / 4

.segment "HEADER"			; iNES
	.byte "NES", $1A
	.byte 2				; PRG ROM: 2 x 16 KiB
	.byte 1				; CHR ROM: 1 x 8 KiB
	.byte $00, $00			; mapper 0, horizontal mirroring
	.res 8, 0

.segment "CHARS"
tiles:	.incbin "picture.tiles.bin"	; pattern table 0 ($0000)
tiles_end:
; The CHR ROM is filled with zeros after the picture's tiles: the next tile is
; blank (tile 0 when the picture has 256).
BLANK_TILE = ((tiles_end - tiles) / 16) & $FF

.segment "ZEROPAGE"
source:	.res 2				; a pointer into the map
row:	.res 1

.segment "RODATA"
map:	.incbin "picture.map.bin"
attributes = map + MAP_WIDTH * MAP_HEIGHT

; $3F00-$3F0F: the backdrop, then colours 1-3 of palettes 0-3 (the entries
; at $3F04, $3F08 and $3F0C are not shown: colour 0 is the backdrop).
palette:
	.byte $0F, $00, $10, $30	; black; greys and white
	.byte $0F, $06, $16, $26	; reds
	.byte $0F, $09, $1A, $2A	; greens
	.byte $0F, $02, $12, $22	; blues

.segment "CODE"
reset:
	sei
	cld
	ldx #$40
	stx $4017			; no APU frame interrupt
	ldx #$FF
	txs
	inx
	stx PPUCTRL			; no NMI
	stx PPUMASK			; rendering off: the PPU's memory is ours
	stx $4010			; no DMC interrupt
	; The PPU ignores writes until it has warmed up: two vertical blanks.
	bit PPUSTATUS
:	bit PPUSTATUS
	bpl :-
:	bit PPUSTATUS
	bpl :-

	; The palette.
	lda #$3F
	sta PPUADDR
	lda #$00
	sta PPUADDR
	ldx #0
:	lda palette, x
	sta PPUDATA
	inx
	cpx #16
	bne :-

	; Name table 0 filled with the blank tile, so that cells outside the
	; picture show the backdrop (whatever palette the attribute bytes,
	; filled alike, give them).
	lda #$20
	sta PPUADDR
	lda #$00
	sta PPUADDR
	tax
	ldy #4				; 4 x 256 bytes
	lda #BLANK_TILE
:	sta PPUDATA
	inx
	bne :-
	dey
	bne :-

	; The map: MAP_HEIGHT rows of MAP_WIDTH tile bytes, 32 bytes apart.
	lda #<map
	sta source
	lda #>map
	sta source + 1
	lda #0
	sta row
@map_row:
	lda row				; PPU address $2000 + 32 * row
	lsr a
	lsr a
	lsr a
	ora #$20
	sta PPUADDR
	lda row
	asl a
	asl a
	asl a
	asl a
	asl a
	sta PPUADDR
	ldy #0
:	lda (source), y
	sta PPUDATA
	iny
	cpy #MAP_WIDTH
	bne :-
	clc				; source += MAP_WIDTH
	lda source
	adc #MAP_WIDTH
	sta source
	bcc :+
	inc source + 1
:	inc row
	lda row
	cmp #MAP_HEIGHT
	bne @map_row

	; The attribute table: ATTR_HEIGHT rows of ATTR_WIDTH bytes, 8 apart.
	ldx #0				; byte in the attribute data
	ldy #0				; row
@attribute_row:
	lda #$23
	sta PPUADDR
	tya
	asl a
	asl a
	asl a
	ora #$C0
	sta PPUADDR
	lda #ATTR_WIDTH
	sta row				; bytes left in this row
:	lda attributes, x
	sta PPUDATA
	inx
	dec row
	bne :-
	iny
	cpy #ATTR_HEIGHT
	bne @attribute_row

	; Background from pattern table 0 and name table 0, no scrolling;
	; shown in the leftmost 8 pixels too.
	lda #%00000000
	sta PPUCTRL
	lda #0
	sta PPUSCROLL
	sta PPUSCROLL
:	bit PPUSTATUS			; switched on in vertical blank
	bpl :-
	lda #%00001010
	sta PPUMASK
forever:
	jmp forever

nmi:
irq:
	rti

.segment "VECTORS"
	.word nmi, reset, irq
