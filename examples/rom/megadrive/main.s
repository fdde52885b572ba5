| Mega Drive: shows a converted picture on plane A, at the top left of the
| screen. The picture's data comes from data.s beside this file (the
| built-in converter's format=gas output) or from ../megadrive-bin/data.s
| (megadrive-bin's binaries); either defines:
|   tiles, tile_words      the tiles (32 bytes each) and their size in words
|   map                    one word a cell, row by row: tile number from 0,
|                          bit 11 H flip, bit 12 V flip (megadrive-bin also
|                          sets bits 13-14, the palette line, and 15, priority)
|   palette, palette_words CRAM words, 16 a palette line, and their count
| MAP_WIDTH and MAP_HEIGHT, the picture's size in cells, come from the
| assembler's command line (--defsym); a picture holds at most 40x28 cells
| (the whole 320x224 screen). Assembled with m68k-linux-gnu-as, linked with
| link.ld; see build.sh.

	.equ	VDP_DATA, 0xC00000
	.equ	VDP_CTRL, 0xC00004
	| VRAM: tile 0 blank (the empty cells of both planes show it), the
	| picture's tiles from tile 1 on, plane A at $C000, plane B at $E000,
	| sprites at $F000, horizontal scroll at $FC00.
	.equ	FIRST_TILE, 1
	.equ	PLANE_COLS, 64

	.text
| The 68000's vectors: the stack pointer, the entry point, then the
| exceptions and interrupts (none is enabled; a crash stops in `hang`).
	dc.l	0x00FFFE00, _start
	.rept	62
	dc.l	hang
	.endr

| The cartridge header. The TMSS boot code of later consoles checks only the
| "SEGA" at $100; emulators read the rest.
	.org	0x100
	.ascii	"SEGA MEGA DRIVE "
	.ascii	"(C)TILV 2025.JAN"
	.ascii	"TILVERT PICTURE                                 "	| name in Japan, 48 chars
	.ascii	"TILVERT PICTURE                                 "	| name elsewhere
	.ascii	"GM 00000000-00"	| type and serial number
	dc.w	0			| checksum: ../tools/sega_checksum.c writes it
	.ascii	"J               "	| I/O: a 3-button pad
	dc.l	0, rom_end - 1		| ROM start and end (rom_end: link.ld)
	dc.l	0x00FF0000, 0x00FFFFFF	| RAM start and end
	.ascii	"            "		| no backup RAM
	.ascii	"            "		| no modem
	.ascii	"                                        "	| notes
	.ascii	"JUE             "	| regions: Japan, America, Europe

	.globl	_start
_start:
	move.w	#0x2700, %sr		| no interrupts
	| TMSS: consoles of hardware version 1 and later keep the VDP locked
	| until the ROM writes "SEGA" to $A14000.
	move.b	0xA10001, %d0
	andi.b	#0x0F, %d0
	beq.s	1f
	move.l	#0x53454741, 0xA14000
1:
	lea	VDP_CTRL, %a1
	lea	VDP_DATA, %a0
	move.w	(%a1), %d0		| reading the status drops a half-written command

	lea	vdp_registers(%pc), %a2
	moveq	#(vdp_registers_end - vdp_registers) / 2 - 1, %d0
1:	move.w	(%a2)+, (%a1)
	dbra	%d0, 1b

	| Clear the whole VRAM (64 KB) and the vertical scroll RAM: blank tile
	| 0, empty name tables, no sprites, no scrolling.
	move.l	#0x40000000, (%a1)	| VRAM write from $0000
	moveq	#0, %d1
	move.w	#0x10000 / 4 - 1, %d0
1:	move.l	%d1, (%a0)
	dbra	%d0, 1b
	move.l	#0x40000010, (%a1)	| VSRAM write from 0
	moveq	#40 - 1, %d0
1:	move.w	%d1, (%a0)
	dbra	%d0, 1b

	| The palette into CRAM from line 0, colour 0.
	move.l	#0xC0000000, (%a1)
	lea	palette, %a2
	move.w	#palette_words - 1, %d0
1:	move.w	(%a2)+, (%a0)
	dbra	%d0, 1b

	| The tiles into VRAM from tile FIRST_TILE on (32 bytes each).
	move.l	#0x40000000 + ((FIRST_TILE * 32) << 16), (%a1)
	lea	tiles, %a2
	move.w	#tile_words - 1, %d0
1:	move.w	(%a2)+, (%a0)
	dbra	%d0, 1b

	| The map into plane A, row by row. A map word numbers the tiles from
	| 0: adding FIRST_TILE points it at the tile's place in VRAM and keeps
	| the bits above the number (flips, palette line, priority).
	lea	map, %a2
	| The VRAM write command for $C000; one row down (PLANE_COLS words) is
	| $00800000 more in the command's layout.
	move.l	#0x40000003, %d3
	move.w	#MAP_HEIGHT - 1, %d5
row:	move.l	%d3, (%a1)
	move.w	#MAP_WIDTH - 1, %d0
1:	move.w	(%a2)+, %d1
	addi.w	#FIRST_TILE, %d1
	move.w	%d1, (%a0)
	dbra	%d0, 1b
	addi.l	#(PLANE_COLS * 2) << 16, %d3
	dbra	%d5, row

	move.w	#0x8144, (%a1)		| display on
hang:	bra.s	hang

| VDP registers, one command word each ($8Rvv writes vv to register R).
vdp_registers:
	dc.w	0x8004		| no line interrupt
	dc.w	0x8104		| display off while loading; Mega Drive mode, 224 lines
	dc.w	0x8230		| plane A name table at $C000
	dc.w	0x832C		| window name table at $B000 (the window stays off)
	dc.w	0x8407		| plane B name table at $E000
	dc.w	0x8578		| sprite table at $F000
	dc.w	0x8700		| backdrop: line 0, colour 0
	dc.w	0x8AFF		| line interrupt counter
	dc.w	0x8B00		| one scroll value for the whole screen
	dc.w	0x8C81		| 320 pixels wide, no interlace, no shadow/highlight
	dc.w	0x8D3F		| horizontal scroll table at $FC00
	dc.w	0x8F02		| VRAM address steps by one word
	dc.w	0x9001		| planes of 64x32 cells
	dc.w	0x9100		| no window
	dc.w	0x9200
vdp_registers_end:
