; Super Nintendo: shows a picture converted by
;   tilvert console=snes format=bin picture.png          (4 bits per pixel)
;   tilvert console=snes bpp=2 format=bin picture.png    (2 bits per pixel)
; as background 1, at the top left of the screen: mode 1 at 4 bits per pixel,
; mode 0 at 2. The converted files are included as they are:
;   picture.tiles.bin  tiles, 32 (or 16) bytes each -> VRAM word $0000
;   picture.map.bin    16-bit map entries           -> VRAM word $4000, 32x32
;   picture.pal.bin    16 (or 4) colours a palette  -> CGRAM 0
; BPP, MAP_WIDTH and MAP_HEIGHT (the picture's size in tiles) come from the
; assembler's command line (-D); the map is copied row by row into the 32x32
; map, so a picture holds at most 32x32 tiles (the screen shows 32x28) and
; 1024 tiles. Cells outside the picture show a blank tile.
; LoROM, 128 KiB: code in bank 0, tiles in bank 1, the map and palette in
; bank 2.
; Assembled with ca65, linked with ld65 and snes.cfg; see build.sh.

.p816
.smart

INIDISP = $2100				; PPU registers
BGMODE  = $2105
MOSAIC  = $2106
BG1SC   = $2107
BG12NBA = $210B
BG1HOFS = $210D
BG1VOFS = $210E
VMAIN   = $2115
VMADD   = $2116
VMDATA  = $2118
CGADD   = $2121
W12SEL  = $2123
TM      = $212C
TS      = $212D
TMW     = $212E
CGWSEL  = $2130
CGADSUB = $2131
SETINI  = $2133
NMITIMEN = $4200			; CPU registers
MDMAEN  = $420B
HDMAEN  = $420C
DMAP0   = $4300				; DMA channel 0
BBAD0   = $4301
A1T0    = $4302
A1B0    = $4304
DAS0    = $4305

MAP_ADDRESS = $4000			; VRAM word address of the map

.segment "HEADER"			; at $00FFC0
	.byte "TILVERT DEMO         "	; title, 21 characters
	.byte $20			; LoROM, slow ROM
	.byte $00			; ROM only
	.byte $07			; ROM size: 2^7 KiB
	.byte $00			; no RAM
	.byte $01			; North America (NTSC)
	.byte $00			; developer
	.byte $00			; version
	.word $FFFF, $0000		; checksum complement, checksum: romheader snes

; Interrupts stay off; any that came would land in the idle loop.
.segment "VECTORS"			; at $00FFE0
	.word 0, 0, idle, idle, idle, idle, 0, idle	; native: -, -, COP, BRK, ABORT, NMI, -, IRQ
	.word 0, 0, idle, 0, idle, idle, reset, idle	; emulation: -, -, COP, -, ABORT, NMI, RESET, IRQ/BRK

.segment "TILES"			; bank 1
tiles:	.incbin "picture.tiles.bin"
tiles_end:
; The tile after the picture's, blank in the cleared VRAM (tile 0 when the
; picture has 1024).
BLANK_TILE = ((tiles_end - tiles) / (BPP * 8)) & $3FF

.segment "MAPDATA"			; bank 2
map:	.incbin "picture.map.bin"
palette:
	.incbin "picture.pal.bin"
palette_end:

.segment "CODE"
reset:
	sei
	clc
	xce				; native mode
	rep #$10			; 16-bit X and Y
	sep #$20			; 8-bit A
	ldx #$1FFF
	txs
	lda #$80
	sta INIDISP			; forced blank: VRAM and CGRAM are ours
	stz NMITIMEN
	stz HDMAEN

	; Background 1: map at MAP_ADDRESS, 32x32; tiles at word 0; mode 1
	; (4 bits per pixel) or mode 0 (2).
.if BPP = 4
	lda #$01
.else
	lda #$00
.endif
	sta BGMODE
	stz MOSAIC
	lda #(MAP_ADDRESS >> 10) << 2
	sta BG1SC
	stz BG12NBA
	; No horizontal scroll; vertically -1, since the first line that the
	; SNES shows is background line 1.
	stz BG1HOFS
	stz BG1HOFS
	lda #$FF
	sta BG1VOFS
	lda #$03
	sta BG1VOFS
	lda #$01			; background 1 on the main screen only,
	sta TM				; no windows, no colour math
	stz TS
	stz TMW
	stz W12SEL
	stz CGWSEL
	stz CGADSUB
	stz SETINI

	; VRAM cleared: DMA of 64 KiB (a length of 0) from one zero byte.
	lda #$80			; VRAM address steps after the high byte
	sta VMAIN
	ldx #0
	stx VMADD
	lda #$09			; fixed source, two registers ($2118, $2119)
	sta DMAP0
	lda #<VMDATA
	sta BBAD0
	ldx #.loword(zero)
	stx A1T0
	lda #^zero
	sta A1B0
	ldx #0
	stx DAS0
	lda #$01
	sta MDMAEN

	; The tiles: DMA to VRAM from word 0, a word at a time.
	ldx #0
	stx VMADD
	lda #$01			; two registers, $2118 and $2119
	sta DMAP0
	lda #<VMDATA
	sta BBAD0
	ldx #.loword(tiles)
	stx A1T0
	lda #^tiles
	sta A1B0
	ldx #tiles_end - tiles
	stx DAS0
	lda #$01
	sta MDMAEN

	; The map: the blank tile everywhere, then MAP_HEIGHT rows of
	; MAP_WIDTH entries, 32 entries apart.
	ldx #MAP_ADDRESS
	stx VMADD
	rep #$20
	lda #BLANK_TILE
	ldx #32 * 32
:	sta VMDATA
	dex
	bne :-
	ldx #0				; entry in the map data
	ldy #MAP_ADDRESS		; VRAM address of the row
@row:
	sty VMADD
	lda #MAP_WIDTH
	sta z:count
:	lda f:map, x
	sta VMDATA
	inx
	inx
	dec z:count
	bne :-
	tya
	clc
	adc #32
	tay
	cpx #MAP_WIDTH * MAP_HEIGHT * 2
	bne @row
	sep #$20

	; The palette: DMA to CGRAM from colour 0, byte after byte.
	stz CGADD
	stz DMAP0			; one register, $2122
	lda #$22
	sta BBAD0
	ldx #.loword(palette)
	stx A1T0
	lda #^palette
	sta A1B0
	ldx #palette_end - palette
	stx DAS0
	lda #$01
	sta MDMAEN

	lda #$0F			; display on, full brightness
	sta INIDISP
idle:
	bra idle

zero:	.byte 0

.segment "ZEROPAGE"
count:	.res 2
