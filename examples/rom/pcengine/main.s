; PC Engine: shows a picture converted by
;   tilvert console=pcengine format=bin base=0x100 picture.png
; as the background, at the top left of the screen. The converted files are
; included as they are:
;   picture.tiles.bin  tiles, 32 bytes each   -> VRAM from word $1000
;   picture.map.bin    one BAT word per cell  -> the BAT at VRAM $0000
;   picture.pal.bin    16 colours per palette -> VCE entries from $000
; base=0x100 numbers the tiles from $100: a BAT word's tile number is the
; tile's VRAM word address / 16, and the tiles start after the BAT.
; MAP_WIDTH and MAP_HEIGHT, the picture's size in cells, come from the
; assembler's command line (-D); a picture holds at most 32x28 cells (the
; whole 256x224 screen). A 64 KiB HuCard. Assembled with ca65 --cpu huc6280,
; linked with ld65 and pce.cfg; see build.sh.

	.setcpu	"huc6280"

; With MPR0 = $FF the hardware page is at $0000. Zero-page instructions
; reach RAM ($2000-$20FF) instead, so every access to it is absolute (a:).
VDC_REG		= $0000		; the ST0 instruction writes here too
VDC_DATA_LO	= $0002		; ST1
VDC_DATA_HI	= $0003		; ST2; the write to the high byte stores the word
VCE_CTRL	= $0400
VCE_ADDR_LO	= $0402
VCE_ADDR_HI	= $0403
VCE_DATA_LO	= $0404
VCE_DATA_HI	= $0405
TIMER_CTRL	= $0C01
IRQ_DISABLE	= $1402

VDC_MAWR	= $00		; VRAM write address
VDC_VWR		= $02		; VRAM data
VDC_CR		= $05

FIRST_TILE	= $0100		; the base= given to the converter
BLANK_TILE	= $00FF		; VRAM $0FF0-$0FFF: cleared, and no picture tile
BAT_COLS	= 32		; the BAT is 32x32 cells at VRAM $0000

; ROM banks 1-5: the picture.
	.rodata
tiles:	.incbin	"picture.tiles.bin"
tiles_end:
map:	.incbin	"picture.map.bin"
palette:
	.incbin	"picture.pal.bin"
palette_end:

	.zeropage
source:		.res 2		; the map row being copied
bat:		.res 2		; its place in the BAT
rows_left:	.res 1

; Bank 0 of the HuCard: the CPU starts with it mapped at $E000 and jumps
; through the reset vector at $FFFE.
	.code
reset:
	sei
	csh			; full CPU speed
	cld
	ldx	#$FF
	txs
	lda	#$FF		; MPR0: the hardware page at $0000
	tam	#%00000001
	lda	#$F8		; MPR1: RAM at $2000 (zero page and stack)
	tam	#%00000010
	; MPR2-MPR6: ROM banks 1-5, which hold the picture, at $4000-$DFFF.
	lda	#1
	tam	#%00000100
	lda	#2
	tam	#%00001000
	lda	#3
	tam	#%00010000
	lda	#4
	tam	#%00100000
	lda	#5
	tam	#%01000000

	lda	#%00000111	; no interrupts from the VDC, the timer or IRQ2
	sta	a:IRQ_DISABLE
	stz	a:TIMER_CTRL

	; The VDC's registers for a 256x224 screen, background on later.
	clx
@setup:	lda	vdc_registers, x
	sta	a:VDC_REG
	lda	vdc_registers + 1, x
	sta	a:VDC_DATA_LO
	lda	vdc_registers + 2, x
	sta	a:VDC_DATA_HI
	inx
	inx
	inx
	cpx	#vdc_registers_end - vdc_registers
	bne	@setup
	stz	a:VCE_CTRL	; 5.37 MHz dot clock: 256 pixels a line

	; Clear the VRAM (32K words), then fill the BAT with the blank tile:
	; the cells outside the picture show it.
	st0	#VDC_MAWR
	st1	#0
	st2	#0
	st0	#VDC_VWR
	ldy	#$8000 / 256
	clx
@clear:	st1	#0
	st2	#0
	dex
	bne	@clear
	dey
	bne	@clear
	st0	#VDC_MAWR
	st1	#0
	st2	#0
	st0	#VDC_VWR
	ldy	#BAT_COLS * 32 / 256
	clx
@blank:	st1	#<BLANK_TILE
	st2	#>BLANK_TILE
	dex
	bne	@blank
	dey
	bne	@blank

	; The palette: 16 colours for each palette used, from entry 0. TIA
	; writes the bytes to $0404 and $0405 in turn, as the VCE wants them.
	stz	a:VCE_ADDR_LO
	stz	a:VCE_ADDR_HI
	tia	palette, VCE_DATA_LO, palette_end - palette
	; The border shows sprite colour 0, entry $100: black.
	stz	a:VCE_ADDR_LO
	lda	#1
	sta	a:VCE_ADDR_HI
	stz	a:VCE_DATA_LO
	stz	a:VCE_DATA_HI

	; The tiles from VRAM word FIRST_TILE * 16 on.
	st0	#VDC_MAWR
	st1	#<(FIRST_TILE * 16)
	st2	#>(FIRST_TILE * 16)
	st0	#VDC_VWR
	tia	tiles, VDC_DATA_LO, tiles_end - tiles

	; The map into the BAT, row by row: the picture's rows are MAP_WIDTH
	; words long, the BAT's BAT_COLS.
	lda	#<map
	sta	source
	lda	#>map
	sta	source + 1
	stz	bat
	stz	bat + 1
	lda	#MAP_HEIGHT
	sta	rows_left
@row:	st0	#VDC_MAWR
	lda	bat
	sta	a:VDC_DATA_LO
	lda	bat + 1
	sta	a:VDC_DATA_HI
	st0	#VDC_VWR
	cly
@cell:	lda	(source), y
	sta	a:VDC_DATA_LO
	iny
	lda	(source), y
	sta	a:VDC_DATA_HI
	iny
	cpy	#MAP_WIDTH * 2
	bne	@cell
	clc
	lda	source
	adc	#<(MAP_WIDTH * 2)
	sta	source
	lda	source + 1
	adc	#>(MAP_WIDTH * 2)
	sta	source + 1
	clc
	lda	bat
	adc	#BAT_COLS
	sta	bat
	bcc	@next
	inc	bat + 1
@next:	dec	rows_left
	bne	@row

	st0	#VDC_CR		; background on
	st1	#$80
	st2	#0
@stop:	bra	@stop

no_interrupt:
	rti

; VDC register, low byte, high byte.
vdc_registers:
	.byte	$05, $00, $00	; CR: display off while loading, no interrupts
	.byte	$07, $00, $00	; BXR: no horizontal scroll
	.byte	$08, $00, $00	; BYR: no vertical scroll
	.byte	$09, $00, $00	; MWR: a BAT of 32x32 cells
	.byte	$0A, $02, $02	; HSR, HDR: 32 cells a line
	.byte	$0B, $1F, $04
	.byte	$0C, $02, $17	; VPR, VDW, VCR: 224 lines, in the middle of the 240
	.byte	$0D, $DF, $00
	.byte	$0E, $0C, $00
	.byte	$0F, $00, $00	; DCR: no DMA
vdc_registers_end:

	.segment "VECTORS"
	.word	no_interrupt	; $FFF6: IRQ2 and BRK
	.word	no_interrupt	; $FFF8: IRQ1, the VDC
	.word	no_interrupt	; $FFFA: timer
	.word	no_interrupt	; $FFFC: NMI
	.word	reset		; $FFFE
